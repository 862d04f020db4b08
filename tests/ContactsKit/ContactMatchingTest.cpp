/*
 * Pins the contact matching helpers with small tables of input and expected output. phoneMatchKey
 * gives the key under which ranks are stored, inviteRank picks the greatest rank among a contact's
 * numbers, and sortedForInvites orders contacts by rank, so a change to the key rule can move the
 * other results too. Names have rules of their own for joining, blankness and sorting.
 */
#include "ContactsKit/ContactMatching.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using namespace Qt::StringLiterals;

TEST(ContactMatchingTest, MatchKeyKeepsTheLastTenNumericCharacters)
{
    // Separators are dropped and the last ten numeric characters stay in order: +44 20 7946 0958
    // has twelve, so the leading 44 goes. Shorter numbers are kept whole.
    const struct
    {
        QString number;
        QString key;
    } cases[] = {
        {u"+1 (415) 555-0100"_s, u"4155550100"_s}, // 11 digits with the country code: the 1 goes
        {u"415-555-0100"_s, u"4155550100"_s},
        {u"+44 20 7946 0958"_s, u"2079460958"_s},
        {u"42"_s, u"42"_s},
        {u"no digits"_s, QString()},
        {QString(), QString()},
        {u"٠١٢٣٤٥٦٧٨٩٩"_s, u"١٢٣٤٥٦٧٨٩٩"_s}, // Arabic-Indic digits stay as they are
        {u"12½"_s, u"12½"_s}, // a vulgar fraction is numeric too
        {u"1\u0301 2"_s, u"1\u03012"_s}, // a digit with a combining mark is one character
        {u"五"_s, u"五"_s}, // a numeric ideograph
    };
    for (const auto &c : cases) {
        // QString compares null and empty as equal, so an empty key passes in either form.
        EXPECT_EQ(phoneMatchKey(c.number), c.key) << c.number.toStdString();
    }
}

TEST(ContactMatchingTest, RankOfAContactIsTheGreatestOfItsNumbers)
{
    // Ranks compare by their first field, then the second: {2, 7} beats {2, 5}, and both beat {1,
    // 99}. The numbers are spelled differently from the table's keys, so they must be normalized
    // before the lookup.
    const InviteRankTable table{{u"4155550100"_s, {2, 5}}, {u"4155550101"_s, {2, 7}}, {u"4155550102"_s, {1, 99}}};
    EXPECT_EQ(inviteRank({u"415 555 0100"_s, u"+1 415 555 0101"_s, u"4155550102"_s}, table),
              (InviteSuggestionRank{2, 7}));
    // The third argument is the rank of a contact with no number in the table.
    EXPECT_EQ(inviteRank({u"999"_s}, table, {0, 1}), (InviteSuggestionRank{0, 1}));
    EXPECT_EQ(inviteRank({}, table), InviteSuggestionRank{});
}

TEST(ContactMatchingTest, InviteOrderIsRankThenNameAndStable)
{
    const InviteRankTable table{{u"0000000001"_s, {2, 9}}, {u"0000000002"_s, {3, 0}}};
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // "second" has rank {3, 0} and so precedes "first" with {2, 9}. The others are not in the
    // table and go by name without regard to case, and "Bob" and "bob" tie and keep their input
    // order.
    const QList<RawContact> contacts{
        {u"Bob"_s, {u"5"_s}},
        {u"first"_s, {u"0000000001"_s}},
        {u"alice"_s, {u"6"_s}},
        {u"second"_s, {u"0000000002"_s}},
        {u"bob"_s, {u"7"_s}},
    };
    QStringList names;
    for (const RawContact &c : sortedForInvites(contacts, table, english)) {
        names.append(c.name);
    }
    EXPECT_EQ(names, (QStringList{u"second"_s, u"first"_s, u"alice"_s, u"Bob"_s, u"bob"_s}));
}

TEST(ContactMatchingTest, PreferredLabelsComeFirstAndNothingIsRemoved)
{
    // Mobile, iPhone and main move to the front in that order, and the rest keep their stored
    // order. The number 2 occurs twice and must come out twice.
    const QList<LabeledPhoneNumber> stored{{u"main"_s, u"1"_s},
                                           {std::nullopt, u"2"_s},
                                           {u"other"_s, u"3"_s},
                                           {u"Mobile"_s, u"4"_s},
                                           {std::nullopt, u"2"_s},
                                           {u"iPhone"_s, u"5"_s}};
    QStringList order;
    for (const LabeledPhoneNumber &n : orderedByPreferredLabel(stored)) {
        order.append(n.number);
    }
    EXPECT_EQ(order, (QStringList{u"4"_s, u"5"_s, u"1"_s, u"2"_s, u"3"_s, u"2"_s}));
    EXPECT_EQ((LabeledPhoneNumber{std::nullopt, u"+1"_s}).id(), u"|+1"_s);
    // A missing label is not the same as an empty one. Hashes may collide for unequal values in
    // general, so the hash line below asks for more than equality requires.
    EXPECT_NE((LabeledPhoneNumber{std::nullopt, u"1"_s}), (LabeledPhoneNumber{QString(), u"1"_s}));
    EXPECT_NE(qHash(LabeledPhoneNumber{std::nullopt, u"1"_s}), qHash(LabeledPhoneNumber{QString(), u"1"_s}));
}

TEST(ContactMatchingTest, DisplayNameAndBlankness)
{
    EXPECT_EQ(contactDisplayName(u"Ann"_s, u"Lee"_s, u"Acme"_s), u"Ann Lee"_s);
    EXPECT_EQ(contactDisplayName(QString(), u"Lee"_s, QString()), u"Lee"_s);
    // Emptiness decides here, not blankness: a single space is a name part, so the organization is
    // not used.
    EXPECT_EQ(contactDisplayName(u" "_s, QString(), u"Acme"_s), u" "_s);
    EXPECT_EQ(contactDisplayName(QString(), QString(), u"Acme"_s), u"Acme"_s);
    EXPECT_EQ(contactDisplayName(QString(), QString(), QString()), QString());

    EXPECT_TRUE(isBlankContactName(QString()));
    EXPECT_TRUE(isBlankContactName(u" \t\u00a0\u2003"_s));
    EXPECT_FALSE(isBlankContactName(u"\n"_s)) << "line breaks are not trimmed";
    EXPECT_FALSE(isBlankContactName(u" a "_s));
}

TEST(ContactMatchingTest, NamedContactsSortCaseInsensitivelyInTheLocale)
{
    const QList<RawContact> read{{u"Émile"_s, {u"1"_s}},
                                 {u"bob"_s, {u"2"_s}},
                                 {u"\t"_s, {u"3"_s}},
                                 {u"Alice"_s, {u"4"_s}}};
    const QList<RawContact> sorted = namedContactsSortedByName(read, QLocale(QLocale::English, QLocale::UnitedStates));
    // The name that is only a tab is dropped, leaving three of four. The size is asserted first
    // because the lines below index the list.
    ASSERT_EQ(sorted.size(), 3);
    EXPECT_EQ(sorted[0].name, u"Alice"_s);
    EXPECT_EQ(sorted[1].name, u"bob"_s);
    EXPECT_EQ(sorted[2].name, u"Émile"_s);
}

} // namespace
} // namespace hv
