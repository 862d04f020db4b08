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
    return icu::Locale(locale.language.toUtf8().constData(), locale.region.toUtf8().constData());
}

QString fromIcu(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

QString regionName(const QString &iso, const icu::Locale &displayLocale)
{
    if (iso.isEmpty()) {
        return iso;
    }
    icu::UnicodeString name;
    icu::Locale("", iso.toUtf8().constData()).getDisplayCountry(displayLocale, name);
    return name.isBogus() || name.isEmpty() ? iso : fromIcu(name);
}

QList<Country> parseTable(const QByteArray &json)
{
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
    for (auto it = codes->begin(); it != codes->end(); ++it) {
        if (!it.value().is_string()) {
            return {};
        }
        entries.append(Country{QString::fromStdString(it.key()), QString::fromStdString(it.value().get<std::string>())});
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
    if (name.isEmpty() || name == u"C" || name == u"POSIX") {
        return {};
    }
    LocaleId locale;
    qsizetype start = 0;
    bool first = true;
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
        if (!value.isEmpty()) {
            return fromName(value);
        }
    }
    return fromName(QLocale::system().name());
}

QString Country::flag() const
{
    QString flag;
    for (const char32_t scalar : iso.toUcs4()) {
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

CountryList::CountryList(QList<Country> entries)
    : m_entries(std::move(entries))
{
}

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
        QString name = regionName(country.iso, icuLocale);
        keyed.append(Keyed{std::move(name), std::move(country)});
    }

    // Secondary strength: letter case is ignored, accents still count, as in the locale's own
    // case-insensitive comparison.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icuLocale, status));
    if (U_SUCCESS(status) && collator) {
        collator->setStrength(icu::Collator::SECONDARY);
        std::stable_sort(keyed.begin(), keyed.end(), [&collator](const Keyed &a, const Keyed &b) {
            UErrorCode compareStatus = U_ZERO_ERROR;
            const auto order = collator->compare(reinterpret_cast<const char16_t *>(a.name.utf16()),
                                                 int32_t(a.name.size()),
                                                 reinterpret_cast<const char16_t *>(b.name.utf16()),
                                                 int32_t(b.name.size()),
                                                 compareStatus);
            return U_SUCCESS(compareStatus) && order == UCOL_LESS;
        });
    } else {
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
            return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
        });
    }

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
    return Country{u"US"_s, u"1"_s};
}

namespace Countries {

const CountryList &shared()
{
    // A function-local static: the first caller loads, concurrent callers wait for it, and the list is read-only after.
    static const CountryList list = CountryList::fromFile(resourcePath.toString(), LocaleId::system());
    return list;
}

} // namespace Countries
} // namespace hv
