/*
 * Runs the portal screen capture against a fake desktop portal on a private D-Bus daemon, so no
 * real dialog appears. The fixture puts the fake and the client on separate connections to that
 * bus, and requests travel between them as real D-Bus messages. Replies therefore arrive later,
 * and the tests turn the event loop until an effect shows. They check the outcome of a share, and
 * that the portal session closes when its content or picker is given up.
 */
#include "Media/PortalScreenCaptureBackend.h"
#include "Media/ScreenCaptureSource.h"
#include "Platform/ScreenCastPortal.h"
#include "support/FakeScreenCastPortal.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using namespace Qt::StringLiterals;
using test::FakeScreenCastPortal;

class PortalScreenCaptureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::PrivateDBus::available()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        FakeScreenCastPortal::registerTypes();
        ASSERT_TRUE(bus.start());
        serverBus = bus.connect(u"portal"_s);
        // The fake must be serving before the client connects and makes its first call, or there
        // would be nobody on the bus to answer it.
        fake = std::make_unique<FakeScreenCastPortal>(serverBus);
        ASSERT_TRUE(fake->serve());
        portal = std::make_shared<ScreenCastPortal>(bus.connect(u"client"_s));
        source = ScreenCaptureSource::create(std::make_shared<PortalScreenCaptureBackend>(portal));
    }

    // Gives the kind of failure, or nullopt when start() succeeds. Exceptions of other types pass
    // through and fail the test.
    std::optional<ScreenCaptureSource::Failure::Kind> startFailure()
    {
        try {
            test::runTask(source->start());
        } catch (const ScreenCaptureSource::Failure &failure) {
            return failure.kind();
        }
        return std::nullopt;
    }

    // Members are destroyed in reverse order, so the source, the portal and the fake let go before
    // the bus they talk over stops.
    test::PrivateDBus bus;
    // QDBusConnection has no default constructor; this unconnected one holds the place until
    // SetUp() assigns the real connection.
    QDBusConnection serverBus{u"unset"_s};
    std::unique_ptr<FakeScreenCastPortal> fake;
    std::shared_ptr<ScreenCastPortal> portal;
    std::shared_ptr<ScreenCaptureSource> source;
};

TEST_F(PortalScreenCaptureTest, TheDesktopsDialogAnswersAreTheSharesOutcomes)
{
    fake->startResponse = 1;
    EXPECT_EQ(startFailure(), ScreenCaptureSource::Failure::Kind::Cancelled);
    // The same source is started again after a cancelled attempt, so this also shows that a
    // failure does not block the next start.
    fake->startResponse = 2;
    EXPECT_EQ(startFailure(), ScreenCaptureSource::Failure::Kind::StartFailed);
    EXPECT_FALSE(source->isRunning());
}

TEST_F(PortalScreenCaptureTest, AChoiceBecomesAPipeWireContentThatKeepsItsSessionOpen)
{
    PortalScreenCaptureBackend backend(portal);
    std::optional<ScreenPickerAnswer> answer;
    backend.presentPicker(QUuid::createUuid(), [&answer](ScreenPickerAnswer a) {
        answer = std::move(a);
    });
    ASSERT_TRUE(test::runUntil([&] {
        return answer.has_value();
    }));
    auto *content = std::get_if<ScreenContent>(&*answer);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->pipeWireNode, 42u);
    EXPECT_GE(content->pipeWireFd, 0);
    EXPECT_EQ(content->points, QSizeF(1512, 982));
    EXPECT_EQ(content->scale, 1.0);
    // A close sent by mistake would take a moment to cross the bus; without this wait the count
    // could be 0 merely because the message had not arrived.
    test::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(fake->sessionCloses(), 0);

    // When capture lets go of the content, the desktop's session ends (its sharing indicator goes away).
    answer.reset();
    EXPECT_TRUE(test::runUntil([&] {
        return fake->sessionCloses() == 1;
    }));
}

TEST_F(PortalScreenCaptureTest, AWithdrawnPickerNeverAnswers)
{
    // The fake takes the Start call but leaves it unanswered, as if the dialog were still open, so
    // the picker can be withdrawn in the middle.
    fake->answerStart = false;
    PortalScreenCaptureBackend backend(portal);
    bool answered = false;
    backend.presentPicker(QUuid::createUuid(), [&answered](ScreenPickerAnswer) {
        answered = true;
    });
    ASSERT_TRUE(test::runUntil([&] {
        return fake->calls.contains(u"Start"_s);
    }));
    backend.deactivatePicker();
    EXPECT_TRUE(test::runUntil([&] {
        return fake->sessionCloses() == 1;
    }));
    // Checked only after the close has reached the fake, which gives a stray answer time to show
    // itself.
    EXPECT_FALSE(answered);
}

} // namespace
} // namespace hv

#include "support/moc_FakeScreenCastPortal.cpp"
