/*
 * Checks the tray host without publishing an item: where the panel lands for a click, which menu
 * entries the hooks produce, and how the app quits when there is no tray. The hosts get null
 * services, which is the signed-out state. One test looks instead at the update command, from
 * AppCommands through to the Updater, under a virtual clock. The last test runs the real event
 * loop, so it changes a process-wide Qt setting and puts it back.
 */
#include "Async/VirtualClock.h"
#include "Hovella/AppCommands.h"
#include "Hovella/Tray/MenuBarHost.h"
#include "Hovella/Updater/Updater.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QRasterWindow>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

TEST(MenuBarHostTest, ThePanelOpensUnderATopTrayAndAboveABottomOneAndStaysOnScreen)
{
    const QRect screen(0, 0, 1920, 1080);
    const QSize panel(320, 400);
    struct Case
    {
        QPoint click;
        QPoint topLeft;
    };
    // x is the click less half the width, kept within 0 to 1600 (1920 - 320): 960 - 160 = 800,
    // while 1910 - 160 = 1750 becomes 1600 and 5 - 160 becomes 0. y leaves a gap of 6: 10 + 6 = 16
    // below the click, or 1070 - 6 - 400 = 664 above it.
    const Case cases[] = {
        {{960, 10}, {800, 16}}, // top bar: centred under the click
        {{1910, 10}, {1600, 16}}, // right edge: pulled back onto the screen
        {{5, 10}, {0, 16}}, // left edge
        {{960, 1070}, {800, 664}}, // bottom panel: above the click
        {{1900, 1079}, {1600, 673}}, // bottom right
    };
    for (const Case &c : cases)
        EXPECT_EQ(MenuBarHost::panelPosition(c.click, panel, screen), c.topLeft) << c.click.x() << "," << c.click.y();
    // A screen smaller than the panel: its top-left corner.
    EXPECT_EQ(MenuBarHost::panelPosition({100, 10}, panel, QRect(0, 0, 200, 300)), QPoint(0, 0));
}

TEST(MenuBarHostTest, SignedOutTheMenuOffersOpenSettingsAndQuitAndUpdatesOnlyWhenTheBuildUpdates)
{
    QStringList calls;
    MenuBarHost::Hooks hooks;
    hooks.openSettings = [&] {
        calls << u"settings"_s;
    };
    hooks.quit = [&] {
        calls << u"quit"_s;
    };
    {
        MenuBarHost host(nullptr, hooks);
        QStringList labels;
        for (const DBusMenu::Item &item : host.menu().items())
            labels << (item.separator ? u"-"_s : item.label);
        EXPECT_EQ(labels, (QStringList{u"_Open Hovella"_s, u"_Settings…"_s, u"-"_s, u"_Quit Hovella"_s}));
        EXPECT_EQ(host.item().iconName(), u"dev.hovella.app"_s);
        EXPECT_EQ(host.item().overlayIconName(), QString());
        EXPECT_FALSE(host.panel().isSignedIn());
        host.menu().activate(4);
        EXPECT_EQ(calls, QStringList{u"quit"_s});
    }
    // Setting this hook is what adds the fifth entry, at index 2, right after Settings.
    hooks.checkForUpdates = [&] {
        calls << u"update"_s;
    };
    MenuBarHost host(nullptr, hooks);
    EXPECT_EQ(host.menu().items().size(), 5);
    EXPECT_EQ(host.menu().items().at(2).label, u"Check for _Updates…"_s);
}

TEST(MenuBarHostTest, CheckForUpdatesIsListedButDisabledWithoutASigningKey)
{
    VirtualClock clock;
    QNetworkAccessManager network;
    UpdaterSettings settings;
    settings.feedUrl = QUrl(u"https://127.0.0.1:1/feed.json"_s);
    Updater updater(settings, network, clock);
    AppCommands commands(nullptr, {});
    EXPECT_FALSE(commands.isCheckForUpdatesEnabled());
    commands.setUpdater(&updater);
    EXPECT_FALSE(commands.isCheckForUpdatesEnabled());
    // Called directly, past the disabled state, the command must still start no check.
    commands.checkForUpdates();
    EXPECT_FALSE(updater.isChecking());
    // Scheduled checks need a controller too: nothing is scheduled.
    updater.startScheduledChecks(std::chrono::seconds(1), std::chrono::seconds(1));
    // Five virtual seconds cover several one-second intervals, so a schedule that had started
    // would have fired by now.
    clock.advance(std::chrono::seconds(5));
    EXPECT_FALSE(updater.isChecking());
}

TEST(MenuBarHostTest, WithoutATrayClosingTheLastWindowQuits)
{
    const bool quitOnLast = QGuiApplication::quitOnLastWindowClosed();
    // With Qt's own quit off, exec() ends through the callback's exit(0) or the fallback timer
    // below.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    int quits = 0;
    MenuBarHost host(nullptr, {});
    host.quitOnLastWindowClosedWithoutTray([&quits] {
        ++quits;
        QCoreApplication::exit(0);
    });
    ASSERT_FALSE(host.isTrayAvailable());
    QRasterWindow first;
    QRasterWindow second;
    first.show();
    second.show();
    // Qt tells of the last window only from inside exec(), as in the app.
    QTimer::singleShot(0, &first, [&] {
        first.close();
    });
    QTimer::singleShot(50, &second, [&] {
        EXPECT_EQ(quits, 0); // one window was still open
        second.close();
    });
    // Fallback: if the callback never runs, the loop ends with 1 after five seconds and the test
    // fails instead of hanging.
    QTimer::singleShot(5000, [] {
        QCoreApplication::exit(1);
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(quits, 1);
    QGuiApplication::setQuitOnLastWindowClosed(quitOnLast);
}

} // namespace
} // namespace hv
