/*
 * Defines three logging categories that show info messages and above by default.
 */
#include "Performance/Logging.h"

Q_LOGGING_CATEGORY(lcQoS, "dev.hovella.app.qos", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMetrics, "dev.hovella.app.metrics", QtInfoMsg)
Q_LOGGING_CATEGORY(lcThermal, "dev.hovella.app.thermal", QtInfoMsg)
