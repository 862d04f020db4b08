/*
 * Defines the music code's logging category, with debug messages off by default.
 */
#include "Music/Logging.h"

Q_LOGGING_CATEGORY(lcMusic, "dev.hovella.app.music", QtInfoMsg)
