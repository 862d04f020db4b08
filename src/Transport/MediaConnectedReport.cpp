/*
 * Holds back the report that media is connected until outgoing RTP is seen to grow, then sends it,
 * retrying after failures. The run coroutine first awaits awaitLocalRtp, which polls readings
 * through the hooks and puts each to flowing and, once a baseline exists, to grew. Only then does
 * it call the report hook. Both phases watch the stop token and the hooks' answers about the
 * transport, because either may change during any await.
 */
#include "Transport/MediaConnectedReport.h"

#include "Async/Sleep.h"
#include "Async/WithTimeout.h"
#include "Transport/Logging.h"

#include <optional>

namespace hv {

namespace {
// A missing or non-numeric value counts as 0, so incomplete statistics look like media that is not
// flowing yet instead of failing the read.
qint64 counter(const QVariantMap &values, const QString &key)
{
    bool ok = false;
    const QVariant value = values.value(key);
    const qint64 n = value.toLongLong(&ok);
    return ok ? n : 0;
}

// The format must hold five %lld, in the order of the arguments below.
void logSnapshot(const char *format, const OutboundMediaSnapshot &s)
{
    qCInfo(lcTransport, format, qint64(s.audioPackets), qint64(s.audioBytes), qint64(s.videoPackets),
           qint64(s.videoBytes), qint64(s.videoFramesEncoded));
}
} // namespace

OutboundMediaSnapshot OutboundMediaSnapshot::fromStatistics(const QList<QVariantMap> &entries)
{
    using namespace Qt::StringLiterals;
    OutboundMediaSnapshot sum;
    for (const QVariantMap &entry : entries) {
        if (entry.value(u"type"_s).toString() != u"outbound-rtp"_s) {
            continue;
        }
        // Streams of one kind add up: two video entries with 100 and 40 packets sent give 140. Any
        // other kind is left out.
        const QString kind = entry.value(u"kind"_s).toString();
        if (kind == u"audio"_s) {
            sum.audioPackets += counter(entry, u"packetsSent"_s);
            sum.audioBytes += counter(entry, u"bytesSent"_s);
        } else if (kind == u"video"_s) {
            sum.videoPackets += counter(entry, u"packetsSent"_s);
            sum.videoBytes += counter(entry, u"bytesSent"_s);
            sum.videoFramesEncoded += counter(entry, u"framesEncoded"_s);
        }
    }
    return sum;
}

// Audio is always required, video only when the reading expects it, so a call without a camera can
// become ready on audio alone.
bool MediaConnectedReport::flowing(const LocalMediaReading &r)
{
    const OutboundMediaSnapshot &s = r.snapshot;
    const bool audio = s.audioPackets > 0 && s.audioBytes > 0;
    const bool video = s.videoPackets > 0 && s.videoBytes > 0 && s.videoFramesEncoded >= 1;
    return r.peerConnected && audio && (video || !r.videoExpected);
}

// Packets and bytes must both rise: from 10 packets and 900 bytes, a reading of 12 and 900 is no
// growth. The peer's state is not looked at here, so the caller tests flowing first.
bool MediaConnectedReport::grew(const LocalMediaReading &r, const OutboundMediaSnapshot &b)
{
    const OutboundMediaSnapshot &s = r.snapshot;
    const bool audio = s.audioPackets > b.audioPackets && s.audioBytes > b.audioBytes;
    const bool video = s.videoPackets > b.videoPackets && s.videoBytes > b.videoBytes
        && s.videoFramesEncoded > b.videoFramesEncoded;
    return audio && (video || !r.videoExpected);
}

QCoro::Task<bool> MediaConnectedReport::awaitLocalRtp(Hooks hooks, Clock *clock)
{
    const Clock::TimePoint deadline = clock->now() + kLocalRtpTimeout;
    // Due at once, so the first poll that is not ready already logs; later lines keep the
    // interval.
    Clock::TimePoint nextWaitingLog = clock->now();
    std::optional<OutboundMediaSnapshot> baseline;
    while (true) {
        if (clock->now() >= deadline || !hooks.stillWanted()) {
            co_return false;
        }
        // The limit holds inside a read too: statistics that never come must not keep the report (and the
        // pipeline its read holds) waiting past it.
        LocalMediaReading reading;
        // Only the timeout is handled here; another exception from the read passes through run to
        // its caller.
        try {
            reading = co_await withTimeout(
                [&hooks](std::stop_token stop) {
                    return hooks.read(std::move(stop));
                },
                deadline - clock->now(),
                *clock);
        } catch (const TimeoutError &) {
            qCWarning(lcTransport, "local RTP: the statistics did not come within the limit");
            co_return false;
        }
        if (!flowing(reading)) {
            // Growth has to show across unbroken flowing readings, so one that is not flowing
            // discards the baseline and the comparison starts over.
            baseline.reset();
        } else if (!baseline) {
            // The first flowing reading only sets the baseline, which then stays put: success
            // takes at least two readings, a poll interval apart.
            baseline = reading.snapshot;
        } else if (grew(reading, *baseline)) {
            logSnapshot("local RTP ready audioPackets=%lld audioBytes=%lld videoPackets=%lld videoBytes=%lld "
                        "framesEncoded=%lld",
                        reading.snapshot);
            co_return true;
        }
        if (clock->now() >= nextWaitingLog) {
            const OutboundMediaSnapshot &s = reading.snapshot;
            qCInfo(lcTransport,
                   "waiting for local RTP peer=%d audioPackets=%lld audioBytes=%lld videoPackets=%lld videoBytes=%lld "
                   "framesEncoded=%lld",
                   reading.peerState, qint64(s.audioPackets), qint64(s.audioBytes), qint64(s.videoPackets),
                   qint64(s.videoBytes), qint64(s.videoFramesEncoded));
            nextWaitingLog = clock->now() + kWaitingLogInterval;
        }
        try {
            co_await sleepFor(kPollInterval, hooks.stop, *clock);
        } catch (const CancelledError &) {
            // A stop during the pause gives the same false as the time limit; run tells them apart
            // by the stop token.
            co_return false;
        }
    }
}

QCoro::Task<MediaConnectedReport::Outcome> MediaConnectedReport::run(Hooks hooks, quint64 transportGeneration,
                                                                      Clock *clock)
{
    const bool ready = co_await awaitLocalRtp(hooks, clock);
    if (!ready) {
        // False has several causes. A stopped or replaced transport is no failure of the media, so
        // it is sorted out before the error is logged.
        if (hooks.stop.stop_requested() || !hooks.stillCurrent()) {
            co_return Outcome::Abandoned;
        }
        qCCritical(lcTransport, "media connected report aborted: local RTP did not become ready");
        co_return Outcome::LocalRtpNotReady;
    }
    // The loop has no condition of its own: it ends through a return, at the latest after attempt
    // kAttempts - 1.
    for (int attempt = 0;; ++attempt) {
        // The transport may have closed while the last statistics or the last pause were awaited: its relay, and the
        // signaling behind it, may be gone with it.
        if (hooks.stop.stop_requested() || !hooks.stillCurrent()) {
            co_return Outcome::Abandoned;
        }
        QString failure;
        try {
            co_await hooks.reportConnected(transportGeneration);
            qCInfo(lcTransport, "media connected reported (generation %llu)",
                   static_cast<unsigned long long>(transportGeneration));
            co_return Outcome::Reported;
        } catch (const CancelledError &) {
            // The call is being left: there is nothing to report any more.
            co_return Outcome::Abandoned;
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        qCCritical(lcTransport, "media connected report attempt %d failed: %s", attempt + 1, qPrintable(failure));
        // Asked before the attempt count, so that a last attempt that failed because its transport
        // went away ends as Abandoned, not ReportFailed.
        if (!hooks.stillCurrent()) {
            co_return Outcome::Abandoned;
        }
        if (attempt == kAttempts - 1) {
            co_return Outcome::ReportFailed;
        }
        try {
            // The pause doubles with each failure: 250 ms after attempt 0, 500 ms after attempt 1,
            // 1000 ms after attempt 2, as far as kAttempts lets it go.
            co_await sleepFor(std::chrono::milliseconds(250) * (1 << attempt), hooks.stop, *clock);
        } catch (const CancelledError &) {
            co_return Outcome::Abandoned;
        }
    }
}

} // namespace hv
