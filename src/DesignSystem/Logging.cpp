/*
 * Defines the design code's logging category, with info messages enabled by default.
 */
#include "DesignSystem/Logging.h"

Q_LOGGING_CATEGORY(lcDesign, "dev.hovella.app.design", QtInfoMsg)
