/*
 * Defines the transport's log category; debug messages stay off unless logging rules enable them.
 */
#include "Transport/Logging.h"

Q_LOGGING_CATEGORY(lcTransport, "dev.hovella.app.transport", QtInfoMsg)
