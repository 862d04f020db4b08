/*
 * Defines the chat log category, with debug messages off by default.
 */
#include "Features/Chat/Logging.h"

Q_LOGGING_CATEGORY(lcChat, "dev.hovella.app.chat", QtInfoMsg)
