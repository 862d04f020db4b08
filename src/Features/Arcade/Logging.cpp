/*
 * Defines the arcade's log category; debug messages are off by default.
 */
#include "Features/Arcade/Logging.h"

Q_LOGGING_CATEGORY(lcArcade, "dev.hovella.app.arcade", QtInfoMsg)
