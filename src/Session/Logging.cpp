/*
 * Defines the session log category, with debug messages off by default.
 */
#include "Session/Logging.h"

Q_LOGGING_CATEGORY(lcSession, "dev.hovella.app.session", QtInfoMsg)
