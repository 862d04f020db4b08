/*
 * Runs the reporting interface's default methods against a recorder that implements the required
 * ones, and checks which required report each default ends in. A second test takes the platform's
 * default reporter and expects its action stream to end without an action and its reports not to
 * throw.
 */
#include "Session/SystemCallReporting.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

// Records what reaches the required operations, to see where the defaults forward.
class RecordingReporter final : public SystemCallReporting
{
public:
    using SystemCallReporting::reportEnded;
    QCoro::Task<void> reportIncoming(RingEventDTO) override { co_return; }
    QCoro::Task<void> reportMalformedIncoming(QUuid callID) override
    {
        malformed.push_back(callID);
        co_return;
    }
    QCoro::Task<void> reportOutgoing(SessionID, QString) override { co_return; }
    QCoro::Task<void> reportConnected(SessionID) override { co_return; }
    QCoro::Task<void> reportMuted(bool, SessionID) override { co_return; }
    // Declaring this overload hides the base class's other reportEnded overloads, so the
    // using-declaration above is what lets the test pass a RingCorrelation.
    QCoro::Task<void> reportEnded(SessionID sessionID, CallEndReason reason) override
    {
        ended.emplace_back(sessionID, reason);
        co_return;
    }
    AsyncChannel<SystemCallAction> actions() override { return AsyncChannel<SystemCallAction>(); }

    std::vector<QUuid> malformed;
    std::vector<std::pair<SessionID, CallEndReason>> ended;
};

TEST(SystemCallReportingTest, DefaultsForwardToTheRequiredReports)
{
    RecordingReporter reporter;
    const RingCorrelation c{PartyID(QUuid::createUuid()), SessionID(QUuid::createUuid()), QUuid::createUuid()};
    // A terminal incoming call is reported through its attempt ID as a malformed one and adds
    // nothing to `ended`, which is why that list holds one entry below.
    test::runTask(reporter.reportTerminalIncoming(c, CallEndReason::Unanswered));
    test::runTask(reporter.reportEnded(c, CallEndReason::AnsweredElsewhere));
    test::runTask(reporter.reportAnswered(c.sessionID));
    EXPECT_EQ(reporter.malformed, std::vector<QUuid>{c.attemptID});
    ASSERT_EQ(reporter.ended.size(), 1u);
    EXPECT_EQ(reporter.ended[0], std::make_pair(c.sessionID, CallEndReason::AnsweredElsewhere));
}

// Counts actions until next() yields nothing, so it returns only once the channel has ended. The
// channel is taken by value so that the coroutine's frame holds it across suspensions.
QCoro::Task<int> drain(AsyncChannel<SystemCallAction> actions)
{
    int count = 0;
    while (co_await actions.next()) {
        ++count;
    }
    co_return count;
}

TEST(NoopCallReporterTest, ActionsEndAtOnceAndReportsNeverFail)
{
    auto reporter = CallReporters::platformDefault();
    EXPECT_EQ(test::runTask(drain(reporter->actions())), 0);
    RingEventDTO ring;
    EXPECT_NO_THROW(test::runTask(reporter->reportIncoming(ring)));
    EXPECT_NO_THROW(test::runTask(reporter->reportOutgoing(SessionID(QUuid::createUuid()), QStringLiteral("p"))));
}

} // namespace
} // namespace hv
