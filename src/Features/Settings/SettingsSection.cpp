/*
 * Translates sections and permission states into the strings the settings window passes around or
 * displays. rawValue is the one place that spells the raw names, and sectionFromRaw searches
 * through it, so the two directions cannot drift apart. Titles and status words go through tr(),
 * while raw values and symbol names are fixed identifiers.
 */
#include "Features/Settings/SettingsSection.h"

#include <QObject>

using namespace Qt::StringLiterals;

namespace hv::settings {

QString rawValue(SettingsSection section)
{
    // Without a default label, compilers can warn when a new section has no case here. The return
    // after the switch is reached only by a value outside the enumerators.
    switch (section) {
    case SettingsSection::General:
        return u"general"_s;
    case SettingsSection::AudioVideo:
        return u"audioVideo"_s;
    case SettingsSection::Notifications:
        return u"notifications"_s;
    case SettingsSection::About:
        return u"about"_s;
    }
    return {};
}

std::optional<SettingsSection> sectionFromRaw(const QString &raw)
{
    // Tries each listed section and compares its raw name, so a new section is found only once it
    // stands in allSettingsSections and has a raw name of its own.
    for (const SettingsSection section : allSettingsSections) {
        if (rawValue(section) == raw) {
            return section;
        }
    }
    return std::nullopt;
}

QString title(SettingsSection section)
{
    switch (section) {
    case SettingsSection::General:
        return QObject::tr("General");
    case SettingsSection::AudioVideo:
        return QObject::tr("Audio & Video");
    case SettingsSection::Notifications:
        return QObject::tr("Notifications");
    case SettingsSection::About:
        return QObject::tr("About");
    }
    return {};
}

QString symbolName(SettingsSection section)
{
    switch (section) {
    case SettingsSection::General:
        return u"gearshape"_s;
    case SettingsSection::AudioVideo:
        return u"video"_s;
    case SettingsSection::Notifications:
        return u"bell"_s;
    case SettingsSection::About:
        return u"info.circle"_s;
    }
    return {};
}

QString initials(const QString &name)
{
    QString letters;
    int words = 0;
    // Skipping empty parts means each word has at least one character, which front() below
    // requires; doubled or leading spaces therefore add nothing.
    for (const QString &word : name.split(u' ', Qt::SkipEmptyParts)) {
        // The count is compared before it goes up, so words 0 and 1 pass and the third ends the
        // loop: "anna maria smith" gives "am", then "AM".
        if (words++ == 2) {
            break;
        }
        // A whole character, also one outside the basic plane.
        letters += word.left(word.front().isHighSurrogate() && word.size() > 1 ? 2 : 1);
    }
    // Upper-casing can lengthen the text, as "ß" becomes "SS", so the result may hold more than
    // two characters.
    letters = letters.toUpper();
    return letters.isEmpty() ? u"?"_s : letters;
}

QString captureStatusWord(CaptureAccess access)
{
    switch (access) {
    case CaptureAccess::NotDetermined:
        return QObject::tr("Not requested");
    case CaptureAccess::Restricted:
        return QObject::tr("Restricted");
    case CaptureAccess::Denied:
        return QObject::tr("Denied");
    case CaptureAccess::Authorized:
        return QObject::tr("Allowed");
    }
    // Reached only by a value that matches no enumerator, such as one cast from an integer.
    return QObject::tr("Unknown");
}

QString notificationStatusWord(NotificationAuthorizationStatus status)
{
    switch (status) {
    case NotificationAuthorizationStatus::NotDetermined:
        return QObject::tr("Not requested");
    case NotificationAuthorizationStatus::Denied:
        return QObject::tr("Denied");
    case NotificationAuthorizationStatus::Authorized:
        return QObject::tr("Allowed");
    case NotificationAuthorizationStatus::Provisional:
        return QObject::tr("Provisional");
    case NotificationAuthorizationStatus::Ephemeral:
        return QObject::tr("Temporary");
    }
    return QObject::tr("Unknown");
}

bool isAllowedWord(const QString &word)
{
    return word == u"Allowed"_s;
}

} // namespace hv::settings
