/*
 * Defines two logging categories, each enabled from info level up by default.
 */
#include "Observability/TelemetryLogging.h"

namespace hv {

Q_LOGGING_CATEGORY(lcObservability, "dev.hovella.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTelemetryExport, "dev.hovella.app.telemetry", QtInfoMsg)

} // namespace hv
