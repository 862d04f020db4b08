#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace hv {

//! A point in time on the wall clock (UTC), to the millisecond.
using Instant = std::chrono::sys_time<std::chrono::milliseconds>;

//! Instant from whole seconds since 1970-01-01T00:00:00Z, and back; handy in tests and fixtures.
constexpr Instant instantFromUnixSeconds(std::int64_t seconds)
{
    return Instant(std::chrono::seconds(seconds));
}

//! The first and last instants that an RFC 3339 text can name (years 0000 to 9999, UTC).
Instant earliestRFC3339Instant();
Instant latestRFC3339Instant();

//! A date far in the future (4001-01-01T00:00:00Z), for records that must never expire.
Instant distantFuture();

//! Reads an RFC 3339 date-time: "YYYY-MM-DDTHH:MM:SS", an optional fraction of any length, then "Z"
//! or a numeric offset (+HH:MM or +HHMM). Lower-case "t" and "z" are read too, as RFC 3339 allows.
//! A date without a time, a time without a zone or a date outside years 0000 to 9999 gives nothing.
//! Milliseconds of a fraction are kept; further digits are dropped.
std::optional<Instant> parseRFC3339(std::string_view text);

//! Writes "YYYY-MM-DDTHH:MM:SSZ" in UTC with whole seconds (the fraction is floored away). Instants
//! outside the years 0000 to 9999 are written as the nearest end of that range, so output always reads back.
std::string formatRFC3339(Instant instant);

} // namespace hv
