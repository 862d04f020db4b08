#include "Transport/MediaConnectedReport.h"

#include "Async/OneShot.h"
#include "Async/TaskHandle.h"
#include "Async/VirtualClock.h"
#include "support/MessageCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace hv {
namespace {

using Outcome = MediaConnectedReport::Outcome;

LocalMediaReading reading(qint64 audio, qint64 video, bool videoExpected = true, bool connected = true)
{
    return {connected, connected ? 2 : 1, videoExpected, {audio, audio * 100, video, video * 1000, video / 3}};
}

class MediaConnectedReportTest : public ::testing::Test
{
protected:
    QCoro::Task<LocalMediaReading> read(std::stop_token token)
    {
        ++m_reads;
        if (m_reads == m_closingRead) {
            m_current = false; // the transport closes while this read is awaited
        }
        if (m_reads == m_stuckRead) {
            // Statistics that never come: only the token ends the wait.
            OneShot<void> never;
            co_await never.wait(std::move(token));
        }
        if (m_readings.size() > 1) {
            LocalMediaReading next = m_readings.front();
            m_readings.pop_front();
            co_return next;
        }
        co_return m_readings.front(); // the last one repeats
    }
    QCoro::Task<void> report(quint64 generation)
    {
        m_reportTimes.push_back(m_clock.now());
        m_reported.push_back(generation);
        if (m_failuresLeft > 0) {
            --m_failuresLeft;
            if (m_failuresLeft == 0 && m_closeAfterFailure) {
                m_current = false;
            }
            throw std::runtime_error("socket closed");
        }
        co_return;
    }
    QCoro::Task<void> drive(std::stop_token stop)
    {
        MediaConnectedReport::Hooks hooks;
        hooks.read = [this, held = std::move(m_heldByRead)](std::stop_token token) {
            return read(std::move(token));
        };
        hooks.reportConnected = [this](quint64 g) { return report(g); };
        hooks.stillWanted = [this] { return m_current; };
        hooks.stillCurrent = [this] { return m_current; };
        hooks.stop = std::move(stop);
        m_outcome = co_await MediaConnectedReport::run(std::move(hooks), 7, &m_clock);
    }
    //! Runs the report on virtual time, 10 ms at a time, for at most `limit`.
    std::optional<Outcome> runFor(Clock::Duration limit)
    {
        m_started = m_clock.now();
        m_task.start([this](std::stop_token stop) {
            return drive(std::move(stop));
        });
        while (!m_outcome && m_clock.now() - m_started < limit) {
            test::spin();
            m_clock.advance(10ms);
        }
        test::spin();
        return m_outcome;
    }

    VirtualClock m_clock;
    TaskHandle m_task;
    std::deque<LocalMediaReading> m_readings;
    std::vector<quint64> m_reported;
    std::vector<Clock::TimePoint> m_reportTimes;
    Clock::TimePoint m_started;
    int m_reads = 0;
    int m_stuckRead = 0; //!< the read that never answers, counted from 1; 0: none
    int m_closingRead = 0; //!< the read during which the transport closes, counted from 1; 0: none
    std::shared_ptr<int> m_heldByRead = std::make_shared<int>(0); //!< handed to the report's read hook
    int m_failuresLeft = 0;
    bool m_closeAfterFailure = false;
    bool m_current = true;
    std::optional<Outcome> m_outcome;
};

TEST_F(MediaConnectedReportTest, AudioOnlyCallReportsOnceItsAudioGrows)
{
    m_readings = {reading(0, 0, false), reading(10, 0, false), reading(20, 0, false)};
    EXPECT_EQ(runFor(5s), Outcome::Reported);
    EXPECT_EQ(m_reported, std::vector<quint64>{7});
    // The second flowing reading, a poll after the first.
    EXPECT_EQ(m_reads, 3);
    EXPECT_GE(m_reportTimes.front() - m_started, 200ms);
}

TEST_F(MediaConnectedReportTest, StalledOrMissingVideoNeverReportsWhenVideoRuns)
{
    // Video counters stop after the first reading: the baseline stays and nothing grows.
    m_readings = {reading(10, 9), reading(20, 9)};
    EXPECT_EQ(runFor(15s), Outcome::LocalRtpNotReady);
    EXPECT_TRUE(m_reported.empty());
    EXPECT_GE(m_clock.now() - m_started, MediaConnectedReport::kLocalRtpTimeout);

    // A reading that is not flowing resets the baseline.
    LocalMediaReading r = reading(30, 30);
    EXPECT_TRUE(MediaConnectedReport::flowing(r));
    EXPECT_FALSE(MediaConnectedReport::flowing(reading(30, 30, true, false)));
    EXPECT_FALSE(MediaConnectedReport::flowing(reading(30, 0)));
    EXPECT_TRUE(MediaConnectedReport::flowing(reading(30, 0, false)));
    EXPECT_FALSE(MediaConnectedReport::grew(reading(31, 30), r.snapshot));
    EXPECT_TRUE(MediaConnectedReport::grew(reading(31, 33), r.snapshot));
}

// A statistics read that never answers (webrtcbin stuck or gone) still ends the wait at the limit, and the report
// lets go of everything its hooks hold rather than waiting for ever.
TEST_F(MediaConnectedReportTest, AReadThatNeverAnswersEndsAtTheLimitAndLeavesNothing)
{
    m_readings = {reading(10, 9), reading(20, 9)};
    m_stuckRead = 3;
    const std::weak_ptr<int> held = m_heldByRead;
    EXPECT_EQ(runFor(20s), Outcome::LocalRtpNotReady);
    EXPECT_EQ(m_reads, 3);
    EXPECT_GE(m_clock.now() - m_started, MediaConnectedReport::kLocalRtpTimeout);
    EXPECT_LT(m_clock.now() - m_started, MediaConnectedReport::kLocalRtpTimeout + 100ms);
    EXPECT_TRUE(held.expired());
}

TEST_F(MediaConnectedReportTest, ReportRetriesWithBackOffUntilItIsTaken)
{
    test::MessageCapture capture;
    m_readings = {reading(10, 30), reading(20, 60)};
    m_failuresLeft = 2;
    EXPECT_EQ(runFor(5s), Outcome::Reported);
    ASSERT_EQ(m_reportTimes.size(), 3u);
    EXPECT_GE(m_reportTimes[1] - m_reportTimes[0], 250ms);
    EXPECT_LT(m_reportTimes[1] - m_reportTimes[0], 270ms);
    EXPECT_GE(m_reportTimes[2] - m_reportTimes[1], 500ms);
    EXPECT_LT(m_reportTimes[2] - m_reportTimes[1], 520ms);
    EXPECT_TRUE(capture.contains(u"media connected report attempt 1 failed: socket closed"_s));
    EXPECT_TRUE(capture.contains(u"media connected report attempt 2 failed: socket closed"_s));
    EXPECT_TRUE(capture.messages().filter(u"attempt 3"_s).isEmpty());
    EXPECT_TRUE(capture.contains(u"media connected reported (generation 7)"_s));
}

TEST_F(MediaConnectedReportTest, FourFailuresFailTheTransport)
{
    m_readings = {reading(10, 30), reading(20, 60)};
    m_failuresLeft = 4;
    EXPECT_EQ(runFor(5s), Outcome::ReportFailed);
    EXPECT_EQ(m_reported.size(), 4u);
}

TEST_F(MediaConnectedReportTest, ClosedDuringBackOffEndsWithoutRetry)
{
    m_readings = {reading(10, 30), reading(20, 60)};
    m_failuresLeft = 1;
    m_closeAfterFailure = true;
    EXPECT_EQ(runFor(5s), Outcome::Abandoned);
    EXPECT_EQ(m_reported.size(), 1u);
}

// The read that shows local RTP growing comes back after the transport closed: its relay may be gone with it.
TEST_F(MediaConnectedReportTest, ClosedWhileTheLastReadWasAwaitedReportsNothing)
{
    m_readings = {reading(10, 30), reading(20, 60)};
    m_closingRead = 2;
    EXPECT_EQ(runFor(5s), Outcome::Abandoned);
    EXPECT_TRUE(m_reported.empty());
}

// A stopped lifetime (the transport stopping) ends the report at once, in a poll's wait or in a back-off, without
// time passing: a sleep left to its timer would keep the pipeline its hooks hold until the next poll, and for ever
// once no event loop runs.
TEST_F(MediaConnectedReportTest, AStopEndsTheWaitsAtOnceAndLeavesNothing)
{
    struct Case
    {
        const char *name;
        std::deque<LocalMediaReading> readings;
        int failures;
    };
    const Case cases[] = {
        {"polling for local RTP", {reading(0, 0)}, 0},
        {"backing off after a failed report", {reading(10, 30), reading(20, 60)}, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_readings = c.readings;
        m_failuresLeft = c.failures;
        m_outcome.reset();
        m_heldByRead = std::make_shared<int>(0);
        const std::weak_ptr<int> held = m_heldByRead;
        EXPECT_FALSE(runFor(1s));
        m_task.cancel();
        test::spin();
        EXPECT_EQ(m_outcome, Outcome::Abandoned);
        EXPECT_TRUE(held.expired());
    }
}

TEST(OutboundMediaSnapshotTest, SumsOutboundEntriesByKind)
{
    const QList<QVariantMap> entries{
        {{u"type"_s, u"outbound-rtp"_s}, {u"kind"_s, u"audio"_s}, {u"packetsSent"_s, 5}, {u"bytesSent"_s, 500}},
        {{u"type"_s, u"outbound-rtp"_s}, {u"kind"_s, u"video"_s}, {u"packetsSent"_s, 7}, {u"bytesSent"_s, 700},
         {u"framesEncoded"_s, 3}},
        {{u"type"_s, u"outbound-rtp"_s}, {u"kind"_s, u"video"_s}, {u"packetsSent"_s, u"many"_s}, {u"bytesSent"_s, 10}},
        {{u"type"_s, u"outbound-rtp"_s}, {u"packetsSent"_s, 100}},
        {{u"type"_s, u"inbound-rtp"_s}, {u"kind"_s, u"audio"_s}, {u"packetsSent"_s, 100}},
    };
    EXPECT_EQ(OutboundMediaSnapshot::fromStatistics(entries), (OutboundMediaSnapshot{5, 500, 7, 710, 3}));
}

} // namespace
} // namespace hv
