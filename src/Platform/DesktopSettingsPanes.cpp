/*
 * Turns a pane and the session's desktop names into a settings command line and starts it.
 * `command` is a fixed table without side effects; `has` adds the check that the program is
 * installed, and `open` passes through `has` before starting anything. The environment, the PATH
 * and process starting are reached only through the `System` that `forThisSession` fills in.
 */
#include "Platform/DesktopSettingsPanes.h"

#include "Platform/Logging.h"

#include <QProcess>
#include <QStandardPaths>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace hv {

DesktopSettingsPanes::DesktopSettingsPanes(System system)
    : m_system(std::move(system))
{ }

DesktopSettingsPanes DesktopSettingsPanes::forThisSession()
{
    System system;
    // Read once, when the object is made. An unset variable gives an empty list, and then no pane
    // is found.
    system.desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    system.hasProgram = [](const QString &program) {
        return !QStandardPaths::findExecutable(program).isEmpty();
    };
    system.start = [](const Command &command) {
        // Detached, so the tool outlives the app. True means that the process started, not that
        // the pane was shown.
        return QProcess::startDetached(command.program, command.arguments);
    };
    return DesktopSettingsPanes(std::move(system));
}

std::optional<DesktopSettingsPanes::Command> DesktopSettingsPanes::command(DesktopSettingsPane pane,
                                                                           const QStringList &desktops)
{
    // Compares whole names without regard to case: "gnome" matches "GNOME", but "GNOME-Classic"
    // does not.
    const auto on = [&desktops](QStringView name) {
        return std::any_of(desktops.begin(), desktops.end(), [name](const QString &desktop) {
            return desktop.compare(name, Qt::CaseInsensitive) == 0;
        });
    };
    // Tested before KDE, so a list naming both gets the GNOME tool. A pane left out of this switch
    // would fall through to the later checks.
    if (on(u"GNOME") || on(u"Unity")) {
        // GNOME Settings names its panels on the command line; camera and microphone are its privacy panels.
        switch (pane) {
        case DesktopSettingsPane::Sound:
            return Command{u"gnome-control-center"_s, {u"sound"_s}};
        case DesktopSettingsPane::CameraPrivacy:
            return Command{u"gnome-control-center"_s, {u"camera"_s}};
        case DesktopSettingsPane::MicrophonePrivacy:
            return Command{u"gnome-control-center"_s, {u"microphone"_s}};
        case DesktopSettingsPane::Notifications:
            return Command{u"gnome-control-center"_s, {u"notifications"_s}};
        }
    }
    if (on(u"KDE")) {
        // KDE has no per-application camera or microphone permission outside a sandbox, so no privacy pane.
        switch (pane) {
        case DesktopSettingsPane::Sound:
            return Command{u"systemsettings"_s, {u"kcm_pulseaudio"_s}};
        case DesktopSettingsPane::Notifications:
            return Command{u"systemsettings"_s, {u"kcm_notifications"_s}};
        case DesktopSettingsPane::CameraPrivacy:
        case DesktopSettingsPane::MicrophonePrivacy:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool DesktopSettingsPanes::has(DesktopSettingsPane pane) const
{
    const auto found = command(pane, m_system.desktops);
    // An unset function counts as a program that is not installed; calling it would throw.
    return found && m_system.hasProgram && m_system.hasProgram(found->program);
}

bool DesktopSettingsPanes::open(DesktopSettingsPane pane) const
{
    if (!has(pane)) {
        return false;
    }
    // Safe to dereference: `has` just found a command for the same pane and the same desktops.
    const Command found = *command(pane, m_system.desktops);
    if (!m_system.start || !m_system.start(found)) {
        qCInfo(lcDesktopSettings, "%s did not start", qUtf8Printable(found.program));
        return false;
    }
    return true;
}

} // namespace hv
