/*
 * Checks what DesktopAppearance reports for dark mode, reduced motion and reduced transparency
 * while a fake settings portal answers it on a private bus. The fixture gives the portal a
 * connection and a thread of its own, and its tests open a second connection, "client", for the
 * object under test. Values given with preset are in place before that object is built; set is
 * called afterwards to act as a live change, and the test then runs the event loop until the
 * change shows. The last test uses no fixture and a connection that was never opened.
 */
#include "DesignSystem/DesktopAppearance.h"
#include "support/FakeSettingsPortal.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QSignalSpy>
#include <QThread>

using namespace Qt::StringLiterals;

namespace hv::design {
namespace {

class DesktopAppearanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::PrivateDBus::available()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        ASSERT_TRUE(bus.start());
        serverBus = bus.connect(u"portal"_s);
        portal = std::make_unique<test::FakeSettingsPortal>(serverBus);
        // The reader's first reads block; the portal answers from a thread of its own, as a real one would
        // from its own process.
        portalThread.start();
        // The move is made before the object is registered, so that the first call to arrive is
        // already delivered in the portal's thread.
        portal->moveToThread(&portalThread);
        ASSERT_TRUE(serverBus.registerObject(QString::fromLatin1(DesktopAppearance::kPortalPath),
                                             portal.get(),
                                             QDBusConnection::ExportAllSlots));
        // The name is claimed last: a client that finds the service also finds the object behind
        // it.
        ASSERT_TRUE(serverBus.registerService(QString::fromLatin1(DesktopAppearance::kPortalService)));
    }

    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp; quitting and waiting for a thread that never
        // started returns at once.
        portalThread.quit();
        portalThread.wait();
    }

    test::PrivateDBus bus;
    QDBusConnection serverBus{QString()};
    QThread portalThread;
    // Declared after portalThread, so it is destroyed first, when TearDown has already stopped the
    // thread it lives in.
    std::unique_ptr<test::FakeSettingsPortal> portal;
};

TEST_F(DesktopAppearanceTest, ReadsThePortalAtStartAndFollowsItLive)
{
    portal->preset(u"org.freedesktop.appearance"_s, u"color-scheme"_s, 1u);
    // The setting has the opposite sense to the property: animations off (false) must read as
    // reduceMotion true.
    portal->preset(u"org.gnome.desktop.interface"_s, u"enable-animations"_s, false);
    DesktopAppearance appearance(bus.connect(u"client"_s), QProcessEnvironment());
    EXPECT_TRUE(appearance.isDark());
    EXPECT_TRUE(appearance.reduceMotion());
    EXPECT_FALSE(appearance.reduceTransparency()); // the portal has no contrast key: the default stands

    // Signals are matched by the portal's service name, which the bus resolves to its owner shortly after.
    test::spin(std::chrono::milliseconds(200));
    // The spies are made after the first reads, so they count live changes only: color-scheme goes
    // from 1 to 2 once and contrast is set once, which gives the single signal each expected at
    // the end.
    QSignalSpy dark(&appearance, &DesktopAppearance::darkChanged);
    QSignalSpy transparency(&appearance, &DesktopAppearance::reduceTransparencyChanged);
    portal->set(u"org.freedesktop.appearance"_s, u"color-scheme"_s, 2u);
    ASSERT_TRUE(test::runUntil([&] {
        return !appearance.isDark();
    }));
    portal->set(u"org.freedesktop.appearance"_s, u"contrast"_s, 1u);
    ASSERT_TRUE(test::runUntil([&] {
        return appearance.reduceTransparency();
    }));
    portal->set(u"org.gnome.desktop.interface"_s, u"enable-animations"_s, true);
    ASSERT_TRUE(test::runUntil([&] {
        return !appearance.reduceMotion();
    }));
    EXPECT_EQ(dark.count(), 1);
    EXPECT_EQ(transparency.count(), 1);
}

TEST_F(DesktopAppearanceTest, EnvironmentWinsOverThePortal)
{
    portal->preset(u"org.freedesktop.appearance"_s, u"color-scheme"_s, 1u);
    QProcessEnvironment env;
    env.insert(u"HOVELLA_COLOR_SCHEME"_s, u"light"_s);
    DesktopAppearance appearance(bus.connect(u"client"_s), env);
    EXPECT_FALSE(appearance.isDark());
    test::spin(std::chrono::milliseconds(200));
    portal->set(u"org.freedesktop.appearance"_s, u"color-scheme"_s, 1u);
    // That nothing changes cannot be waited for with a condition, so the test allows a fixed time
    // for the portal's signal to arrive before it looks again.
    test::spin(std::chrono::milliseconds(100));
    EXPECT_FALSE(appearance.isDark());
}

TEST(DesktopAppearanceNoPortalTest, WithoutAPortalFollowsThePaletteAndDefaults)
{
    DesktopAppearance appearance(QDBusConnection(u"never-connected"_s), QProcessEnvironment());
    EXPECT_FALSE(appearance.isDark()); // the offscreen palette is light
    EXPECT_FALSE(appearance.reduceMotion());
    EXPECT_FALSE(appearance.reduceTransparency());
}

} // namespace
} // namespace hv::design

#include "support/moc_FakeSettingsPortal.cpp"
