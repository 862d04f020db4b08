/*
 * Defines the parties' log category; its debug messages are off by default.
 */
#include "Features/Parties/Logging.h"

Q_LOGGING_CATEGORY(lcParties, "dev.hovella.app.parties", QtInfoMsg)
