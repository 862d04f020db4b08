/*
 * Defines the two log categories with info as the default threshold, so debug messages stay off
 * unless logging rules enable them.
 */
#include "Networking/Rest/Logging.h"

namespace hv {

Q_LOGGING_CATEGORY(lcNet, "dev.hovella.app.net", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWs, "dev.hovella.app.ws", QtInfoMsg)

} // namespace hv
