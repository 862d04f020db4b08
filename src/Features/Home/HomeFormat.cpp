/*
 * Turns names and points in time into display text, leaving the wording of dates to ICU. The date
 * functions convert the locale and the milliseconds to ICU's types, format, and copy the result
 * into a QString. When ICU reports a failure they fall back to RFC 3339 text, so the caller still
 * gets a readable date.
 */
#include "Features/Home/HomeFormat.h"

#include <QStringList>

#include <cmath>
#include <memory>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

using namespace Qt::StringLiterals;

namespace hv::home {
namespace {

icu::Locale icuLocale(const QLocale &locale)
{
    return icu::Locale::createCanonical(locale.bcp47Name().toUtf8().constData());
}

QString fromIcu(const icu::UnicodeString &text)
{
    // Both sides are UTF-16, so the units are copied as they are. The length is passed because
    // ICU's buffer need not end in a null.
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

UDate toUDate(Instant when)
{
    // UDate is a double counting milliseconds since the Unix epoch.
    return UDate(when.time_since_epoch().count());
}

QString
formatDate(Instant when, icu::DateFormat::EStyle dateStyle, icu::DateFormat::EStyle timeStyle, const QLocale &locale)
{
    // The factory hands over ownership and may return null.
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle, icuLocale(locale)));
    if (!format) {
        return QString::fromStdString(formatRFC3339(when));
    }
    icu::UnicodeString text;
    format->format(toUDate(when), text);
    return fromIcu(text);
}

} // namespace

QString firstName(const QString &name)
{
    // "  Ana Maria" gives "Ana"; a name of spaces alone has no pieces and comes back unchanged.
    const QStringList pieces = name.split(u' ', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? name : pieces.first();
}

QString relativeDatePhrase(Instant when, Instant now, const QLocale &locale)
{
    // Negative for the past and positive for the future; ICU takes the direction from this sign.
    const double seconds = std::chrono::duration<double>(when - now).count();
    const double magnitude = std::abs(seconds);
    struct Step
    {
        double seconds;
        URelativeDateTimeUnit unit;
    };
    // The largest unit of which at least one whole fits.
    static constexpr Step kSteps[] = {{365.0 * 86400, UDAT_REL_UNIT_YEAR},
                                      {30.0 * 86400, UDAT_REL_UNIT_MONTH},
                                      {7.0 * 86400, UDAT_REL_UNIT_WEEK},
                                      {86400, UDAT_REL_UNIT_DAY},
                                      {3600, UDAT_REL_UNIT_HOUR},
                                      {60, UDAT_REL_UNIT_MINUTE},
                                      {1, UDAT_REL_UNIT_SECOND}};
    // Differences under one second match no step and stay with seconds.
    Step chosen = kSteps[std::size(kSteps) - 1];
    // The steps run from largest to smallest, so the first match is the largest unit.
    for (const Step &step : kSteps) {
        if (magnitude >= step.seconds) {
            chosen = step;
            break;
        }
    }
    // Cuts toward zero, so only whole units count: 90 minutes ago is -5400 s, which picks hours,
    // and -1.5 becomes -1.
    const double amount = std::trunc(seconds / chosen.seconds);
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icuLocale(locale),
                                             nullptr,
                                             UDAT_STYLE_LONG,
                                             UDISPCTX_CAPITALIZATION_NONE,
                                             status);
    if (U_FAILURE(status)) {
        return QString::fromStdString(formatRFC3339(when));
    }
    icu::UnicodeString text;
    // A difference of -0.4 s truncates to -0.0, which equals 0 and is replaced by plain 0.0, so
    // its sign does not reach ICU.
    formatter.format(amount == 0 ? 0.0 : amount, chosen.unit, text, status);
    if (U_FAILURE(status)) {
        return QString::fromStdString(formatRFC3339(when));
    }
    return fromIcu(text);
}

QString abbreviatedDateTime(Instant when, const QLocale &locale)
{
    return formatDate(when, icu::DateFormat::kMedium, icu::DateFormat::kShort, locale);
}

QString abbreviatedDate(Instant when, const QLocale &locale)
{
    return formatDate(when, icu::DateFormat::kMedium, icu::DateFormat::kNone, locale);
}

} // namespace hv::home
