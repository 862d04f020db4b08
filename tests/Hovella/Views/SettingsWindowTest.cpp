// The settings window's own setting: the open-at-login switch writes and removes the autostart entry.
#include "DesignSystem/DesktopAppearance.h"
#include "DesignSystem/Theme.h"
#include "Hovella/Desktop/LaunchAtLogin.h"
#include "Platform/LinuxAutostart.h"
#include "support/UiDriver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QQmlContext>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

TEST(SettingsWindowTest, TheOpenAtLoginSwitchTurnsTheAutostartEntryOffAndOn)
{
    QTemporaryDir dir;
    UserDefaults defaults = UserDefaults::atPath(dir.filePath(u"hovella.conf"_s));
    LinuxAutostart autostart{u"/usr/bin/hovella"_s, dir.filePath(u"config"_s), {}};
    LaunchAtLogin::applyStoredPreference(defaults, autostart);
    ASSERT_TRUE(QFileInfo::exists(autostart.entryPath()));
    LaunchAtLogin launchAtLogin(defaults, autostart);

    test::UiDriver ui;
    ui.engine().rootContext()->setContextProperty(u"testLaunchAtLogin"_s, &launchAtLogin);
    ASSERT_TRUE(ui.loadText(R"(
import QtQuick
import Hv.AppViews
SettingsWindow { launchAtLogin: testLaunchAtLogin; visible: true }
)"));
    QQuickItem *toggle = ui.item(u"settings.general.openAtLogin"_s);
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(toggle->property("checked").toBool());
    EXPECT_EQ(ui.item(u"settings.general.openAtLogin.status"_s)->property("text").toString(),
              u"Hovella opens after you log in."_s);
    EXPECT_EQ(ui.window()->size(), QSize(760, 520));

    ui.click(toggle);
    EXPECT_FALSE(launchAtLogin.preferenceEnabled());
    EXPECT_FALSE(QFileInfo::exists(autostart.entryPath()));
    EXPECT_FALSE(toggle->property("checked").toBool());

    ui.click(toggle);
    EXPECT_TRUE(launchAtLogin.preferenceEnabled());
    EXPECT_TRUE(QFileInfo::exists(autostart.entryPath()));

    if (const QString shots = qEnvironmentVariable("HV_SCREENSHOT_DIR"); !shots.isEmpty()) {
        QDir().mkpath(shots);
        for (const bool dark : {false, true}) {
            ui.theme()->appearance()->setDesktopDark(dark);
            ui.grab().save(shots + (dark ? u"/settings-dark.png"_s : u"/settings-light.png"_s));
        }
    }
    EXPECT_TRUE(ui.warnings().isEmpty()) << ui.warnings().join(u"\n"_s).toStdString();
}

} // namespace
} // namespace hv
