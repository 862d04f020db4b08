/*
 * Builds the ring records and settles when a ring event expires. An explicit expiry is taken as
 * given; otherwise it is worked out from the current time and a count of seconds, with limits
 * applied at each step so that an extreme count still gives a usable date. The other records store
 * their arguments unchanged.
 */
#include "CoreModels/RingRecords.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace hv {

namespace {

// The count comes from push payloads unchecked; saturate rather than overflow, and stay within dates
// that can still be written as RFC 3339 text.
Instant addSecondsSaturating(Instant now, qint64 seconds)
{
    using std::chrono::milliseconds;
    // The division rounds down, so multiplying a clamped count by 1000 fits in 64 bits for either
    // sign.
    constexpr qint64 kMaxSeconds = std::numeric_limits<qint64>::max() / 1000;
    const qint64 clamped = std::clamp(seconds, -kMaxSeconds, kMaxSeconds);
    const qint64 nowMs = now.time_since_epoch().count();
    const qint64 deltaMs = clamped * 1000;
    qint64 sum = 0;
    // A sum overflows only when both operands share a sign, so the sign of the delta tells which
    // limit was passed.
    if (__builtin_add_overflow(nowMs, deltaMs, &sum)) {
        sum = deltaMs > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
    const Instant result{milliseconds(sum)};
    // This comes after the overflow check because it needs a valid sum; it narrows the 64-bit
    // range to dates that RFC 3339 text can express.
    return std::clamp(result, earliestRFC3339Instant(), latestRFC3339Instant());
}

} // namespace

// Reads the system clock, cut to milliseconds, and delegates. The reading matters only when no
// expiry is given.
RingEventDTO::RingEventDTO(PartyID partyID,
                           SessionID sessionID,
                           QString partyName,
                           UserID callerUserID,
                           QString callerDisplayName,
                           qint64 expiresInSecs,
                           QUuid attemptID,
                           qint64 generation,
                           std::optional<Instant> expiresAt)
    : RingEventDTO(std::move(partyID),
                   std::move(sessionID),
                   std::move(partyName),
                   std::move(callerUserID),
                   std::move(callerDisplayName),
                   expiresInSecs,
                   attemptID,
                   generation,
                   expiresAt,
                   std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()))
{ }

// Taking the current time as an argument makes the derived expiry repeatable: now at 1000000 ms
// with 30 seconds gives 1030000 ms. A negative count gives an expiry before now. Inside the
// initializers, the names in parentheses are the parameters, not the members.
RingEventDTO::RingEventDTO(PartyID partyID,
                           SessionID sessionID,
                           QString partyName,
                           UserID callerUserID,
                           QString callerDisplayName,
                           qint64 expiresInSecs,
                           QUuid attemptID,
                           qint64 generation,
                           std::optional<Instant> expiresAt,
                           Instant now)
    : partyID(std::move(partyID))
    , sessionID(std::move(sessionID))
    , attemptID(attemptID)
    , generation(generation)
    , partyName(std::move(partyName))
    , callerUserID(std::move(callerUserID))
    , callerDisplayName(std::move(callerDisplayName))
    , expiresInSecs(expiresInSecs)
    , expiresAt(expiresAt ? *expiresAt : addSecondsSaturating(now, expiresInSecs))
{ }

RingCancelDTO::RingCancelDTO(PartyID partyID, std::optional<SessionID> sessionID, QString reason, QUuid attemptID)
    : partyID(std::move(partyID))
    , sessionID(std::move(sessionID))
    , attemptID(attemptID)
    , reason(std::move(reason))
{ }

// The expiry is required here and stored as passed, with no fallback to a count of seconds and no
// clamping.
RingEntryDTO::RingEntryDTO(UserID userID,
                           QString displayName,
                           QString state,
                           QUuid attemptID,
                           qint64 generation,
                           Instant expiresAt)
    : userID(std::move(userID))
    , attemptID(attemptID)
    , displayName(std::move(displayName))
    , state(std::move(state))
    , generation(generation)
    , expiresAt(expiresAt)
{ }

} // namespace hv
