/*
 * Estimates how far the server's wall clock is from the local one. Each accepted pong becomes a
 * sample in a short queue, and the offset is read from the sample with the least network delay.
 */
#include "Networking/Signaling/ServerClockEstimate.h"

#include "Networking/Signaling/SignalKind.h"

namespace hv {

double ServerClockEstimate::millisecondsSinceEpoch(WallTime time)
{
    return std::chrono::duration<double, std::milli>(time.time_since_epoch()).count();
}

void ServerClockEstimate::record(const SignalEnvelope &envelope, WallTime sentAt, WallTime receivedAt)
{
    if (envelope.kind != SignalKind::Server::kPong || !envelope.payload || !envelope.payload->objectValue()) {
        return;
    }
    const JSONValue &payload = *envelope.payload;
    auto numberAt = [&payload](std::string_view key) -> std::optional<double> {
        const auto *value = payload.find(key);
        return value ? value->numberValue() : std::nullopt;
    };
    // "server_sent_at_ms" is preferred; "server_now_ms" stands in when it is missing or not a
    // number.
    auto serverSent = numberAt("server_sent_at_ms");
    if (!serverSent) {
        serverSent = numberAt("server_now_ms");
    }
    if (!serverSent) {
        return;
    }
    const auto serverReceived = numberAt("server_received_at_ms");
    const double t0 = millisecondsSinceEpoch(sentAt);
    const double t3 = millisecondsSinceEpoch(receivedAt);

    Sample sample;
    if (serverReceived && *serverReceived <= *serverSent) {
        // The server's own processing time is not part of the network round trip.
        sample.roundTripMS = std::max(0.0, (t3 - t0) - (*serverSent - *serverReceived));
        // With t0 1000, server times 5010 and 5030, and t3 1060, the round trip is 60 - 20 = 40
        // and the offset (4010 + 3970) / 2 = 3990.
        sample.offsetMS = ((*serverReceived - t0) + (*serverSent - t3)) / 2;
    } else {
        // The clamp matters when the wall clock was set back between ping and pong.
        sample.roundTripMS = std::max(0.0, t3 - t0);
        // With one usable server time, it is matched to the midpoint of the local two, as if both
        // directions took equally long.
        sample.offsetMS = *serverSent - (t0 + t3) / 2;
    }
    m_samples.push_back(sample);
    while (m_samples.size() > kMaxSamples) {
        m_samples.pop_front();
    }
}

std::optional<double> ServerClockEstimate::offsetMS() const
{
    if (m_samples.empty()) {
        return std::nullopt;
    }
    const Sample *best = &m_samples.front();
    for (const auto &sample : m_samples) {
        // The strict comparison keeps the older sample on a tie.
        if (sample.roundTripMS < best->roundTripMS) {
            best = &sample;
        }
    }
    return best->offsetMS;
}

} // namespace hv
