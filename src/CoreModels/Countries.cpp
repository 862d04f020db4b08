/*
 * Turns a JSON table of dialling codes into a list sorted for one locale and answers look-ups on
 * it. fromFile reads the bytes, and fromJSON parses them, names each region through ICU and sorts
 * by those names with LocalizedCollator. LocaleId supplies the locale, either parsed from a name
 * or taken from the session. Where ICU has no name or no collator, the region code or Qt's own
 * comparison stands in, so sorting still works. Countries::shared keeps one such list for the
 * whole process.
 */
#include "CoreModels/Countries.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QLocale>

#include <algorithm>
#include <memory>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

icu::Locale toIcu(const LocaleId &locale)
{
    // The toUtf8 temporaries live until the end of this full expression, so both pointers stay
    // valid while the constructor reads them.
    return icu::Locale(locale.language.toUtf8().constData(), locale.region.toUtf8().constData());
}

QString fromIcu(const icu::UnicodeString &text)
{
    // Both types hold UTF-16, so the units are copied as they are. The length is passed because
    // getBuffer does not promise a terminator.
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

QString regionName(const QString &iso, const icu::Locale &displayLocale)
{
    if (iso.isEmpty()) {
        return iso;
    }
    icu::UnicodeString name;
    // A locale with a region but no language is enough to ask for the region's name: "DE" gives
    // "Germany" for English and "Deutschland" for German.
    icu::Locale("", iso.toUtf8().constData()).getDisplayCountry(displayLocale, name);
    return name.isBogus() || name.isEmpty() ? iso : fromIcu(name);
}

QList<Country> parseTable(const QByteArray &json)
{
    // The last argument turns exceptions off, so broken JSON comes back as a discarded value,
    // which the next line tests.
    const auto table = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (table.is_discarded() || !table.is_object()) {
        return {};
    }
    const auto codes = table.find("codes");
    if (codes == table.end() || !codes->is_object()) {
        return {};
    }
    QList<Country> entries;
    entries.reserve(qsizetype(codes->size()));
    // The default nlohmann object is a sorted map, so entries come out in key order whatever their
    // order in the file.
    for (auto it = codes->begin(); it != codes->end(); ++it) {
        // One bad value rejects the whole table: {"US": "1", "DE": 49} gives no entries, not just
        // "US".
        if (!it.value().is_string()) {
            return {};
        }
        entries.append(
            Country{QString::fromStdString(it.key()), QString::fromStdString(it.value().get<std::string>())});
    }
    return entries;
}

} // namespace

LocaleId LocaleId::fromName(QStringView name)
{
    // Drop the encoding and modifier: "de_DE.UTF-8@euro" names the same language and region as "de_DE".
    for (const char16_t stop : {u'.', u'@'}) {
        const qsizetype cut = name.indexOf(QChar(stop));
        if (cut >= 0) {
            name = name.first(cut);
        }
    }
    // Tested after the cuts above, so "C.UTF-8" also counts as "C".
    if (name.isEmpty() || name == u"C" || name == u"POSIX") {
        return {};
    }
    LocaleId locale;
    qsizetype start = 0;
    bool first = true;
    // Splits at "_" or "-". "zh-Hant-TW" gives the language "zh", passes over "Hant" and takes
    // "TW" as the region. A trailing separator, as in "de_", yields one last empty part that
    // matches neither region form.
    while (start <= name.size()) {
        qsizetype end = start;
        while (end < name.size() && name[end] != u'_' && name[end] != u'-') {
            ++end;
        }
        const QStringView part = name.sliced(start, end - start);
        if (first) {
            locale.language = part.toString();
            first = false;
        } else {
            // A region is two letters or three digits; a script such as "Hant" is not one.
            const bool letters = part.size() == 2 && part[0].isLetter() && part[1].isLetter();
            const bool digits = part.size() == 3 && part[0].isDigit() && part[1].isDigit() && part[2].isDigit();
            if (letters || digits) {
                locale.region = part.toString().toUpper();
            }
        }
        start = end + 1;
    }
    return locale;
}

LocaleId LocaleId::system()
{
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        // The first variable that is not empty decides alone, even if it names no region: LC_ALL=C
        // hides LANG=de_DE.
        if (!value.isEmpty()) {
            return fromName(value);
        }
    }
    return fromName(QLocale::system().name());
}

struct LocalizedCollator::Impl
{
    // Null when ICU could not create a collator; compare then uses Qt's case-insensitive order.
    std::unique_ptr<icu::Collator> collator;
};

LocalizedCollator::LocalizedCollator(const LocaleId &locale)
    : m_impl(std::make_unique<Impl>())
{
    UErrorCode status = U_ZERO_ERROR;
    m_impl->collator.reset(icu::Collator::createInstance(toIcu(locale), status));
    // ICU warnings, such as a fall-back to the default collation, do not count as failures, so
    // that collator is kept.
    if (U_FAILURE(status)) {
        m_impl->collator.reset();
    }
    if (m_impl->collator) {
        // Secondary strength: letter case is ignored, accents still count, as in the locale's own
        // case-insensitive comparison.
        m_impl->collator->setStrength(icu::Collator::SECONDARY);
    }
}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares it.
LocalizedCollator::~LocalizedCollator() = default;

int LocalizedCollator::compare(QStringView a, QStringView b) const
{
    if (!m_impl->collator) {
        return a.compare(b, Qt::CaseInsensitive);
    }
    // A fresh status for each call, since ICU functions do nothing when handed one that already
    // holds an error.
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult order = m_impl->collator->compare(reinterpret_cast<const char16_t *>(a.utf16()),
                                                             int32_t(a.size()),
                                                             reinterpret_cast<const char16_t *>(b.utf16()),
                                                             int32_t(b.size()),
                                                             status);
    if (U_FAILURE(status)) {
        return a.compare(b, Qt::CaseInsensitive);
    }
    return order == UCOL_LESS ? -1 : (order == UCOL_GREATER ? 1 : 0);
}

QString Country::flag() const
{
    QString flag;
    for (const char32_t scalar : iso.toUcs4()) {
        // Moves "A" (65) to 127462 and the other letters along with it: "US" is 85 and 83, which
        // become 127482 and 127480.
        const char32_t shifted = scalar + 127462 - 65;
        const bool valid = shifted <= 0x10FFFF && !(shifted >= 0xD800 && shifted <= 0xDFFF);
        if (valid) {
            flag.append(QString::fromUcs4(&shifted, 1));
        }
    }
    return flag;
}

QString Country::localizedName(const LocaleId &locale) const
{
    return regionName(iso, toIcu(locale));
}

// Keeps the entries in the order given; the sorting happens in fromJSON.
CountryList::CountryList(QList<Country> entries)
    : m_entries(std::move(entries))
{ }

CountryList CountryList::fromJSON(const QByteArray &json, const LocaleId &locale)
{
    QList<Country> entries = parseTable(json);
    const icu::Locale icuLocale = toIcu(locale);

    struct Keyed
    {
        QString name;
        Country country;
    };
    QList<Keyed> keyed;
    keyed.reserve(entries.size());
    for (Country &country : entries) {
        // The name is looked up once per entry, before sorting, so that comparisons need no ICU
        // look-up. It must also come before the move below, which empties country.
        QString name = regionName(country.iso, icuLocale);
        keyed.append(Keyed{std::move(name), std::move(country)});
    }

    const LocalizedCollator collator(locale);
    // Stable, so regions whose names compare equal stay in the key order that parseTable produced.
    std::stable_sort(keyed.begin(), keyed.end(), [&collator](const Keyed &a, const Keyed &b) {
        return collator.compare(a.name, b.name) < 0;
    });

    QList<Country> sorted;
    sorted.reserve(keyed.size());
    for (Keyed &entry : keyed) {
        sorted.append(std::move(entry.country));
    }
    return CountryList(std::move(sorted));
}

CountryList CountryList::fromFile(const QString &path, const LocaleId &locale)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return fromJSON(file.readAll(), locale);
}

std::optional<Country> CountryList::country(QStringView code) const
{
    // Only the wanted code is put in upper case: "us" finds "US", but an entry written in lower
    // case in the table is never found.
    const QString wanted = code.toString().toUpper();
    for (const Country &entry : m_entries) {
        if (entry.iso == wanted) {
            return entry;
        }
    }
    return std::nullopt;
}

Country CountryList::deviceDefault(const LocaleId &locale) const
{
    if (locale.hasRegion()) {
        if (auto found = country(locale.region)) {
            return *found;
        }
    }
    if (auto us = country(u"US")) {
        return *us;
    }
    // Reached when the table has no "US" entry, as when it failed to load, so callers still get a
    // usable dialling code.
    return Country{u"US"_s, u"1"_s};
}

namespace Countries {

// The outcome of the first call lasts for the process: a later change of locale does not sort the
// list again, and a load that failed leaves it empty.
const CountryList &shared()
{
    // A function-local static: the first caller loads, concurrent callers wait for it, and the list is read-only after.
    static const CountryList list = CountryList::fromFile(resourcePath.toString(), LocaleId::system());
    return list;
}

} // namespace Countries
} // namespace hv
