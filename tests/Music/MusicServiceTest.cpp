// The music facade: the remembered choice, the room's lock, polling hand-over and forwarding.
#include "FakeMusicKitBackend.h"
#include "Music/MusicService.h"
#include "MusicTestSupport.h"
#include "Platform/MprisPlayer.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace hv {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Runs real MusicService objects over a settings file in a temporary directory, a virtual clock
// and a fake Apple Music backend. Each test builds its service with makeService(), changes the
// selection, the room's lock or the number of polling consumers, and reads the result back from
// the facade, its two providers or the settings file. File, clock and backend belong to the
// fixture, so a second service in the same test starts from what was left there before.
class MusicServiceTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(settingsDir.isValid()); }

    // Opens the file by its path on each call, so stored() reads the settings themselves and not
    // what a service says it remembers.
    UserDefaults defaults() const { return UserDefaults::atPath(settingsDir.filePath(u"hovella.conf"_s)); }
    QVariant stored() const { return defaults().value(QString::fromLatin1(MusicService::kProviderKey)); }

    std::unique_ptr<MusicService> makeService()
    {
        MusicService::Platform platform;
        // No bus: the Spotify player never answers, which these tests do not need.
        platform.spotify.player = std::make_shared<MprisPlayer>(QDBusConnection(u"none"_s), u"none"_s, 100ms);
        platform.spotify.clock = clock;
        platform.spotify.defaults = defaults();
        platform.musicKit = backend;
        const AppConfig config(QUrl(u"http://127.0.0.1:8000"_s), QUrl(u"http://127.0.0.1:8000"_s), u"c"_s, QUrl());
        return std::make_unique<MusicService>(config, nullptr, std::move(platform));
    }

    QTemporaryDir settingsDir;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<test::FakeMusicKitBackend> backend = std::make_shared<test::FakeMusicKitBackend>();
};

TEST_F(MusicServiceTest, TheRememberedChoiceIsReadWithoutWritingAndOnlyAppleMusicSelectsIt)
{
    for (const auto &[value, expected] :
         std::vector<std::pair<QVariant, MusicProviderID>>{{QVariant(), MusicProviderID::Spotify},
                                                           {u"music"_s, MusicProviderID::Spotify},
                                                           {u"apple_music"_s, MusicProviderID::AppleMusic}}) {
        // An invalid value stands for a missing key. That row has to come first, because the later
        // rows write the key into the same file and nothing removes it.
        if (value.isValid()) {
            defaults().setValue(QString::fromLatin1(MusicService::kProviderKey), value);
        }
        const auto service = makeService();
        EXPECT_EQ(service->selectedProvider(), expected);
        // For "music" this also shows that falling back to Spotify leaves the unknown value in
        // place and does not replace it with "spotify".
        EXPECT_EQ(stored(), value) << "nothing written at start";
    }
}

TEST_F(MusicServiceTest, SelectingMovesThePollingRegistrationAndIsRemembered)
{
    const auto service = makeService();
    QSignalSpy changes(service.get(), &MusicService::selectedProviderChanged);
    // Choosing the provider that is already selected is no change: no signal, and the key stays
    // absent.
    service->setSelectedProvider(MusicProviderID::Spotify);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(stored().isValid());

    // Two starts make two consumers of the facade but one registration at the provider, so a
    // switch has exactly one registration to move.
    service->startPolling();
    service->startPolling();
    EXPECT_EQ(service->spotify().pollingConsumers(), 1);
    service->setSelectedProvider(MusicProviderID::AppleMusic);
    EXPECT_EQ(stored(), u"apple_music"_s);
    EXPECT_EQ(service->spotify().pollingConsumers(), 0);
    EXPECT_EQ(service->appleMusic().pollingConsumers(), 1);
    EXPECT_TRUE(service->appleMusic().isPolling());

    // The count goes from 2 to 1 here, so polling continues. The second stop ends it, and the
    // third is surplus and must not take the count below zero.
    service->stopPolling();
    EXPECT_TRUE(service->appleMusic().isPolling());
    service->stopPolling();
    service->stopPolling();
    EXPECT_EQ(service->pollingConsumers(), 0);
    EXPECT_EQ(service->appleMusic().pollingConsumers(), 0);
    EXPECT_FALSE(service->appleMusic().isPolling());

    service->setSelectedProvider(MusicProviderID::Spotify);
    EXPECT_EQ(service->appleMusic().pollingConsumers(), 0) << "without consumers no registration moves";
    EXPECT_EQ(service->spotify().pollingConsumers(), 0);
}

TEST_F(MusicServiceTest, ASessionHoldsTheChoiceOnItsProvider)
{
    const auto service = makeService();
    service->startPolling();
    service->setRoomProvider(MusicProviderID::Spotify);
    service->setSelectedProvider(MusicProviderID::AppleMusic);
    EXPECT_EQ(service->selectedProvider(), MusicProviderID::Spotify);
    // The key was absent before, so what gets stored is the provider the room holds, not the
    // refused "apple_music".
    EXPECT_EQ(stored(), u"spotify"_s);
    EXPECT_EQ(service->spotify().pollingConsumers(), 1);
    EXPECT_EQ(service->appleMusic().pollingConsumers(), 0);

    // Locking onto another provider replaces the one held before, and takes the selection, the
    // stored value and the single polling registration with it.
    service->lockRoomProvider(MusicProviderID::AppleMusic);
    EXPECT_EQ(service->roomProvider(), MusicProviderID::AppleMusic);
    EXPECT_EQ(service->selectedProvider(), MusicProviderID::AppleMusic);
    EXPECT_EQ(stored(), u"apple_music"_s);
    EXPECT_EQ(service->appleMusic().pollingConsumers(), 1);
    // Unlocking only lifts the hold; the selection stays on the room's last provider and does not
    // return to an earlier one.
    service->unlockRoomProvider();
    EXPECT_FALSE(service->roomProvider());
    EXPECT_EQ(service->selectedProvider(), MusicProviderID::AppleMusic);
}

TEST_F(MusicServiceTest, ForwardingFollowsTheSelectionWithItsExceptions)
{
    backend->current = MusicKitSong{u"5"_s, u"T"_s, u"A"_s, {}, {}, 100.0, {}};
    const auto service = makeService();
    EXPECT_FALSE(service->syncFingerprint()) << "no bare provider and bar";
    service->setSelectedProvider(MusicProviderID::AppleMusic);
    EXPECT_TRUE(service->isAuthorized());
    ASSERT_TRUE(test::driveMusic(*clock, service->refresh()));
    EXPECT_EQ(service->syncFingerprint(), u"apple_music|5|paused||0"_s);

    MusicActivityDTO activity;
    activity.provider = MusicProviderID::Spotify;
    activity.playback.trackURI = u"9"_s;
    // driveMusic() waits for the whole task, so the journal is judged only after a catalog lookup
    // for track 9 would have been made.
    ASSERT_TRUE(test::driveMusic(*clock, service->synchronize(activity, 0)));
    EXPECT_TRUE(backend->calls.filter(u"catalog"_s).isEmpty()) << "another provider's session";

    // The balance reaches the Spotify provider although Apple Music is selected. Setting a volume
    // under Apple Music still completes, but asks nothing of the backend.
    service->setAudioBalance(CallAudioBalance::MoreVoice);
    EXPECT_EQ(service->spotify().audioBalance(), CallAudioBalance::MoreVoice);
    ASSERT_TRUE(test::driveMusic(*clock, service->setVolume(10)));
    EXPECT_TRUE(backend->calls.filter(u"volume"_s).isEmpty());
}

} // namespace
} // namespace hv
