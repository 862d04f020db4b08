#include "Features/Call/Logging.h"

Q_LOGGING_CATEGORY(lcCall, "dev.hovella.app.call", QtInfoMsg)
// lcMute is the parties store's, which holds the mute binding; this target links it.
Q_LOGGING_CATEGORY(lcCallSession, "dev.hovella.app.call-session", QtInfoMsg)
