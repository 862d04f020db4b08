/*
 * Defines the lcAsync logging category, with debug messages off by default.
 */
#include "Async/Logging.h"

Q_LOGGING_CATEGORY(lcAsync, "dev.hovella.app.async", QtInfoMsg)
