/*
 * Matches address-book numbers with ranked suggestions and puts contacts and numbers in display
 * order. Numbers are reduced to a short key, the key looks up a rank, and the best rank decides a
 * contact's place, with its name breaking ties. The sorts are stable, so entries that compare
 * equal keep their incoming order. The functions hold no state between calls; name order depends
 * on the locale passed in, label order on the installed translations.
 */
#include "ContactsKit/ContactMatching.h"

#include <QCollator>
#include <QCoreApplication>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>
#include <numeric>

#include <unicode/uchar.h>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kMatchKeyLength = 10;

bool startsWithNumericCodePoint(QStringView cluster)
{
    if (cluster.isEmpty()) {
        return false;
    }
    // Converting to UCS-4 first joins surrogate pairs, so a digit outside the basic plane is
    // tested as one code point. Marks after the first code point do not affect the answer.
    const char32_t first = cluster.toUcs4().value(0);
    return u_getIntPropertyValue(static_cast<UChar32>(first), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

QCollator caseInsensitiveCollator(const QLocale &locale)
{
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

bool isNameSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

QString phoneMatchKey(const QString &number)
{
    // Characters are grapheme clusters: a digit carrying a combining mark stays one character.
    QList<QStringView> kept;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, number);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        const QStringView cluster = QStringView(number).mid(start, end - start);
        if (startsWithNumericCodePoint(cluster)) {
            kept.append(cluster);
        }
        start = end;
    }
    QString key;
    // Starts at the tenth cluster from the end, or at 0 for shorter numbers. "+12 345 678 9012"
    // keeps 12 digits and starts at 2, "0345 678 9012" keeps 11 and starts at 1; both give
    // "3456789012".
    for (qsizetype i = std::max<qsizetype>(0, kept.size() - kMatchKeyLength); i < kept.size(); ++i) {
        key += kept[i];
    }
    return key;
}

InviteSuggestionRank inviteRank(const QStringList &numbers, const InviteRankTable &table, InviteSuggestionRank fallback)
{
    // Stays empty until a number matches, so a matching entry of rank zero is still returned in
    // preference to the fallback.
    std::optional<InviteSuggestionRank> best;
    for (const QString &number : numbers) {
        const auto found = table.constFind(phoneMatchKey(number));
        if (found != table.cend() && (!best || *found > *best)) {
            best = *found;
        }
    }
    return best.value_or(fallback);
}

QList<RawContact> sortedForInvites(QList<RawContact> contacts, const InviteRankTable &table, const QLocale &locale)
{
    struct Ranked
    {
        InviteSuggestionRank rank;
        RawContact contact;
    };
    QList<Ranked> ranked;
    ranked.reserve(contacts.size());
    for (RawContact &contact : contacts) {
        // The rank is taken before the contact is moved from, since the move may leave it without
        // numbers. Storing it also spares the comparator from rebuilding match keys.
        const InviteSuggestionRank rank = inviteRank(contact.numbers, table);
        ranked.append({rank, std::move(contact)});
    }
    const QCollator collator = caseInsensitiveCollator(locale);
    std::stable_sort(ranked.begin(), ranked.end(), [&collator](const Ranked &a, const Ranked &b) {
        if (a.rank != b.rank) {
            return a.rank > b.rank;
        }
        return collator.compare(a.contact.name, b.contact.name) < 0;
    });
    QList<RawContact> out;
    out.reserve(ranked.size());
    for (Ranked &entry : ranked) {
        out.append(std::move(entry.contact));
    }
    return out;
}

QString localizedPhoneLabel(const char *label)
{
    return QCoreApplication::translate("hv::PhoneLabel", label);
}

QList<LabeledPhoneNumber> orderedByPreferredLabel(QList<LabeledPhoneNumber> numbers)
{
    const QStringList preferred{localizedPhoneLabel("mobile").toLower(),
                                localizedPhoneLabel("iPhone").toLower(),
                                localizedPhoneLabel("main").toLower()};
    const auto index = [&preferred](const LabeledPhoneNumber &number) {
        // Positions are 0 to 2 for the preferred labels and the largest value for the rest, which
        // therefore tie at the end. Both sides are translated text in lower case, so a label in
        // another language does not match.
        const qsizetype at = preferred.indexOf(number.label.value_or(QString()).toLower());
        return at < 0 ? std::numeric_limits<qsizetype>::max() : at;
    };
    // Sorting positions rather than the records: GCC 12 reports moves of std::optional<QString> inside
    // std::stable_sort as maybe-uninitialized (a false positive).
    QList<qsizetype> order(numbers.size());
    std::iota(order.begin(), order.end(), 0);
    // Labels home, main, work, mobile compare as max, 2, max, 0, so the order becomes 3, 1, 0, 2:
    // mobile, main, home, work.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return index(numbers[a]) < index(numbers[b]);
    });
    QList<LabeledPhoneNumber> out;
    out.reserve(numbers.size());
    for (qsizetype at : order) {
        out.append(numbers[at]);
    }
    return out;
}

QString contactDisplayName(const QString &givenName, const QString &familyName, const QString &organization)
{
    QStringList parts;
    if (!givenName.isEmpty()) {
        parts.append(givenName);
    }
    if (!familyName.isEmpty()) {
        parts.append(familyName);
    }
    const QString joined = parts.join(u' ');
    // The organisation is used only when both names are empty; a given name of a single space
    // counts as a name and is returned as it is.
    return joined.isEmpty() ? organization : joined;
}

bool isBlankContactName(const QString &name)
{
    // An empty name counts as blank too, because all_of holds when there are no characters to
    // test.
    return std::all_of(name.cbegin(), name.cend(), isNameSpace);
}

QList<RawContact> namedContactsSortedByName(const QList<RawContact> &contacts, const QLocale &locale)
{
    QList<RawContact> named;
    for (const RawContact &contact : contacts) {
        if (!isBlankContactName(contact.name)) {
            named.append(contact);
        }
    }
    const QCollator collator = caseInsensitiveCollator(locale);
    std::stable_sort(named.begin(), named.end(), [&collator](const RawContact &a, const RawContact &b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return named;
}

} // namespace hv
