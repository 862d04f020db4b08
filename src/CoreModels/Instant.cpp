/*
 * Reads and writes RFC 3339 date-times as instants in milliseconds. Reading tries the strict form
 * with a fraction, then the form without one, and at last cuts the fraction out and tries once
 * more. The helpers share one cursor that moves only past text that matched, and a form is
 * accepted only if the cursor ends at the end of the text. Both directions keep to the years 0000
 * to 9999 in UTC: reading refuses an instant outside them, writing moves it to the nearer end.
 */
#include "CoreModels/Instant.h"

#include "CoreModels/RFC3339.h"

namespace hv {

namespace {

using namespace std::chrono;

// Compares with ASCII digits only, so neither the locale nor a negative char value matters.
constexpr bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads exactly `count` decimal digits at `pos`; advances `pos` on success.
bool readDigits(std::string_view text, std::size_t &pos, int count, int &out)
{
    if (pos + static_cast<std::size_t>(count) > text.size()) {
        return false;
    }
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char c = text[pos + static_cast<std::size_t>(i)];
        if (!isDigit(c)) {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    // Both outputs are written only once all digits have matched, so a failed call leaves them as
    // they were.
    pos += static_cast<std::size_t>(count);
    out = value;
    return true;
}

// Steps over `c` if it comes next and otherwise leaves `pos` alone, so a caller can try another
// character or ignore the result.
bool expect(std::string_view text, std::size_t &pos, char c)
{
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// With Forbidden, parseForm() skips the fraction step; a "." then stands where the zone belongs
// and is refused there.
enum class Fraction { Required, Forbidden };

// One strict date-time form: the date, "T", the time, the fraction as `fraction` says, then the zone.
std::optional<Instant> parseForm(std::string_view text, Fraction fraction)
{
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(text, pos, 4, year) || !expect(text, pos, '-') || !readDigits(text, pos, 2, month)
        || !expect(text, pos, '-') || !readDigits(text, pos, 2, day)) {
        return std::nullopt;
    }
    if (!(expect(text, pos, 'T') || expect(text, pos, 't'))) {
        return std::nullopt;
    }
    if (!readDigits(text, pos, 2, hour) || !expect(text, pos, ':') || !readDigits(text, pos, 2, minute)
        || !expect(text, pos, ':') || !readDigits(text, pos, 2, second)) {
        return std::nullopt;
    }
    int millis = 0;
    if (fraction == Fraction::Required) {
        if (!expect(text, pos, '.')) {
            return std::nullopt;
        }
        const std::size_t start = pos;
        while (pos < text.size() && isDigit(text[pos])) {
            const auto index = pos - start;
            // Digits after the third are passed over without being added, so a long fraction
            // cannot overflow and is never rounded up: .9999 gives 999.
            if (index < 3) {
                millis = millis * 10 + (text[pos] - '0');
            }
            ++pos;
        }
        const auto digits = pos - start;
        if (digits == 0) {
            return std::nullopt;
        }
        // Scales a short fraction to milliseconds: ".5" was read as 5 and becomes 500.
        for (auto i = digits; i < 3; ++i) {
            millis *= 10;
        }
    }
    if (pos >= text.size()) {
        return std::nullopt;
    }
    int offsetMinutes = 0;
    const char zone = text[pos++];
    if (zone == 'Z' || zone == 'z') {
        offsetMinutes = 0;
    } else if (zone == '+' || zone == '-') {
        int offsetHours = 0, offsetMins = 0;
        if (!readDigits(text, pos, 2, offsetHours)) {
            return std::nullopt;
        }
        // The colon is optional, so the result is ignored: +05:30 and +0530 both give 330 minutes.
        expect(text, pos, ':');
        if (!readDigits(text, pos, 2, offsetMins) || offsetHours > 23 || offsetMins > 59) {
            return std::nullopt;
        }
        offsetMinutes = (offsetHours * 60 + offsetMins) * (zone == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) {
        return std::nullopt;
    }
    // A leap second (60) is read as the first second of the next minute.
    if (hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    const year_month_day date{std::chrono::year(year),
                              std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    // Two digits can still name a month 13 or a 30 February; ok() refuses those.
    if (!date.ok()) {
        return std::nullopt;
    }
    const Instant local =
        Instant(sys_days(date)) + hours(hour) + minutes(minute) + seconds(second) + milliseconds(millis);
    // An offset tells how far local time is ahead of UTC, so it is subtracted: 01:00+02:00 is
    // 23:00 UTC on the day before.
    const Instant utc = local - minutes(offsetMinutes);
    // Tested after the shift, since the offset can carry a date over the edge:
    // 9999-12-31T23:30:00-01:00 falls in year 10000.
    if (utc < earliestRFC3339Instant() || utc > latestRFC3339Instant()) {
        return std::nullopt;
    }
    return utc;
}

} // namespace

Instant earliestRFC3339Instant()
{
    return Instant(sys_days(std::chrono::year(0) / January / 1));
}

Instant latestRFC3339Instant()
{
    return Instant(sys_days(std::chrono::year(9999) / December / 31)) + hours(23) + minutes(59) + seconds(59)
           + milliseconds(999);
}

Instant distantFuture()
{
    return Instant(sys_days(std::chrono::year(4001) / January / 1));
}

std::optional<Instant> parseRFC3339WithOrWithoutFraction(std::string_view text)
{
    if (auto withFraction = parseForm(text, Fraction::Required)) {
        return withFraction;
    }
    return parseForm(text, Fraction::Forbidden);
}

std::optional<Instant> parseRFC3339(std::string_view text)
{
    if (auto strict = parseRFC3339WithOrWithoutFraction(text)) {
        return strict;
    }
    // Last resort: cut the fraction (from the first "." up to the zone designator) and read whole seconds.
    const auto dot = text.find('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    // The search starts at the dot so that the hyphens of the date are not taken for a zone. This
    // path reads "10:00:00.Z", for example, whose fraction has no digits and fails both strict
    // forms.
    const auto zone = text.find_first_of("Z+-", dot);
    if (zone == std::string_view::npos) {
        return std::nullopt;
    }
    std::string stripped;
    stripped.reserve(text.size());
    stripped.append(text.substr(0, dot));
    stripped.append(text.substr(zone));
    return parseForm(stripped, Fraction::Forbidden);
}

std::string formatRFC3339(Instant instant)
{
    if (instant < earliestRFC3339Instant()) {
        instant = earliestRFC3339Instant();
    } else if (instant > latestRFC3339Instant()) {
        instant = latestRFC3339Instant();
    }
    // floor rounds towards the past, also before 1970: half a second before the epoch becomes
    // 23:59:59, where truncation would give 00:00:00 of the next day.
    const auto secs = floor<seconds>(instant);
    const auto days = floor<std::chrono::days>(secs);
    const year_month_day date{days};
    const hh_mm_ss<seconds> time{secs - days};
    std::string out = "0000-00-00T00:00:00Z";
    // Writes digits from right to left over the template, so unused places end up as zeros: 7 in
    // width 2 gives "07".
    const auto put = [&out](std::size_t pos, std::size_t width, unsigned value) {
        for (std::size_t i = width; i-- > 0;) {
            out[pos + i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    };
    // The limits applied above keep the year within 0 to 9999, so it is not negative and fits four
    // places.
    put(0, 4, static_cast<unsigned>(static_cast<int>(date.year())));
    put(5, 2, static_cast<unsigned>(date.month()));
    put(8, 2, static_cast<unsigned>(date.day()));
    put(11, 2, static_cast<unsigned>(time.hours().count()));
    put(14, 2, static_cast<unsigned>(time.minutes().count()));
    put(17, 2, static_cast<unsigned>(time.seconds().count()));
    return out;
}

} // namespace hv
