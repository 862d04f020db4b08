/*
 * Declares logging categories so that several source files can share them.
 */
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcKeyring)
Q_DECLARE_LOGGING_CATEGORY(lcNotifications)
Q_DECLARE_LOGGING_CATEGORY(lcDesktopSettings)
Q_DECLARE_LOGGING_CATEGORY(lcEventSounds)
