#pragma once

#include "Networking/Signaling/SignalEnvelope.h"

#include <chrono>
#include <deque>
#include <optional>

namespace hv {

//! The offset between the local wall clock and the server's, from the clock readings that pongs carry. The most
//! precise of the last eight samples wins: the one whose round trip was shortest, the oldest among equals.
class ServerClockEstimate
{
public:
    using WallTime = std::chrono::system_clock::time_point;
    static constexpr std::size_t kMaxSamples = 8;

    struct Sample
    {
        double roundTripMS = 0;
        double offsetMS = 0;
        bool operator==(const Sample &) const = default;
    };

    //! Turns a pong into a sample. `sentAt` is when the ping left, `receivedAt` when the pong arrived. Anything
    //! that is not a pong with a usable server time is ignored.
    void record(const SignalEnvelope &envelope, WallTime sentAt, WallTime receivedAt);
    //! Milliseconds to add to the local wall clock to get the server's; none before the first sample.
    std::optional<double> offsetMS() const;

    void clear() { m_samples.clear(); }
    const std::deque<Sample> &samples() const { return m_samples; }

    //! Milliseconds since 1970 with fraction.
    static double millisecondsSinceEpoch(WallTime time);

private:
    std::deque<Sample> m_samples;
};

} // namespace hv
