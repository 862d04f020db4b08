/*
 * Defines the mute log category, with debug messages off by default.
 */
#include "Features/PartySession/Logging.h"

Q_LOGGING_CATEGORY(lcMute, "dev.hovella.app.mute", QtInfoMsg)
