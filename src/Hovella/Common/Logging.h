#pragma once

#include <QLoggingCategory>

// The app's logging categories, shared by every folder of src/Hovella.
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcShell)
Q_DECLARE_LOGGING_CATEGORY(lcRing)
Q_DECLARE_LOGGING_CATEGORY(lcPush)
