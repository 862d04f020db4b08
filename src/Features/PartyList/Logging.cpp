/*
 * Defines the feature's log category, showing info messages and above by default.
 */
#include "Features/PartyList/Logging.h"

Q_LOGGING_CATEGORY(lcPartyList, "dev.hovella.app.home", QtInfoMsg)
