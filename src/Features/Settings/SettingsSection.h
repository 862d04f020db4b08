#pragma once

#include "Features/Settings/SettingsPorts.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <optional>

namespace hv::settings {

//! The settings window's kinds, as enums QML compares by name (`SettingsKinds.AudioVideo`), in a namespace of
//! their own so that moc can publish them.
namespace SettingsKinds {
Q_NAMESPACE
QML_ELEMENT

//! The settings window's sections, in the order of its sidebar.
enum class Section { General, AudioVideo, Notifications, About };
Q_ENUM_NS(Section)

} // namespace SettingsKinds

using SettingsSection = SettingsKinds::Section;

inline constexpr std::array<SettingsSection, 4> allSettingsSections{SettingsSection::General,
                                                                    SettingsSection::AudioVideo,
                                                                    SettingsSection::Notifications,
                                                                    SettingsSection::About};

//! The section's name in code and in the sidebar's object names: "general", "audioVideo", …
QString rawValue(SettingsSection section);
//! Exactly one of the four raw values, case-sensitive; none for anything else.
std::optional<SettingsSection> sectionFromRaw(const QString &raw);
QString title(SettingsSection section);
//! The symbol of the sidebar row.
QString symbolName(SettingsSection section);

//! The initials of the account badge: the first letters of the first two words (split at spaces only), in
//! upper case; "?" when there are none.
QString initials(const QString &name);
//! The word a permission row shows for camera or microphone access.
QString captureStatusWord(CaptureAccess access);
//! The word the notifications row shows.
QString notificationStatusWord(NotificationAuthorizationStatus status);
//! Only this exact word draws in green.
bool isAllowedWord(const QString &word);

} // namespace hv::settings
