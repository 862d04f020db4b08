// The idle inhibit of a live call on a private session bus: through the desktop portal where it answers, through the
// screen saver's own interface where only that does, nothing where neither does; let go when no longer wanted, when
// the call ends while the desktop is still answering, and when the inhibitor goes.
#include "Platform/DesktopIdleInhibitor.h"
#include "support/FakeInhibitPortal.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>

namespace hv {
namespace {

using namespace Qt::StringLiterals;
using Via = DesktopIdleInhibitor::Via;

class DesktopIdleInhibitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::PrivateDBus::available()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        ASSERT_TRUE(bus.start());
        desktop = bus.connect(u"desktop"_s);
    }
    //! The portal (with its Inhibit) and the screen saver, each when asked for.
    void serve(bool withPortal, bool withScreenSaver)
    {
        if (withPortal) {
            ASSERT_TRUE(desktop.registerService(u"org.freedesktop.portal.Desktop"_s));
            ASSERT_TRUE(desktop.registerObject(u"/org/freedesktop/portal/desktop"_s,
                                               &portal,
                                               QDBusConnection::ExportScriptableSlots));
        }
        if (withScreenSaver) {
            ASSERT_TRUE(desktop.registerService(u"org.freedesktop.ScreenSaver"_s));
            ASSERT_TRUE(desktop.registerObject(u"/org/freedesktop/ScreenSaver"_s,
                                               &screenSaver,
                                               QDBusConnection::ExportScriptableSlots));
        }
        inhibitor = std::make_unique<DesktopIdleInhibitor>(bus.connect(u"app"_s), u"A call is in progress"_s);
    }
    bool holdsVia(Via via)
    {
        return test::runUntil([&] {
            return inhibitor->holding() == via;
        });
    }

    test::PrivateDBus bus;
    QDBusConnection desktop{u"unset"_s};
    test::FakeInhibitPortal portal{desktop};
    test::FakeScreenSaver screenSaver;
    std::unique_ptr<DesktopIdleInhibitor> inhibitor;
};

TEST_F(DesktopIdleInhibitorTest, ThePortalHoldsTheIdleFlagUntilTheRequestIsClosed)
{
    serve(true, true);
    inhibitor->setHeld(true);
    ASSERT_TRUE(holdsVia(Via::Portal));
    EXPECT_EQ(portal.held(), QStringList{u"8 A call is in progress"_s}) << "the idle flag alone, with the reason";
    EXPECT_TRUE(screenSaver.journal.isEmpty()) << "the screen saver is asked only without the portal";
    inhibitor->setHeld(true);
    test::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(portal.journal.filter(u"Inhibit "_s).size(), 1) << "held once";

    inhibitor->setHeld(false);
    EXPECT_EQ(inhibitor->holding(), Via::None);
    ASSERT_TRUE(test::runUntil([&] {
        return portal.held().isEmpty();
    }));
    EXPECT_EQ(portal.journal.last(), u"Close "_s + portal.journal.first().section(u" -> "_s, 1));
}

TEST_F(DesktopIdleInhibitorTest, WithoutThePortalTheScreenSaverHoldsItByItsCookie)
{
    serve(false, true);
    inhibitor->setHeld(true);
    ASSERT_TRUE(holdsVia(Via::ScreenSaver));
    ASSERT_EQ(screenSaver.held.size(), 1);
    EXPECT_EQ(screenSaver.held.first(), u"A call is in progress"_s);
    inhibitor->setHeld(false);
    ASSERT_TRUE(test::runUntil([&] {
        return screenSaver.held.isEmpty();
    }));
    EXPECT_EQ(screenSaver.journal.last(), u"UnInhibit 1001"_s);
}

TEST_F(DesktopIdleInhibitorTest, WhereNeitherAnswersNothingIsHeldAndNothingBreaks)
{
    serve(false, false);
    QSignalSpy changes(inhibitor.get(), &DesktopIdleInhibitor::holdingChanged);
    inhibitor->setHeld(true);
    EXPECT_FALSE(test::runUntil(
        [&] {
            return inhibitor->holding() != Via::None;
        },
        std::chrono::milliseconds(300)));
    inhibitor->setHeld(false);
    inhibitor.reset();
    EXPECT_EQ(changes.count(), 0);
}

// A call that ends while the desktop is still answering lets the inhibit go once it is answered, and an inhibitor
// that goes while holding lets it go before it is gone.
TEST_F(DesktopIdleInhibitorTest, AnInhibitAnsweredAfterTheCallEndedOrStillHeldAtTheEndIsLetGo)
{
    serve(true, false);
    inhibitor->setHeld(true);
    inhibitor->setHeld(false);
    ASSERT_TRUE(test::runUntil([&] {
        return portal.journal.filter(u"Close "_s).size() == 1;
    }));
    EXPECT_TRUE(test::runUntil([&] {
        return portal.held().isEmpty();
    }));
    EXPECT_EQ(inhibitor->holding(), Via::None);

    inhibitor->setHeld(true);
    ASSERT_TRUE(holdsVia(Via::Portal));
    inhibitor.reset();
    EXPECT_TRUE(test::runUntil([&] {
        return portal.journal.filter(u"Close "_s).size() == 2 && portal.held().isEmpty();
    })) << "closed as the inhibitor went";
}

} // namespace
} // namespace hv
