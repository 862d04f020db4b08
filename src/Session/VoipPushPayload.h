#pragma once

#include "CoreModels/Instant.h"
#include "CoreModels/JSONCoding.h"
#include "CoreModels/RingRecords.h"

#include <QCoroTask>

#include <QUuid>

#include <functional>
#include <optional>
#include <variant>

namespace hv {

//! A ring or a ring cancel delivered as a push: a flat dictionary with the ring's fields beside "aps".
//! Parsing is strict (exact type names, canonical UUIDs, RFC 3339 dates) and pure: any missing or malformed
//! required field gives no payload at all.
class VoipPushPayload
{
public:
    struct RingPush
    {
        RingEventDTO event;
        bool operator==(const RingPush &) const = default;
    };

    explicit VoipPushPayload(RingPush ring)
        : m_value(std::move(ring))
    { }
    explicit VoipPushPayload(RingCancelDTO cancel)
        : m_value(std::move(cancel))
    { }

    //! Reads the push; `now` is the wall-clock instant the seconds to expiry count from.
    static std::optional<VoipPushPayload> parse(const json::Json &dictionary, Instant now);
    //! As above, reading the wall clock once for a ring.
    static std::optional<VoipPushPayload> parse(const json::Json &dictionary);
    //! The ring branch of `parse`.
    static std::optional<RingPush> parseRing(const json::Json &dictionary, Instant now);

    //! Whole seconds from `now` until `expiresAt`, rounded up; 0 for an expiry not ahead. Saturates rather
    //! than overflowing, whatever the two instants.
    static qint64 secondsUntil(Instant expiresAt, Instant now);

    const RingPush *ring() const { return std::get_if<RingPush>(&m_value); }
    const RingCancelDTO *cancel() const { return std::get_if<RingCancelDTO>(&m_value); }

    bool operator==(const VoipPushPayload &) const = default;

private:
    std::variant<RingPush, RingCancelDTO> m_value;
};

//! Hands a push to an asynchronous handler: the parsed payload to `onPush`, or, when it does not parse, the
//! ring attempt it was about (its "attempt_id" when that is a UUID, else a fresh one) to `onMalformed`;
//! then calls `completion` once.
namespace VoipPushDelivery {

QCoro::Task<void> deliver(json::Json dictionary,
                          std::function<QCoro::Task<void>(VoipPushPayload)> onPush,
                          std::function<QCoro::Task<void>(QUuid)> onMalformed,
                          std::function<void()> completion);

} // namespace VoipPushDelivery

} // namespace hv
