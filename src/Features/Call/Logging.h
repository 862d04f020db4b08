#pragma once

#include "CoreModels/Logging.h"

#include <QLoggingCategory>

// The call engine's own lines, the mute protocol's and the call session controller's.
Q_DECLARE_LOGGING_CATEGORY(lcCall)
Q_DECLARE_LOGGING_CATEGORY(lcCallSession)
