/*
 * Defines both log categories; debug lines stay off unless filter rules enable them.
 */
#include "CoreModels/Logging.h"

namespace hv {

Q_LOGGING_CATEGORY(lcConfig, "dev.hovella.app.config", QtInfoMsg)

} // namespace hv
Q_LOGGING_CATEGORY(lcMute, "dev.hovella.app.mute", QtInfoMsg)
