#pragma once

#include "Async/Clock.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <stop_token>

namespace hv {

//! One reading of the outbound statistics, summed over every outbound RTP stream of a kind.
struct OutboundMediaSnapshot
{
    qint64 audioPackets = 0;
    qint64 audioBytes = 0;
    qint64 videoPackets = 0; //!< every video sender: all camera layers and the screen
    qint64 videoBytes = 0;
    qint64 videoFramesEncoded = 0;

    //! Sums "packetsSent", "bytesSent" and (video) "framesEncoded" of the entries whose "type" is
    //! "outbound-rtp", by their "kind"; a missing or non-numeric value counts 0, another kind is skipped.
    static OutboundMediaSnapshot fromStatistics(const QList<QVariantMap> &entries);
    bool operator==(const OutboundMediaSnapshot &) const = default;
};

//! What the report reads on each pass.
struct LocalMediaReading
{
    bool peerConnected = false;
    int peerState = 0; //!< the peer connection's state as a number, for the waiting line
    //! Whether a camera or screen feed runs. A call without one flows with audio alone: asking video
    //! counters of it would never be met and would restart an audio-only call forever.
    bool videoExpected = true;
    OutboundMediaSnapshot snapshot;
};

//! Tells the back end once per transport generation that this member's media flows, after seeing
//! local RTP grow; retries the report with back-off. Runs on the transport's executor; the transport
//! owns the claim and the teardown, this class the waiting and the retries.
class MediaConnectedReport
{
public:
    static constexpr auto kLocalRtpTimeout = std::chrono::seconds(12);
    static constexpr auto kPollInterval = std::chrono::milliseconds(100);
    static constexpr auto kWaitingLogInterval = std::chrono::seconds(1);
    static constexpr int kAttempts = 4;

    enum class Outcome {
        Reported, //!< the back end took the report
        LocalRtpNotReady, //!< no growing local RTP within 12 s: the transport fails
        ReportFailed, //!< four attempts failed: the transport fails
        Abandoned, //!< the lifetime ended meanwhile: nothing more to do
    };

    struct Hooks
    {
        //! One reading; a stop of its token (the 12 s limit passing) must end it, in CancelledError.
        std::function<QCoro::Task<LocalMediaReading>(std::stop_token)> read;
        std::function<QCoro::Task<void>(quint64)> reportConnected; //!< throws on failure
        //! The lifetime is current, not failed or closed, and still holds the claim for the generation.
        std::function<bool()> stillWanted;
        //! The lifetime is current and not closed (checked after a failed report).
        std::function<bool()> stillCurrent;
        //! Stopped when the lifetime ends: the waits between readings and between attempts end with it, so a
        //! stopped transport's report does not sleep on, holding the pipeline, until its next poll.
        std::stop_token stop;
    };

    //! Waits for local RTP, then reports transportGeneration; logs as it goes.
    static QCoro::Task<Outcome> run(Hooks hooks, quint64 transportGeneration, Clock *clock);
    //! Whether the reading is flowing media (connected, audio counters, and video counters when video is expected).
    static bool flowing(const LocalMediaReading &reading);
    //! Whether every counter that flowing asks for grew from the baseline.
    static bool grew(const LocalMediaReading &reading, const OutboundMediaSnapshot &baseline);

private:
    static QCoro::Task<bool> awaitLocalRtp(Hooks hooks, Clock *clock);
};

} // namespace hv
