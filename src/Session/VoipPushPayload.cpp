/*
 * Turns a push dictionary into a typed ring or ring cancel. `parse` checks the envelope, picks the
 * branch by "type" and, for a ring, hands over to `parseRing`; the small readers at the top report
 * an absent key and a wrongly typed value alike as none. The caller decides what none means: it
 * rejects the push for a required field and becomes a default for an optional one. `now` is passed
 * in, so the same input gives the same result.
 */
#include "Session/VoipPushPayload.h"

#include "CoreModels/RFC3339.h"
#include "CoreModels/Uuid.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace hv {

namespace {

using Json = json::Json;

// The pointer leads into `dictionary` itself, so it holds only while that object lives unchanged.
const Json *member(const Json &dictionary, const char *key)
{
    const auto it = dictionary.find(key);
    return it == dictionary.end() ? nullptr : &*it;
}

std::optional<QString> stringMember(const Json &dictionary, const char *key)
{
    const Json *value = member(dictionary, key);
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(value->get_ref<const std::string &>());
}

std::optional<QUuid> uuidMember(const Json &dictionary, const char *key)
{
    const Json *value = member(dictionary, key);
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    return parseUuid(std::string_view(value->get_ref<const std::string &>()));
}

//! A number that converts to a 64-bit integer without loss: 3 and 3.0, not 3.5, not 2^63, not true.
std::optional<qint64> integerMember(const Json &dictionary, const char *key)
{
    const Json *value = member(dictionary, key);
    if (!value) {
        return std::nullopt;
    }
    switch (value->type()) {
    // The JSON parser stores -3 as signed and 3 as unsigned, so both kinds need a case.
    case Json::value_t::number_integer:
        return value->get<std::int64_t>();
    case Json::value_t::number_unsigned: {
        const auto u = value->get<std::uint64_t>();
        // Compared while still unsigned: 9223372036854775808 is one above the limit, and the cast
        // would turn it negative.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            return std::nullopt;
        }
        return static_cast<qint64>(u);
    }
    case Json::value_t::number_float: {
        const double d = value->get<double>();
        // 2^63 itself is the first double out of range; every double below it and integral converts exactly.
        constexpr double kLimit = 9223372036854775808.0;
        // The range must be checked before the cast, which is undefined for a value that does not
        // fit. The lower bound is inclusive because -2^63 is itself a valid qint64; 3.5 fails on
        // `trunc`, which gives 3.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -kLimit || d >= kLimit) {
            return std::nullopt;
        }
        return static_cast<qint64>(d);
    }
    default:
        return std::nullopt;
    }
}

bool hasApsDictionary(const Json &dictionary)
{
    const Json *aps = member(dictionary, "aps");
    return aps && aps->is_object();
}

} // namespace

qint64 VoipPushPayload::secondsUntil(Instant expiresAt, Instant now)
{
    const std::int64_t expiry = expiresAt.time_since_epoch().count();
    const std::int64_t current = now.time_since_epoch().count();
    std::int64_t remainingMs = 0;
    // On overflow the sign of the true difference is lost from `remainingMs`, so the two instants
    // are compared instead. An expiry of the largest int64 with a `now` of -1 gives the maximum;
    // the reverse gives 0.
    if (__builtin_sub_overflow(expiry, current, &remainingMs)) {
        return expiry > current ? std::numeric_limits<qint64>::max() : 0;
    }
    if (remainingMs <= 0) {
        return 0;
    }
    // 1500 ms gives 1 + 1 = 2 and 2000 ms gives 2. Adding 999 before dividing would round the same
    // way but could overflow near the maximum.
    return remainingMs / 1000 + (remainingMs % 1000 != 0 ? 1 : 0);
}

std::optional<VoipPushPayload::RingPush> VoipPushPayload::parseRing(const Json &dictionary, Instant now)
{
    // A missing "type" is an empty optional, which compares unequal to "ring" and is rejected too.
    // "aps" is not looked at here, only in `parse`.
    if (!dictionary.is_object() || stringMember(dictionary, "type") != QStringLiteral("ring")) {
        return std::nullopt;
    }
    const auto party = uuidMember(dictionary, "party_id");
    const auto session = uuidMember(dictionary, "session_id");
    const auto attempt = uuidMember(dictionary, "attempt_id");
    const auto caller = uuidMember(dictionary, "caller_user_id");
    if (!party || !session || !attempt || !caller) {
        return std::nullopt;
    }
    const Json *expiresText = member(dictionary, "expires_at");
    if (!expiresText || !expiresText->is_string()) {
        return std::nullopt;
    }
    // Both forms, with and without a fraction, and nothing else: unlike the records' date rule, no fallback
    // that drops whatever stands between "." and the zone.
    const auto expiresAt = parseRFC3339WithOrWithoutFraction(expiresText->get_ref<const std::string &>());
    if (!expiresAt) {
        return std::nullopt;
    }
    // The names and the generation are optional, and a wrongly typed value falls back like a
    // missing one: a generation of 2.5 becomes 1. An expiry already past does not reject the ring;
    // it gives an event with 0 seconds left, for the receiver to judge.
    RingEventDTO event(PartyID(*party),
                       SessionID(*session),
                       stringMember(dictionary, "party_name").value_or(QStringLiteral("Party")),
                       UserID(*caller),
                       stringMember(dictionary, "caller_display_name").value_or(QStringLiteral("Someone")),
                       secondsUntil(*expiresAt, now),
                       *attempt,
                       integerMember(dictionary, "generation").value_or(1),
                       *expiresAt,
                       now);
    return RingPush{std::move(event)};
}

std::optional<VoipPushPayload> VoipPushPayload::parse(const Json &dictionary, Instant now)
{
    // "aps" has to be an object, but its contents are not read, so an empty one is enough.
    if (!dictionary.is_object() || !hasApsDictionary(dictionary)) {
        return std::nullopt;
    }
    const auto type = stringMember(dictionary, "type");
    if (!type) {
        return std::nullopt;
    }
    if (*type == u"ring") {
        auto ring = parseRing(dictionary, now);
        if (!ring) {
            return std::nullopt;
        }
        return VoipPushPayload(std::move(*ring));
    }
    if (*type == u"ring_cancel") {
        const auto party = uuidMember(dictionary, "party_id");
        const auto session = uuidMember(dictionary, "session_id");
        const auto attempt = uuidMember(dictionary, "attempt_id");
        auto reason = stringMember(dictionary, "reason");
        // Nothing has a default in a cancel, the reason included. Its text is taken as it comes,
        // without a check against known reasons.
        if (!party || !session || !attempt || !reason) {
            return std::nullopt;
        }
        return VoipPushPayload(RingCancelDTO(PartyID(*party), SessionID(*session), std::move(*reason), *attempt));
    }
    return std::nullopt;
}

std::optional<VoipPushPayload> VoipPushPayload::parse(const Json &dictionary)
{
    // Cut to whole milliseconds, the unit `secondsUntil` counts in. The clock is read before the
    // type is known, so a cancel costs a reading too, though only a ring uses it.
    const Instant now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    return parse(dictionary, now);
}

} // namespace hv
