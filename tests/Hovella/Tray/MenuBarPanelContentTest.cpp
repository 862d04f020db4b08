/*
 * Checks how the tray panel's content is worked out from plain party values, with no window or
 * services involved. MenuBarPanelContent::make() takes the live and idle lists, the current hang,
 * the viewer and whether contacts access is full, and yields the rows and flags that the tests
 * read back.
 */
#include "Hovella/Tray/MenuBarPanelContent.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

// A negative count leaves liveSession unset, which reads as "quiet". Zero makes a session with
// nobody in it, which reads as "0 people here", so the two cases stay distinct.
PartyDTO party(const QString &name, int participants = -1)
{
    PartyDTO p;
    p.id = PartyID(QUuid::createUuid());
    p.name = name;
    if (participants >= 0) {
        CallSessionDTO session;
        for (int i = 0; i < participants; ++i)
            session.participants.append(ParticipantDTO{UserID(QUuid::createUuid()), u"P"_s, {}, false});
        p.liveSession = session;
    }
    return p;
}

const UserID kViewer(QUuid::createUuid());

TEST(MenuBarPanelContentTest, PresenceCountsTheLiveSession)
{
    EXPECT_EQ(MenuBarPanelContent::presenceText(party(u"a"_s)), u"quiet"_s);
    EXPECT_EQ(MenuBarPanelContent::presenceText(party(u"a"_s, 0)), u"0 people here"_s);
    EXPECT_EQ(MenuBarPanelContent::presenceText(party(u"a"_s, 1)), u"1 person here"_s);
    EXPECT_EQ(MenuBarPanelContent::presenceText(party(u"a"_s, 2)), u"2 people here"_s);
}

TEST(MenuBarPanelContentTest, FiveIdleHangsShowTheFirstThreeAsRecent)
{
    QList<PartyDTO> idle;
    for (const auto &name : {u"one"_s, u"two"_s, u"three"_s, u"four"_s, u"five"_s})
        idle.append(party(name));
    // The recent rows keep the order of the idle list and stop at three, so "four" and "five" are
    // dropped. The final false is the contacts access, and canJoin follows it.
    const auto content = MenuBarPanelContent::make({}, idle, std::nullopt, kViewer, false);
    ASSERT_EQ(content.recent.size(), 3);
    EXPECT_EQ(content.recent[0].title, u"one"_s);
    EXPECT_EQ(content.recent[2].title, u"three"_s);
    EXPECT_FALSE(content.showsEmpty);
    EXPECT_FALSE(content.canJoin);
}

TEST(MenuBarPanelContentTest, TheCurrentHangIsNotListedAgainAndTheEmptyTextStillShows)
{
    const PartyDTO current = party(u"Friday"_s, 2);
    // The current hang is passed twice, in the live list and as the current one. It is left out of
    // the live rows by its id, so nothing remains to list.
    const auto alone = MenuBarPanelContent::make({current}, {}, current, kViewer, true);
    ASSERT_TRUE(alone.current);
    EXPECT_EQ(alone.current->title, u"In Friday"_s);
    EXPECT_EQ(alone.current->presence, u"2 people here"_s);
    EXPECT_TRUE(alone.live.isEmpty());
    EXPECT_TRUE(alone.showsEmpty);

    const PartyDTO other = party(u"Games"_s, 1);
    const auto withOther = MenuBarPanelContent::make({current, other}, {}, current, kViewer, true);
    ASSERT_EQ(withOther.live.size(), 1);
    EXPECT_EQ(withOther.live[0].partyID, other.id);
    EXPECT_EQ(withOther.live[0].presence, u"1 person here"_s);
    EXPECT_FALSE(withOther.showsEmpty);
    EXPECT_TRUE(withOther.canJoin);
}

} // namespace
} // namespace hv
