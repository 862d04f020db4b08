/*
 * Checks which settings program and argument each desktop gets for a pane, and that a pane is
 * offered only when its program is installed. The static command() is a plain lookup from pane and
 * desktop names, tested directly. The has() and open() calls go through injected functions for
 * finding and starting programs, so no real tool is run.
 */
#include "Platform/DesktopSettingsPanes.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

using Command = DesktopSettingsPanes::Command;

TEST(DesktopSettingsPanesTest, EachDesktopOpensItsOwnToolAndOthersHaveNone)
{
    // The desktop names form a list, and GNOME is recognised here although it comes second, after
    // a name of the distribution's own.
    const QStringList gnome{u"ubuntu"_s, u"GNOME"_s};
    const QStringList kde{u"KDE"_s};
    EXPECT_EQ(DesktopSettingsPanes::command(DesktopSettingsPane::Sound, gnome),
              (Command{u"gnome-control-center"_s, {u"sound"_s}}));
    EXPECT_EQ(DesktopSettingsPanes::command(DesktopSettingsPane::CameraPrivacy, gnome),
              (Command{u"gnome-control-center"_s, {u"camera"_s}}));
    EXPECT_EQ(DesktopSettingsPanes::command(DesktopSettingsPane::MicrophonePrivacy, gnome),
              (Command{u"gnome-control-center"_s, {u"microphone"_s}}));
    EXPECT_EQ(DesktopSettingsPanes::command(DesktopSettingsPane::Sound, kde),
              (Command{u"systemsettings"_s, {u"kcm_pulseaudio"_s}}));
    EXPECT_EQ(DesktopSettingsPanes::command(DesktopSettingsPane::Notifications, kde),
              (Command{u"systemsettings"_s, {u"kcm_notifications"_s}}));
    // A known desktop can still lack a pane: KDE has commands for sound and notifications but none
    // for camera privacy.
    EXPECT_FALSE(DesktopSettingsPanes::command(DesktopSettingsPane::CameraPrivacy, kde));
    EXPECT_FALSE(DesktopSettingsPanes::command(DesktopSettingsPane::Sound, {u"XFCE"_s}));
    EXPECT_FALSE(DesktopSettingsPanes::command(DesktopSettingsPane::Sound, {}));
}

TEST(DesktopSettingsPanesTest, APaneWhoseToolIsNotInstalledIsHiddenAndOpensNothing)
{
    QList<Command> started;
    // Captured by reference, so setting it later changes what the same panes object is told about
    // installed programs.
    bool installed = false;
    DesktopSettingsPanes panes({.desktops = {u"GNOME"_s},
                                .hasProgram =
                                    [&](const QString &) {
                                        return installed;
                                    },
                                .start =
                                    [&](const Command &command) {
                                        started.append(command);
                                        return true;
                                    }});
    EXPECT_FALSE(panes.has(DesktopSettingsPane::Sound));
    EXPECT_FALSE(panes.open(DesktopSettingsPane::Sound));
    EXPECT_TRUE(started.isEmpty());
    installed = true;
    EXPECT_TRUE(panes.open(DesktopSettingsPane::Notifications));
    // Exactly one command: the refused open() above left nothing behind.
    EXPECT_EQ(started, (QList<Command>{{u"gnome-control-center"_s, {u"notifications"_s}}}));
}

} // namespace
} // namespace hv
