/*
 * Gives parseVCards literal card texts and compares the fields it reads with the expected ones,
 * along with the number of cards it rejects. Versions 3.0 and 4.0 are covered together, 2.1 has
 * its own test for its older encoding, and a table of damaged inputs checks that one bad card
 * doesn't cost the good ones after it.
 */
#include "ContactsKit/VCardParser.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace hv {
namespace {

using namespace Qt::StringLiterals;

// Parses from a buffer of exactly the input's size (no terminating NUL), so a sanitizer build catches any read
// past the end.
VCardParseResult parseExact(const QByteArray &text)
{
    // The copy is gone when the function returns, so the result has to own its text and may not
    // point into the input.
    const std::vector<char> exact(text.cbegin(), text.cend());
    return parseVCards(QByteArrayView(exact.data(), qsizetype(exact.size())));
}

TEST(VCardParserTest, ReadsThreeAndFourWithFoldingEscapesGroupsAndSeveralNumbers)
{
    // A line starting with a space or tab continues the one before, and that single character is
    // removed, not kept as a blank: "Ann" and "e Marie" become "Anne Marie", and "+1 415" and "555
    // 0100" become "+1 415555 0100". The second card uses bare line feeds and lower-case names,
    // which must read the same.
    const QByteArray text = "BEGIN:VCARD\r\n"
                            "VERSION:3.0\r\n"
                            "UID:abc-1\r\n"
                            "N:O'Neil\\, Jr;Ann\r\n"
                            " e Marie;;;\r\n"
                            "FN:Anne Marie O'Neil\r\n"
                            "ORG:Acme\\; Sons;Sales\r\n"
                            "TEL;TYPE=CELL,VOICE:+1 415\r\n"
                            "\t555 0100\r\n"
                            "TEL;type=home:(415) 555-0101\r\n"
                            "item1.TEL:+1 415 555 0102\r\n"
                            "item1.X-ABLabel:Grandma's\r\n"
                            "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQ==\r\n"
                            "END:VCARD\r\n"
                            "begin:vcard\n"
                            "version:4.0\n"
                            "fn:Zoë\n"
                            "kind:individual\n"
                            "tel;value=uri;type=\"cell,text\":tel:+33-6-12-34-56-78\n"
                            "end:vcard\n";
    const VCardParseResult result = parseExact(text);
    EXPECT_EQ(result.badCards, 0);
    ASSERT_EQ(result.cards.size(), 2);

    const VCard &ann = result.cards[0];
    EXPECT_EQ(ann.uid, u"abc-1"_s);
    // An escaped comma or semicolon is part of the text; only a bare semicolon separates the
    // parts. The organization keeps just its first part, so Sales is dropped.
    EXPECT_EQ(ann.familyName, u"O'Neil, Jr"_s);
    EXPECT_EQ(ann.givenName, u"Anne Marie"_s);
    EXPECT_EQ(ann.organization, u"Acme; Sons"_s);
    ASSERT_EQ(ann.telephones.size(), 3);
    EXPECT_EQ(ann.telephones[0], (VCardTelephone{u"+1 415555 0100"_s, {u"CELL"_s, u"VOICE"_s}, QString()}));
    // Type and group names are stored in upper case whatever the input used, so lookups need only
    // one spelling.
    EXPECT_EQ(ann.telephones[1], (VCardTelephone{u"(415) 555-0101"_s, {u"HOME"_s}, QString()}));
    EXPECT_EQ(ann.telephones[2], (VCardTelephone{u"+1 415 555 0102"_s, {}, u"ITEM1"_s}));
    // The group ties the label to its number: both lines start with item1, and the telephone
    // stores ITEM1 as the key into this table.
    EXPECT_EQ(ann.groupLabels.value(u"ITEM1"_s), u"Grandma's"_s);

    const VCard &zoe = result.cards[1];
    EXPECT_EQ(zoe.formattedName, u"Zoë"_s);
    EXPECT_FALSE(zoe.isOrganization);
    ASSERT_EQ(zoe.telephones.size(), 1);
    // The tel: prefix is removed from the URI but the hyphens stay. The quoted type list is still
    // split at its comma.
    EXPECT_EQ(zoe.telephones[0].number, u"+33-6-12-34-56-78"_s);
    EXPECT_EQ(zoe.telephones[0].types, (QStringList{u"CELL"_s, u"TEXT"_s}));
}

TEST(VCardParserTest, ReadsTwoOneQuotedPrintableWithSoftBreaksAndCharsets)
{
    // The = at the end of the N line is a soft break, so the next line joins it although it has no
    // leading space. The charset decides how bytes become letters: =C3=A9 is one é in UTF-8, while
    // =E9 alone is é in ISO-8859-1. Encoding and telephone types may also stand as bare words
    // without a parameter name.
    const QByteArray text = "BEGIN:VCARD\r\n"
                            "VERSION:2.1\r\n"
                            "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:D=C3=BCrr;Ren=\r\n"
                            "=C3=A9;;;\r\n"
                            "FN;CHARSET=ISO-8859-1;QUOTED-PRINTABLE:Ren=E9 D=FCrr\r\n"
                            "TEL;CELL;VOICE:+49 171 1234567\r\n"
                            "TEL;WORK:+49 30 1234567\r\n"
                            "END:VCARD\r\n";
    const VCardParseResult result = parseExact(text);
    ASSERT_EQ(result.cards.size(), 1);
    EXPECT_EQ(result.cards[0].familyName, u"Dürr"_s);
    EXPECT_EQ(result.cards[0].givenName, u"René"_s);
    EXPECT_EQ(result.cards[0].formattedName, u"René Dürr"_s);
    ASSERT_EQ(result.cards[0].telephones.size(), 2);
    EXPECT_EQ(result.cards[0].telephones[0].types, (QStringList{u"CELL"_s, u"VOICE"_s}));
    EXPECT_EQ(result.cards[0].telephones[1].types, QStringList{u"WORK"_s});
}

TEST(VCardParserTest, MalformedInputIsSkippedAndCounted)
{
    const QByteArray good = "BEGIN:VCARD\nN:Lee;Ann\nTEL:+14155550100\nEND:VCARD\n";
    QByteArray binaryBlob(4096, '\0');
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (char &c : binaryBlob) {
        c = char(random());
    }
    const QByteArray tenMegabytes(10 * 1024 * 1024, 'A');
    // Each of the 200,000 folds adds one digit to the first 1, which makes the 200,001 characters
    // checked at the end.
    QByteArray deeplyFolded = "BEGIN:VCARD\nN:Lee;Ann\nTEL:1";
    for (int i = 0; i < 200000; ++i) {
        deeplyFolded += "\n 2";
    }
    deeplyFolded += "\nEND:VCARD\n";

    // Only a card that was begun can count as bad; noise outside cards and a stray END are
    // ignored. A card is bad if it never ends, if another BEGIN comes first, or if one of its
    // lines can't be read, and then the whole card is dropped. In the soft-break case "a="
    // swallows the END line, so the card never closes: no cards, one bad.
    const struct
    {
        const char *name;
        QByteArray text;
        qsizetype cards;
        qsizetype bad;
    } cases[] = {
        {"empty", QByteArray(), 0, 0},
        {"truncated", "BEGIN:VCARD\nVERSION:3.0\nN:Lee;Ann\nTEL:+1415", 0, 1},
        {"truncated in a fold", "BEGIN:VCARD\nN:Lee;\n Ann\n ", 0, 1},
        {"begin without end, then a card", "BEGIN:VCARD\nN:Lost;One\n" + good, 1, 1},
        {"binary inside a card",
         "BEGIN:VCARD\nN:\x01\x02" + QByteArray(1, '\0') + "\x03\nTEL:1\nEND:VCARD\n" + good,
         1,
         1},
        {"binary blob", binaryBlob, 0, 0},
        {"binary blob, then a card", binaryBlob + "\n" + good, 1, 0},
        {"line without a colon", "BEGIN:VCARD\nN:Lee;Ann\ngarbage line\nTEL:1\nEND:VCARD\n" + good, 1, 1},
        {"empty property name", "BEGIN:VCARD\n:value\nEND:VCARD\n", 0, 1},
        {"unterminated quote", "BEGIN:VCARD\nTEL;TYPE=\"cell:+1\nEND:VCARD\n", 0, 1},
        {"ten megabytes without a line break", tenMegabytes, 0, 0},
        {"ten megabyte value", "BEGIN:VCARD\nNOTE:" + tenMegabytes + "\nTEL:1\nEND:VCARD\n", 1, 0},
        {"quoted-printable cut off", "BEGIN:VCARD\nN;ENCODING=QUOTED-PRINTABLE:=4", 0, 1},
        {"quoted-printable soft break swallowing the end", "BEGIN:VCARD\nN;QUOTED-PRINTABLE:a=\nEND:VCARD\n", 0, 1},
        {"end without begin", "END:VCARD\n" + good, 1, 0},
        {"deeply folded", deeplyFolded, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const VCardParseResult result = parseExact(c.text);
        EXPECT_EQ(result.cards.size(), c.cards);
        EXPECT_EQ(result.badCards, c.bad);
    }
    // The table checks only counts, so the folded card is parsed again to show that none of its
    // digits were lost.
    const VCardParseResult folded = parseExact(deeplyFolded);
    ASSERT_EQ(folded.cards.size(), 1);
    EXPECT_EQ(folded.cards[0].telephones[0].number.size(), 200001);
}

} // namespace
} // namespace hv
