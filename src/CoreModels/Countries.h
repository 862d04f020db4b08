#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>

namespace hv {

//! A locale as the system names it (language and an optional region), kept apart from QLocale because QLocale always
//! fills in a likely region and so cannot say "no region".
struct LocaleId
{
    QString language;
    QString region; //!< empty when the locale has none

    bool hasRegion() const { return !region.isEmpty(); }

    //! Parses "de_DE", "de-DE", "de_DE.UTF-8@euro", "es_419", "en"; "C" and "POSIX" have neither part.
    static LocaleId fromName(QStringView name);
    //! The locale of the user's session: LC_ALL, then LC_MESSAGES, then LANG, then Qt's system locale.
    static LocaleId system();

    bool operator==(const LocaleId &) const = default;
};

//! Compares texts the way the locale orders them, ignoring letter case but not accents. One instance must not be
//! used from two threads at once.
class LocalizedCollator
{
public:
    explicit LocalizedCollator(const LocaleId &locale);
    ~LocalizedCollator();
    LocalizedCollator(const LocalizedCollator &) = delete;
    LocalizedCollator &operator=(const LocalizedCollator &) = delete;

    //! Negative, zero or positive as `a` sorts before, with or after `b`.
    int compare(QStringView a, QStringView b) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

//! One entry of the dialling-code table.
struct Country
{
    QString iso; //!< ISO 3166-1 region code as written in the table, e.g. "US"
    QString dialCode; //!< digits without "+", e.g. "1"

    const QString &id() const { return iso; }

    //! The regional-indicator text for the code; "US" gives the flag of the United States. No letter check is made.
    QString flag() const;
    //! The region's name in the locale, or the code itself when the locale has none.
    QString localizedName(const LocaleId &locale) const;

    bool operator==(const Country &) const = default;
};

inline size_t qHash(const Country &country, size_t seed = 0)
{
    return qHashMulti(seed, country.iso, country.dialCode);
}

//! The dialling-code table sorted by region name, with its look-ups. Countries::all() is the shipped one.
class CountryList
{
public:
    CountryList() = default;
    explicit CountryList(QList<Country> entries);

    //! Reads a table of the form {"codes": {"US": "1", …}} and sorts it by the region names in `locale`, compared
    //! case-insensitively by that locale's collation. Anything malformed gives an empty list, never a partial one.
    static CountryList fromJSON(const QByteArray &json, const LocaleId &locale);
    //! As fromJSON; a file that is missing or unreadable gives an empty list.
    static CountryList fromFile(const QString &path, const LocaleId &locale);

    const QList<Country> &all() const { return m_entries; }

    //! The first entry whose code equals `code` in upper case.
    std::optional<Country> country(QStringView code) const;
    //! The entry of the locale's region, else the "US" entry, else the built-in United States entry; never nothing.
    Country deviceDefault(const LocaleId &locale) const;

private:
    QList<Country> m_entries;
};

namespace Countries {

//! Where the shipped table lives among the records' resources.
inline constexpr QStringView resourcePath = u":/Hovella_CoreModels/dialcodes.json";

//! The shipped table, loaded and sorted in the session's locale on first use, once per process, safe from any thread.
const CountryList &shared();

inline const QList<Country> &all()
{
    return shared().all();
}
inline std::optional<Country> country(QStringView code)
{
    return shared().country(code);
}
inline Country deviceDefault(const LocaleId &locale)
{
    return shared().deviceDefault(locale);
}

} // namespace Countries
} // namespace hv
