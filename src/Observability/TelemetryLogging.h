#pragma once

#include <QLoggingCategory>

namespace hv {

// The application's subsystem; export problems get a category of their own so they can be silenced.
Q_DECLARE_LOGGING_CATEGORY(lcObservability)
Q_DECLARE_LOGGING_CATEGORY(lcTelemetryExport)

} // namespace hv
