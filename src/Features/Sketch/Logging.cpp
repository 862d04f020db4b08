/*
 * Defines the Sketch logging category, with info as its default threshold.
 */
#include "Features/Sketch/Logging.h"

Q_LOGGING_CATEGORY(lcSketch, "dev.hovella.app.sketch", QtInfoMsg)
