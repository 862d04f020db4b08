/*
 * Defines the logging categories; those with QtInfoMsg drop debug messages by default.
 */
#include "Hovella/Common/Logging.h"

Q_LOGGING_CATEGORY(lcApp, "hv.app")
Q_LOGGING_CATEGORY(lcShell, "dev.hovella.app.shell", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRing, "dev.hovella.app.ring", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPush, "dev.hovella.app.push", QtInfoMsg)
