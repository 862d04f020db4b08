#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace hv {

//! The places in the desktop's own settings that the app sends the user to.
enum class DesktopSettingsPane { Sound, CameraPrivacy, MicrophonePrivacy, Notifications };

//! The desktop's settings tool for a pane: GNOME's and KDE's, the two desktops whose tools have these panes.
//! Elsewhere there is none, and the buttons that would open one are hidden. Main thread only.
class DesktopSettingsPanes
{
public:
    //! A program and its arguments, started without a shell.
    struct Command
    {
        QString program;
        QStringList arguments;

        bool operator==(const Command &) const = default;
    };
    //! What the panes reach of the machine; tests replace both.
    struct System
    {
        //! The desktop names of $XDG_CURRENT_DESKTOP ("ubuntu:GNOME" gives "ubuntu" and "GNOME").
        QStringList desktops;
        //! Whether a program is on the PATH.
        std::function<bool(const QString &program)> hasProgram;
        //! Starts a command detached; true when it started.
        std::function<bool(const Command &command)> start;
    };

    explicit DesktopSettingsPanes(System system);
    //! This session's desktop, the PATH and QProcess.
    static DesktopSettingsPanes forThisSession();

    //! The command that opens `pane` on `desktops`; none where the desktop's tool has no such pane.
    static std::optional<Command> command(DesktopSettingsPane pane, const QStringList &desktops);

    //! Whether this desktop has the pane and its tool is installed.
    bool has(DesktopSettingsPane pane) const;
    //! Opens the pane; false when there is none or the tool did not start.
    bool open(DesktopSettingsPane pane) const;

private:
    System m_system;
};

} // namespace hv
