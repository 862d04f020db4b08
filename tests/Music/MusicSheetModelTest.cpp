// The "Listen together" sheet's and the now-playing strip's rules, over a music facade whose Apple Music provider
// runs on a fake music service and a session store fed by a fake channel, on a virtual clock.
#include "FakeMusicKitBackend.h"
#include "FakeMusicSignaling.h"
#include "Features/Music/MusicSheetModel.h"
#include "Features/Music/NowPlayingStripModel.h"
#include "Music/MusicActivityStore.h"
#include "Music/MusicService.h"
#include "MusicTestSupport.h"
#include "Networking/Signaling/SignalingErrors.h"
#include "Platform/MprisPlayer.h"
#include "support/ModelTesting.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace hv {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using music::MusicSheetModel;

// Puts the sheet and strip models on a real facade and a real session store, then checks what they
// show and where their commands go. The local song comes from the fake backend, the room's session
// from states pushed into the fake channel. Tests act first, settle on the virtual clock until a
// condition holds, and judge after that. makeSheet() with a store has to come before session(),
// which waits on that store; connectMusic() needs only the facade from SetUp().
const PartyID kSheetParty(QUuid(u"00000000-0000-0000-0000-0000000000a9"_s));
const SessionID kSheetSession(QUuid(u"00000000-0000-0000-0000-0000000000b9"_s));
// Sheet and store are both built for kMe, so a session led by kMe counts as leading and one led by
// kAda as another's.
const UserID kMe(QUuid(u"00000000-0000-0000-0000-0000000000c8"_s));
const UserID kAda(QUuid(u"00000000-0000-0000-0000-0000000000c9"_s));

class MusicSheetModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // SetUp() and TearDown() are also called by hand between the rows of the state table, so
        // whatever must not leak from row to row has to be reset in one of them.
        ASSERT_TRUE(settingsDir.isValid());
        joinedListening = std::make_shared<JoinedListening>(); // rows of a table start from a new app
        musicService = test::makeAppleMusicFacade(clock, backend, settingsDir.filePath(u"hovella.conf"_s));
        // The backend object outlives a table row, so song and status are set again for each.
        // Track, title and artist differ from those in session(), which lets a test tell the local
        // player from the room.
        backend->current = MusicKitSong{u"7"_s, u"Local song"_s, u"Bea"_s, u"Red"_s, u"ISRC7"_s, 200, QUrl()};
        backend->status = MusicKitPlaybackStatus::Playing;
    }
    void TearDown() override
    {
        // The running task and the sheet both hold the store as a raw pointer, so they go before
        // it. The facade stays until SetUp() replaces it, when nothing refers to the old one any
        // more.
        running.reset();
        sheet.reset();
        store.reset();
    }

    void connectMusic()
    {
        musicService->connect();
        // Waits for a first playback as well as the connection, because callers read the local
        // song straight afterwards.
        ASSERT_TRUE(test::settleMusicWithin(*clock, [&] {
            return musicService->isConnected() && musicService->playback().has_value();
        }));
    }

    void makeSheet(bool member, bool withStore = true)
    {
        MusicSheetModel::Inputs inputs;
        inputs.music = musicService.get();
        inputs.viewer = kMe;
        // Any user but kAda becomes "Someone", so a text with "Ada" in it shows that the leader's
        // own id was looked up.
        inputs.startedByName = [](const UserID &user) {
            return user == kAda ? u"Ada"_s : u"Someone"_s;
        };
        // The balance is kept in the fixture: the sheet reads it through this function and writes
        // it through the next, so a test sees a choice leave the sheet.
        inputs.audioBalance = [this] {
            return balance;
        };
        inputs.setAudioBalance = [this](CallAudioBalance chosen) {
            balance = chosen;
        };
        // Only records the two addresses; nothing is launched.
        inputs.open = [this](const QUrl &primary, const QUrl &fallback) {
            opened = {primary, fallback};
        };
        sheet = std::make_unique<MusicSheetModel>(std::move(inputs));
        // Membership is told twice, here to the sheet and below to the store, and the two must
        // agree.
        sheet->setCanManage(member);
        if (withStore) {
            store = std::make_unique<MusicActivityStore>(kSheetParty,
                                                         kSheetSession,
                                                         kMe,
                                                         signaling,
                                                         *musicService,
                                                         member,
                                                         clock,
                                                         joinedListening);
            running = std::make_unique<TaskHandle>();
            // This lambda is not a coroutine itself: it passes on the task that run() returns, so
            // its capture is needed only for the call. The store must outlive the task.
            running->start([s = store.get()](std::stop_token token) {
                return s->run(std::move(token));
            });
            sheet->setRoom(store.get());
        }
    }

    //! A session led by `leader`, as the room's state says.
    void session(const UserID &leader)
    {
        MusicActivityDTO activity;
        activity.sessionID = kSheetSession;
        activity.provider = MusicProviderID::AppleMusic;
        activity.startedByUserID = leader;
        activity.startedAt = instantFromUnixSeconds(1);
        activity.playback.trackURI = u"9"_s;
        activity.playback.trackName = u"Room song"_s;
        activity.playback.artistName = u"Cyd"_s;
        activity.playback.durationMS = 180000;
        activity.playback.progressMS = 83000;
        activity.playback.isPlaying = true;
        activity.playback.updatedAt = instantFromUnixSeconds(1704067200);
        // The revision is raised before use, so the first push carries 1 and each later one a
        // higher number, across table rows too.
        signaling.push(MusicStatePayload{kSheetParty, activity, ++revision, std::nullopt});
        // Waits for any activity, so it proves arrival only for a store that has none yet. A
        // second call on the same store would return before the new state is in.
        ASSERT_TRUE(test::settleMusicWithin(*clock, [&] {
            return store->hasActivity();
        }));
    }

    QTemporaryDir settingsDir;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<JoinedListening> joinedListening = std::make_shared<JoinedListening>();
    std::shared_ptr<test::FakeMusicKitBackend> backend = std::make_shared<test::FakeMusicKitBackend>();
    std::unique_ptr<MusicService> musicService;
    test::FakeMusicSignaling signaling;
    std::unique_ptr<MusicActivityStore> store;
    std::unique_ptr<TaskHandle> running;
    std::unique_ptr<MusicSheetModel> sheet;
    CallAudioBalance balance = CallAudioBalance::Balanced;
    std::pair<QUrl, QUrl> opened;
    quint64 revision = 0;
};

//! What one row of the sheet's state table shows.
struct SheetRow
{
    const char *name;
    // The connection at the moment of judging. A row with false here may still have been connected
    // for a while to set up its session.
    bool connected;
    std::optional<UserID> leader; // none: no session
    bool joined;
    bool member;
    // Expected.
    bool guestPreview;
    bool pickerEnabled;
    QString hint;
    bool sessionSection;
    bool connectionSection;
    QString rowTitle;
    MusicSheetModel::SessionButton button;
    bool buttonEnabled;
    bool startShown;
    bool transportEnabled;
    bool disconnect;
    // Compared only in rows that show the session section; elsewhere the value is not looked at.
    QString context;
};

// Each row is built in a fixed order: connect, make the sheet, push the session, join it,
// disconnect again if the row asks for that, then compare every part of the sheet.
TEST_F(MusicSheetModelTest, EachRowOfTheStateTable)
{
    using B = MusicSheetModel::SessionButton;
    const QString newSession = u"Selects the provider for a new listening session"_s;
    const QString locked = u"The provider is locked while listening together"_s;
    const QString guest = u"Guests can view shared music without changing providers"_s;
    const QString local = u"Playing on Apple Music"_s;
    const QString shared = u"Shared from Apple Music"_s;
    // One row of the sheet's state table each: the situation, then what shows.
    // clang-format off
    const std::vector<SheetRow> rows{
        {"not connected, no session, member", false, std::nullopt, false, true,
         false, true, newSession, false, true, u""_s, B::None, false, false, false, false, u""_s},
        {"not connected, no session, guest", false, std::nullopt, false, false,
         false, false, guest, false, true, u""_s, B::None, false, false, false, false, u""_s},
        {"connected, no session, member", true, std::nullopt, false, true,
         false, true, newSession, true, false, u""_s, B::None, false, true, true, true, local},
        {"connected, no session, guest", true, std::nullopt, false, false,
         false, false, guest, true, false, u""_s, B::None, false, false, false, false, local},
        {"leading, connected", true, kMe, true, true,
         false, false, locked, true, false, u"You're leading the music"_s, B::Stop, true, false, true, true, shared},
        {"leading, not connected", false, kMe, true, true,
         false, false, locked, true, true, u"You're leading the music"_s, B::Stop, true, false, true, false, shared},
        {"another's session, connected, not joined", true, kAda, false, true,
         false, false, locked, true, false, u"Ada started a session"_s, B::Join, true, false, true, true, shared},
        {"another's session, connected, joined", true, kAda, true, true,
         false, false, locked, true, false, u"Following Ada"_s, B::Leave, true, false, true, true, shared},
        {"another's session, member, not connected", false, kAda, false, true,
         false, false, locked, true, true, u"Ada started a session"_s, B::Join, false, false, true, false, shared},
        {"session, guest, not connected", false, kAda, false, false,
         true, false, guest, false, true, u""_s, B::None, false, false, false, false, u""_s},
        {"session, guest, connected", true, kAda, false, false,
         false, false, guest, true, false, u"Ada started a session"_s, B::None, false, false, false, false, shared},
    };
    // clang-format on
    for (const SheetRow &row : rows) {
        SCOPED_TRACE(row.name);
        // The first pass tears down what the framework's own SetUp() made; later passes clear the
        // row before.
        TearDown();
        SetUp();
        // A joined row connects even when it is to end up disconnected. "leading, not connected"
        // connects here, gets its session, and loses the connection further down.
        if (row.connected || row.joined) {
            connectMusic();
        }
        makeSheet(row.member);
        if (row.leader) {
            session(*row.leader);
            // The leader takes part by leading, so join() is called only for a session of somebody
            // else.
            if (row.joined && *row.leader != kMe) {
                ASSERT_TRUE(test::driveMusic(*clock, store->join()));
                ASSERT_TRUE(store->isJoined());
            }
        }
        // Comes after the session is in place. Rows that never connected, such as "another's
        // session, member, not connected", skip it.
        if (!row.connected && musicService->isConnected()) {
            musicService->disconnect();
        }
        const MusicSheetModel &s = *sheet;
        EXPECT_EQ(s.guestPreview().shows, row.guestPreview);
        EXPECT_EQ(s.picker().enabled, row.pickerEnabled);
        // Compared as std::string, which the test framework prints as readable text when a row
        // fails.
        EXPECT_EQ(s.picker().hint.toStdString(), row.hint.toStdString());
        EXPECT_EQ(s.session().shows, row.sessionSection);
        EXPECT_EQ(s.connection().shows, row.connectionSection);
        EXPECT_EQ(s.session().rowTitle.toStdString(), row.rowTitle.toStdString());
        EXPECT_EQ(s.session().button, row.button);
        EXPECT_EQ(s.session().buttonEnabled, row.buttonEnabled);
        EXPECT_EQ(s.session().showsStart, row.startShown);
        EXPECT_FALSE(s.session().startEnabled) << "a session is never started with Apple Music";
        EXPECT_EQ(s.nowPlaying().controlsEnabled, row.transportEnabled);
        EXPECT_EQ(s.actions().showsDisconnect, row.disconnect);
        EXPECT_FALSE(s.actions().showsOpenProvider) << "Apple Music has no application here";
        EXPECT_FALSE(s.actions().showsVolume) << "Apple Music reports no volume";
        if (row.sessionSection) {
            EXPECT_EQ(s.nowPlaying().context.toStdString(), row.context.toStdString());
        }
        if (row.guestPreview) {
            EXPECT_EQ(s.guestPreview().heading, u"Ada is listening"_s);
            EXPECT_EQ(s.nowPlaying().trackName, u"Room song"_s) << "the preview reads the room, not the local player";
        }
        if (row.connectionSection) {
            EXPECT_EQ(s.connection().showsConnectButton, row.member);
            // The note needs both a guest and a session: the disconnected guest sees it while Ada
            // leads, but not in the row without a session.
            EXPECT_EQ(s.connection().showsGuestNote, !row.member && row.leader.has_value());
            EXPECT_EQ(s.connection().connectTitle, u"Connect Apple Music"_s);
        }
    }
}

TEST_F(MusicSheetModelTest, ControlsGoToTheRoomDuringASessionAndToThePlayerWithout)
{
    connectMusic();
    makeSheet(true);
    // Showing the sheet registers one polling consumer at the facade, and disappeared() has to
    // give it back, as the end of this test checks.
    sheet->appeared();
    EXPECT_EQ(musicService->pollingConsumers(), 1);
    EXPECT_EQ(sheet->sliders()->volume(), 50) << "no volume reported";
    EXPECT_EQ(sheet->sliders()->volumeText(), u"50%"_s);
    // The fraction is cut off, not rounded: 37.8 reads "37%", not "38%".
    sheet->sliders()->dragVolume(37.8);
    EXPECT_EQ(sheet->sliders()->volumeText(), u"37%"_s) << "the label beside the slider shows whole percent";

    // Drops what connecting may have left in the journal, so that the wait below can be met only
    // by next().
    backend->calls.clear();
    sheet->next();
    // Waiting for busy() to clear as well means the local command is over before the session
    // arrives and commands change their target.
    ASSERT_TRUE(test::settleMusicWithin(*clock, [&] {
        return backend->calls.contains(u"next"_s) && !musicService->busy();
    }));
    EXPECT_TRUE(signaling.calls.isEmpty());

    session(kAda);
    EXPECT_EQ(sheet->sliders()->position(), 83000) << "the session's position";
    sheet->sliders()->beginSeek();
    sheet->sliders()->dragSeek(12000);
    EXPECT_TRUE(signaling.calls.isEmpty()) << "nothing is sent while dragging";
    // Only the release sends a command, with the value given here and not the dragged 12000.
    // 83456.7 is cut to whole milliseconds, 83456.
    sheet->sliders()->endSeek(83456.7);
    ASSERT_TRUE(test::settleMusicWithin(*clock, [&] {
        return !signaling.calls.isEmpty();
    }));
    EXPECT_EQ(signaling.calls, QStringList{u"command seek 83456"_s});

    sheet->disappeared();
    EXPECT_EQ(musicService->pollingConsumers(), 0);
}

TEST_F(MusicSheetModelTest, DisconnectAsLeaderEndsTheSessionFirst)
{
    connectMusic();
    makeSheet(true);
    session(kMe);
    // Makes the first attempt to end the session fail. runDisconnect() still runs to its end, but
    // stops short of disconnecting the provider.
    signaling.failNext = std::make_exception_ptr(SignalingFailure::server(u"Try again."_s));
    ASSERT_TRUE(test::driveMusic(*clock, sheet->runDisconnect()));
    EXPECT_EQ(signaling.calls, QStringList{u"end"_s});
    EXPECT_TRUE(musicService->isConnected()) << "a session that could not end keeps its provider";

    // The failure was spent on the first attempt, so this one ends the session and then goes on to
    // disconnect.
    ASSERT_TRUE(test::driveMusic(*clock, sheet->runDisconnect()));
    EXPECT_FALSE(store->hasActivity());
    EXPECT_FALSE(musicService->isConnected());
}

TEST_F(MusicSheetModelTest, TextsAndTheAudioBalance)
{
    struct TimeCase
    {
        qint64 ms;
        const char *text;
    };
    // Seconds are cut, not rounded, so 59999 gives "0:59", and minutes run past an hour, so
    // 3600000 gives "60:00". Negative times show as zero; -5000 is the telling case, since -5
    // would come to zero whole seconds anyway.
    for (const TimeCase &c : {TimeCase{0, "0:00"},
                              TimeCase{59999, "0:59"},
                              TimeCase{60000, "1:00"},
                              TimeCase{3600000, "60:00"},
                              TimeCase{-5, "0:00"},
                              TimeCase{-5000, "0:00"}}) {
        EXPECT_EQ(music::formatPlaybackTime(c.ms).toStdString(), c.text) << c.ms;
    }

    // Built without a store and without connecting: the sheet has no room, and only the balance
    // and the connection texts are of interest.
    makeSheet(true, false);
    EXPECT_EQ(sheet->balanceAndErrors().balanceTitle, u"Balanced"_s);
    sheet->balance()->choose(u"moreVoice"_s);
    EXPECT_EQ(balance, CallAudioBalance::MoreVoice);
    EXPECT_EQ(callAudioBalanceText(sheet->balance()->balance()), u"moreVoice"_s);
    // The choices are a keyed list with the chosen one marked; a new balance tells only its own part.
    hv::test::checkModel(sheet->balance()->choices());
    // The spies start after the first choice, so they count only the signals of the second.
    QSignalSpy balanceChanges(sheet.get(), &MusicSheetModel::balanceAndErrorsChanged);
    QSignalSpy sessionChanges(sheet.get(), &MusicSheetModel::sessionChanged);
    QSignalSpy playingChanges(sheet.get(), &MusicSheetModel::nowPlayingChanged);
    sheet->balance()->choose(u"moreMusic"_s);
    EXPECT_EQ(balanceChanges.count(), 1);
    EXPECT_EQ(sessionChanges.count(), 0);
    EXPECT_EQ(playingChanges.count(), 0);
    ASSERT_EQ(sheet->balance()->choices()->count(), 3);
    for (int row = 0; row < 3; ++row) {
        // Compares the mark with the key on every row, so the old choice must have lost its mark
        // as well as the new one gained it.
        EXPECT_EQ(sheet->balance()->choices()->value(row, u"chosen"_s).toBool(),
                  sheet->balance()->choices()->keyAt(row) == u"moreMusic"_s)
            << row;
    }
    EXPECT_EQ(sheet->balance()->choices()->value(0, u"label"_s).toString(), u"More music"_s);
    sheet->balance()->choose(u"moreVoice"_s);
    EXPECT_EQ(sheet->nowPlaying().emptyStateMessage, QString()) << "no session section while disconnected";
    EXPECT_EQ(sheet->connection().heading, u"Start music in Apple Music"_s) << "authorized but not connected";

    // Changed on the facade, not through the sheet, whose texts must follow all the same.
    musicService->setSelectedProvider(MusicProviderID::Spotify);
    EXPECT_EQ(sheet->connection().heading, u"Control Spotify"_s);
    EXPECT_EQ(sheet->connection().connectTitle, u"Connect Spotify"_s);
    sheet->provider()->open();
    EXPECT_EQ(opened.first, QUrl(u"spotify://"_s));
    EXPECT_EQ(opened.second, QUrl(u"https://open.spotify.com"_s));
}

TEST_F(MusicSheetModelTest, TheStripShowsTheRoomOrTheLocalPlayer)
{
    // The strip is given the store as a raw pointer further down. Being local to the test, it is
    // gone before TearDown() frees that store.
    music::NowPlayingStripModel strip(*musicService);
    // Without a playback the title falls back to the provider's name and the subtitle to a prompt.
    EXPECT_EQ(strip.title(), u"Apple Music"_s);
    EXPECT_EQ(strip.subtitle(), u"Choose music in Apple Music"_s);
    EXPECT_FALSE(strip.controlsEnabled());

    connectMusic();
    EXPECT_EQ(strip.title(), u"Local song"_s);
    EXPECT_TRUE(strip.isPlaying());
    EXPECT_EQ(strip.playPauseLabel(), u"Pause shared music"_s);
    EXPECT_TRUE(strip.controlsEnabled());
    // This flag stays false for the rest of the test, which matters once a room is set.
    strip.setCanManage(false);
    EXPECT_FALSE(strip.controlsEnabled()) << "a guest only looks at the local player";

    makeSheet(true);
    strip.setRoom(store.get());
    session(kAda);
    EXPECT_EQ(strip.title(), u"Room song"_s);
    EXPECT_EQ(strip.subtitle(), u"Cyd"_s);
    // The strip's own flag is still false, yet the controls work: with a session the store
    // decides, and it was made for a member. The flag governs the local player only.
    EXPECT_TRUE(strip.controlsEnabled()) << "the store may take part";
    strip.next();
    ASSERT_TRUE(test::settleMusicWithin(*clock, [&] {
        return !signaling.calls.isEmpty();
    }));
    // The command went to the room, as in the sheet, although the local player is connected too.
    EXPECT_EQ(signaling.calls, QStringList{u"command next"_s});
}

} // namespace
} // namespace hv
