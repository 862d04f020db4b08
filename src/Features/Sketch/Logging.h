/*
 * Declares the logging category that Sketch sources write to.
 */
#pragma once

#include "CoreModels/Logging.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSketch)
