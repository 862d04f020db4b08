#include "Transport/Logging.h"

Q_LOGGING_CATEGORY(lcTransport, "dev.hovella.app.transport", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMute, "dev.hovella.app.mute", QtInfoMsg)
