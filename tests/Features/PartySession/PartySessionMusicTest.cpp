// Shared music on the in-call screen: one listening-session store per live session while the parties store follows
// the channel, the leader's publishing and watchdog, and leaving the session before the hang. Over fake ports, a
// fake channel and a music facade whose Apple Music provider runs on a fake music service, on a virtual clock.
#include "Features/PartySession/FakeSessionPorts.h"
#include "Features/PartySession/PartySessionModel.h"
#include "Music/FakeMusicKitBackend.h"
#include "Music/FakeMusicSignaling.h"
#include "Music/MusicService.h"
#include "Music/MusicTestSupport.h"
#include "Platform/MprisPlayer.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QTemporaryDir>

namespace hv::partysession {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::party;
using test::user;

// The model points to the facade, the signaling and the ports, so it is declared after them and
// also reset first in TearDown. The clock and the backend come before the facade that is built on
// them.
class PartySessionMusicTest : public ::testing::Test
{
protected:
    // The fake player is already playing when the facade connects, so the wait can end on a
    // connected provider with a playback. Only then is the model built, and each test starts with
    // local music and both members in the call.
    void SetUp() override
    {
        ASSERT_TRUE(settingsDir.isValid());
        music = hv::test::makeAppleMusicFacade(clock, backend, settingsDir.filePath(u"hovella.conf"_s));
        backend->current = MusicKitSong{u"7"_s, u"Local"_s, u"Bea"_s, u"Red"_s, u"ISRC7"_s, 200, QUrl()};
        backend->status = MusicKitPlaybackStatus::Playing;
        music->connect();
        ASSERT_TRUE(hv::test::settleMusicWithin(*clock, [&] {
            return music->isConnected() && music->playback().has_value();
        }));
        parties.party = party({u"Me"_s, u"Ada"_s}, {1, 2});
        PartySessionModel::Dependencies deps{.parties = &parties, .call = &call, .viewer = user(1), .clock = clock};
        deps.music = music.get();
        deps.musicSignaling = &signaling;
        deps.joinedListening = joinedListening;
        model = std::make_unique<PartySessionModel>(std::move(deps));
    }
    void TearDown() override { model.reset(); }

    // Asks the model each time, because the store is null while the party is not bound to its
    // channel and is a new object after that.
    MusicActivityStore *store() const { return model->musicSurface()->store(); }

    //! The room's state: a session led by `leader`, or none.
    void roomState(std::optional<UserID> leader)
    {
        // Stays empty when there is no leader, which pushes a room without a session. The track
        // matches the one the local player has, id 7.
        std::optional<MusicActivityDTO> activity;
        if (leader) {
            activity.emplace();
            activity->sessionID = parties.party->liveSession->id;
            activity->provider = MusicProviderID::AppleMusic;
            activity->startedByUserID = *leader;
            activity->startedAt = instantFromUnixSeconds(1);
            activity->playback.trackURI = u"7"_s;
            activity->playback.trackName = u"Local"_s;
            activity->playback.isPlaying = true;
        }
        // Each push carries a higher revision than the one before, so it counts as newer. The wait
        // looks only at whether there is a session, not at who leads it.
        signaling.push(MusicStatePayload{parties.party->id, activity, ++revision, std::nullopt});
        ASSERT_TRUE(hv::test::settleMusicWithin(*clock, [&] {
            return store() && store()->hasActivity() == leader.has_value();
        }));
    }

    QTemporaryDir settingsDir;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<JoinedListening> joinedListening = std::make_shared<JoinedListening>();
    std::shared_ptr<hv::test::FakeMusicKitBackend> backend = std::make_shared<hv::test::FakeMusicKitBackend>();
    std::unique_ptr<MusicService> music;
    hv::test::FakeMusicSignaling signaling;
    test::FakePartiesPort parties{clock};
    test::FakeCallPort call;
    std::unique_ptr<PartySessionModel> model;
    quint64 revision = 0;
};

TEST_F(PartySessionMusicTest, OneStorePerLiveSessionWhileBoundToTheChannel)
{
    ASSERT_NE(store(), nullptr);
    EXPECT_EQ(model->musicSheet()->room(), store());
    EXPECT_EQ(music->pollingConsumers(), 1) << "the screen watches the local player";
    EXPECT_TRUE(model->panels().isMusicOn) << "the provider is connected";
    roomState(user(1));
    ASSERT_TRUE(store()->isLeader());
    // The flag holds for a connected provider or a running session; with the provider gone, only
    // the session keeps it on.
    music->disconnect();
    EXPECT_TRUE(model->panels().isMusicOn) << "a session runs";

    // Losing the binding closes the sheet, drops the store and ends the viewer's session.
    model->openMusicPanel();
    ASSERT_TRUE(model->panels().showMusic);
    parties.realtime = false;
    parties.publish();
    EXPECT_FALSE(model->panels().showMusic);
    EXPECT_EQ(store(), nullptr);
    // The viewer leads the session, so dropping the store must also end it for the room. That call
    // goes out later, hence the wait.
    ASSERT_TRUE(hv::test::settleMusicWithin(*clock, [&] {
        return signaling.calls.contains(u"end"_s);
    }));
    // The dropped store lets go of the room's provider last, once its leader's player has paused.
    ASSERT_TRUE(hv::test::settleMusicWithin(*clock, [&] {
        return !music->roomProvider().has_value();
    }));

    // Getting it back makes a new store.
    parties.realtime = true;
    parties.publish();
    EXPECT_NE(store(), nullptr);

    // The facade counts who watches the player; the screen has to give its place back when it
    // goes, or polling would continue for nobody.
    model.reset();
    EXPECT_EQ(music->pollingConsumers(), 0);
}

TEST_F(PartySessionMusicTest, TheLeaderPublishesNewPlaybackAndArmsTheWatchdogWithoutIt)
{
    roomState(user(1));
    // A new position in the same song is enough for the leader to publish after the refresh; the
    // recorded call carries the track id.
    backend->time = 42;
    ASSERT_TRUE(hv::test::driveMusic(*clock, music->refresh()));
    ASSERT_TRUE(hv::test::settleMusicWithin(*clock, [&] {
        return signaling.calls.contains(u"sync 7"_s);
    }));

    // With no song there is nothing to publish, so the refresh arms the watchdog instead. When the
    // clock has moved 3000 ms with no playback in between, the session is ended.
    backend->current.reset();
    ASSERT_TRUE(hv::test::driveMusic(*clock, music->refresh()));
    EXPECT_EQ(store()->leaderPlayback().watchdogConnectionState(), true);
    clock->advance(3000ms);
    EXPECT_TRUE(hv::test::settleMusicWithin(*clock, [&] {
        return signaling.calls.contains(u"end"_s);
    }));
}

TEST_F(PartySessionMusicTest, TheStripShowsTheMusicUnlessTheChatCoversItAndManagesThroughTheSheet)
{
    ASSERT_NE(model->nowPlaying(), nullptr);
    EXPECT_TRUE(model->panels().showsMusicStrip) << "the local player plays";
    // The chat hides the strip while the music itself goes on, so closing it brings the strip
    // straight back.
    model->setShowChat(true);
    EXPECT_FALSE(model->panels().showsMusicStrip);
    model->setShowChat(false);
    EXPECT_TRUE(model->panels().showsMusicStrip);
    model->nowPlaying()->manage();
    EXPECT_TRUE(model->panels().showMusic);

    backend->current.reset();
    ASSERT_TRUE(hv::test::driveMusic(*clock, music->refresh()));
    EXPECT_FALSE(model->panels().showsMusicStrip) << "nothing plays and the party does not listen together";
    // Ada leads and the local player has no song now, so the title below can come only from the
    // room's activity.
    roomState(user(2));
    EXPECT_TRUE(model->panels().showsMusicStrip) << "the party listens together";
    EXPECT_EQ(model->nowPlaying()->title(), u"Local"_s);
}

TEST_F(PartySessionMusicTest, LeavingTheHangEndsTheSessionFirst)
{
    roomState(user(1));
    model->controls()->leaveParty();
    ASSERT_TRUE(hv::test::settleMusicWithin(*clock, [&] {
        return parties.calls.contains(u"leave"_s);
    }));
    // Checked with no further wait: by the time the leave is recorded, the end must already be
    // there.
    EXPECT_TRUE(signaling.calls.contains(u"end"_s));
}

} // namespace
} // namespace hv::partysession
