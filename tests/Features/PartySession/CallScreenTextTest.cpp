/*
 * Checks the texts, counts and thresholds that the call screen takes from small helper functions
 * and value types, without building any view. Most tests feed literal inputs, many of them on
 * either side of a limit, and compare the exact string or flag that comes back. The ring chip
 * tests go further: entries pass through RingChipSelection::select, and the chips it picks are
 * then handed to the label helpers. No state is shared between the tests, so they can run in any
 * order.
 */
#include "Features/PartySession/CallControlsText.h"
#include "Features/PartySession/RingChips.h"
#include "Features/PartySession/RingLightState.h"
#include "Features/PartySession/VideoTileText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace hv::partysession {
namespace {

// Each call draws a new random user id, and entry keys are built from user id and generation. Two
// entries made here therefore have different keys even when the name and generation are equal.
RingEntryDTO ring(const QString &name, const QString &state, qint64 generation = 1)
{
    return RingEntryDTO(UserID(QUuid::createUuid()), name, state, QUuid::createUuid(), generation, Instant());
}

TEST(CallControlsTextTest, ChatLabelAndBadge)
{
    // A negative count reads like zero. The label speaks the full number while the badge stays at
    // one digit, so 25 unread gives "Chat, 25 unread" but a badge of "9". An open chat changes the
    // label and leaves the badge alone.
    const struct
    {
        bool open;
        qint64 unread;
        QString label;
        QString badge;
    } cases[] = {
        {false, 0, u"Chat"_s, {}},
        {false, -2, u"Chat"_s, {}},
        {false, 3, u"Chat, 3 unread"_s, u"3"_s},
        {false, 25, u"Chat, 25 unread"_s, u"9"_s},
        {true, 5, u"Close chat"_s, u"5"_s},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(controls::chatAccessibilityLabel(c.open, c.unread), c.label);
        EXPECT_EQ(controls::unreadBadgeText(c.unread), c.badge);
    }
}

TEST(CallControlsTextTest, TwoRowsBelow380)
{
    EXPECT_FALSE(controls::isCompactLayout(380));
    EXPECT_TRUE(controls::isCompactLayout(379.5));
    EXPECT_TRUE(controls::isCompactLayout(0));
    // Every comparison with NaN is false, so the two checks must be written to fall on different
    // sides: an unknown width counts as compact here, while an unknown height below does not count
    // as dense.
    EXPECT_TRUE(controls::isCompactLayout(std::numeric_limits<double>::quiet_NaN()));
    // On a low stage the controls are small and five of them fit in 268.
    EXPECT_FALSE(controls::isDense(400));
    EXPECT_TRUE(controls::isDense(399.5));
    EXPECT_FALSE(controls::isDense(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(controls::isCompactLayout(268, true));
    EXPECT_TRUE(controls::isCompactLayout(267.5, true));
}

TEST(RingChipsTest, SelectionShowsThreeAvatarsThenACount)
{
    // Five entries ring and three are shown, which leaves 5 - 3 = 2 for the "+2" chip. The two
    // added after the loop do not ring and must not enter that count.
    QList<RingEntryDTO> rings;
    for (const auto &name : {u"Ann"_s, u"Bo"_s, u"Cy"_s, u"Di"_s, u"Ed"_s}) {
        rings.append(ring(name, u"ringing"_s));
    }
    rings.append(ring(u"Fay Wong"_s, u"declined"_s));
    rings.append(ring(u"Gus"_s, u"Ringing"_s)); // not exactly "ringing": a ring-again chip

    const auto selection = RingChipSelection::select(rings, {});
    EXPECT_EQ(selection.ringingShown.size(), 3);
    EXPECT_EQ(selection.moreRinging, 2);
    EXPECT_EQ(moreRingingText(selection.moreRinging), u"+2"_s);
    EXPECT_EQ(moreRingingAccessibilityLabel(2), u"and 2 more ringing"_s);
    ASSERT_EQ(selection.ringAgain.size(), 2);
    // Labels use the first name alone, so "Fay Wong" is spoken as "Fay". The state "declined" has
    // its own wording; Gus's unrecognised "Ringing" falls to "missed it".
    EXPECT_EQ(ringAgainAccessibilityLabel(selection.ringAgain[0]), u"Fay declined — ring again"_s);
    EXPECT_EQ(ringAgainAccessibilityLabel(selection.ringAgain[1]), u"Gus missed it — ring again"_s);
    EXPECT_EQ(ringingAccessibilityLabel(selection.ringingShown[0]), u"Ringing Ann"_s);

    // Three ringing: no count. Settled keys hide their chips; a new generation shows again.
    const auto three = RingChipSelection::select(rings.mid(0, 3), {});
    EXPECT_EQ(three.moreRinging, 0);
    QSet<QString> cleared{ringEntryKey(rings[5])};
    EXPECT_EQ(RingChipSelection::select(rings.mid(5, 1), cleared).isEmpty(), true);
    // The copy keeps the user id, so only the generation differs. Its key ends in ":2" instead of
    // ":1", is not in the cleared set, and the chip comes back.
    RingEntryDTO again = rings[5];
    again.generation = 2;
    EXPECT_EQ(RingChipSelection::select({again}, cleared).ringAgain.size(), 1);
    // Keys come back in list order for the entries that are not ringing, here indexes 5 and 6.
    EXPECT_EQ(settlingKeys(rings), (QStringList{ringEntryKey(rings[5]), ringEntryKey(rings[6])}));
}

TEST(RingChipsTest, EntryKeyAndFirstName)
{
    const RingEntryDTO entry(UserID(QUuid(u"{6F9619FF-8B86-D011-B42D-00CF4FC964FF}"_s)),
                             u"x"_s,
                             u"ringing"_s,
                             QUuid(),
                             7,
                             Instant());
    EXPECT_EQ(ringEntryKey(entry), u"6f9619ff-8b86-d011-b42d-00cf4fc964ff:7"_s);
    // Leading and repeated spaces are skipped, but a name of nothing but spaces is returned as it
    // is, not emptied.
    EXPECT_EQ(ringFirstName(u"  Maya  Lin"_s), u"Maya"_s);
    EXPECT_EQ(ringFirstName(u"   "_s), u"   "_s);
    EXPECT_EQ(ringFirstName(QString()), QString());
}

TEST(RingLightStateTest, DefaultsTemperaturesAndSpokenIntensity)
{
    const RingLightState state;
    EXPECT_FALSE(state.isOn);
    EXPECT_EQ(state.intensity, 0.75);
    EXPECT_EQ(state.temperature, RingLightState::Temperature::Neutral);
    // At the default intensity of 0.75 the glow is 0.9 × 0.75 = 0.675 and the core equals the
    // intensity.
    EXPECT_DOUBLE_EQ(state.glowOpacity(), 0.675);
    EXPECT_DOUBLE_EQ(state.coreOpacity(), 0.75);

    // Percentages are rounded, not cut: 74.5 goes up to 75 and 75.4 goes down to 75.
    const struct
    {
        double intensity;
        QString spoken;
    } cases[] = {{0.75, u"75 percent"_s},
                 {0.745, u"75 percent"_s},
                 {0.754, u"75 percent"_s},
                 {0.3, u"30 percent"_s},
                 {1.0, u"100 percent"_s}};
    for (const auto &c : cases) {
        EXPECT_EQ(RingLightState::intensityAccessibilityValue(c.intensity), c.spoken) << c.intensity;
    }

    EXPECT_EQ(RingLightState::temperatureFromRaw(u"warm"_s), RingLightState::Temperature::Warm);
    EXPECT_EQ(RingLightState::temperatureFromRaw(u"Warm"_s), std::nullopt);
    EXPECT_EQ(RingLightState::label(RingLightState::Temperature::Cool), u"Cool"_s);
    EXPECT_EQ(RingLightState::color(RingLightState::Temperature::Neutral), QColor(Qt::white));
}

TEST(VideoTileTextTest, InitialsAndSpokenText)
{
    // Initials come from the first two words, not the first and last, hence "MA" for three words.
    EXPECT_EQ(tiletext::initials(u"maya ann lin"_s), u"MA"_s);
    EXPECT_EQ(tiletext::initials(u"  leo  "_s), u"L"_s);
    EXPECT_EQ(tiletext::initials(QString()), QString());
    EXPECT_EQ(tiletext::initials(u"   "_s), QString());

    // All four flags are set here, yet "muted" is not spoken. In the next line the third flag
    // alone produces it.
    EXPECT_EQ(tiletext::accessibilityText(u"Maya"_s, true, true, true, true), u"You, video live, speaking"_s);
    EXPECT_EQ(tiletext::accessibilityText(u"Leo"_s, false, false, true, false), u"Leo, muted"_s);
    EXPECT_EQ(tiletext::muteBadgeIdentifier(true, 0), u"party.selfMutedBadge"_s);
    EXPECT_EQ(tiletext::muteBadgeIdentifier(false, 3), u"party.remoteMutedBadge.3"_s);
}

TEST(VideoTileTextTest, BotFaces)
{
    const QString robot = QString::fromUcs4(U"\U0001F916");
    // The robot sign at the end is what marks a bot. A name that is itself a face gets that face;
    // other names are given fixed ones, so a choice seeded anew at each run would fail these
    // lines.
    EXPECT_EQ(tiletext::botFaceName(u"Nina "_s + robot), u"nina"_s);
    EXPECT_EQ(tiletext::botFaceName(u"bob"_s + robot), u"maya"_s);
    EXPECT_EQ(tiletext::botFaceName(u"Robo "_s + robot), u"otis"_s);
    EXPECT_EQ(tiletext::botFaceName(robot), u"ezra"_s);
    EXPECT_EQ(tiletext::botFaceName(u"nina"_s), std::nullopt);
}

} // namespace
} // namespace hv::partysession
