/*
 * Defines the platform code's logging categories, with debug messages off by default until a
 * logging rule turns them on.
 */
#include "Platform/Logging.h"

Q_LOGGING_CATEGORY(lcKeyring, "dev.hovella.app.keyring", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNotifications, "dev.hovella.app.notifications", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDesktopSettings, "dev.hovella.app.desktop-settings", QtInfoMsg)
Q_LOGGING_CATEGORY(lcEventSounds, "dev.hovella.app.event-sounds", QtInfoMsg)
Q_LOGGING_CATEGORY(lcIdleInhibit, "dev.hovella.app.idle-inhibit", QtInfoMsg)
