#include "Features/Call/Logging.h"

Q_LOGGING_CATEGORY(lcCall, "dev.hovella.app.call", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCallSession, "dev.hovella.app.call-session", QtInfoMsg)
