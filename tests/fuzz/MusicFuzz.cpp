// Fuzz target: listening together as the server feeds it. One input is a JSON array: an element that reads as a
// music state or a room command goes through the party's music feed to a store whose member joins the room's
// session on a connected player, and the clock moves on a little. Whatever a command's time, the store must come
// back to the event loop (a command that waits for ever, or never waits, shows as a timeout). Each input starts
// with a new store.

#include "Async/Detach.h"
#include "Async/TaskHandle.h"
#include "Async/VirtualClock.h"
#include "FuzzSupport.h"
#include "Music/FakeMusicKitBackend.h"
#include "Music/FakeMusicSignaling.h"
#include "Music/MusicActivityStore.h"
#include "Music/MusicService.h"
#include "Platform/MprisPlayer.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace {

using namespace hv;
using namespace std::chrono_literals;

const SessionID &session()
{
    static const SessionID id(QUuid(QStringLiteral("5b0e8f55-0c3c-4d73-8f0a-1d2c3b4a5e01")));
    return id;
}

struct Listening
{
    Listening()
    {
        MusicService::Platform platform;
        platform.spotify.player =
            std::make_shared<MprisPlayer>(QDBusConnection(QStringLiteral("none")), QStringLiteral("none"), 100ms);
        platform.spotify.clock = clock;
        platform.spotify.defaults = UserDefaults::atPath(folder.filePath(QStringLiteral("hovella.conf")));
        platform.musicKit = backend;
        const QUrl local(QStringLiteral("http://127.0.0.1:8000"));
        music = std::make_unique<MusicService>(AppConfig(local, local, QStringLiteral("c"), QUrl()),
                                               nullptr,
                                               std::move(platform));
        music->setSelectedProvider(MusicProviderID::AppleMusic);
        backend->current = MusicKitSong{QStringLiteral("1"),
                                        QStringLiteral("Song"),
                                        QStringLiteral("Ada"),
                                        QStringLiteral("Blue"),
                                        QStringLiteral("ISRC1"),
                                        200,
                                        QUrl(QStringLiteral("https://art.example.net/1"))};
        backend->status = MusicKitPlaybackStatus::Playing;
        music->connect();
        for (int i = 0; i < 200 && !(music->isConnected() && music->playback()); ++i) {
            settle(5ms);
        }
    }

    void settle(std::chrono::milliseconds step)
    {
        clock->advance(step);
        QCoreApplication::processEvents();
    }

    QTemporaryDir folder;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<test::FakeMusicKitBackend> backend = std::make_shared<test::FakeMusicKitBackend>();
    std::unique_ptr<MusicService> music;
    test::FakeMusicSignaling signaling;
};

Listening &listening()
{
    fuzz::application();
    static Listening *instance = new Listening;
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Listening &l = listening();
    const auto input = fuzz::parsed(data, size);
    if (!input || !input->is_array()) {
        return 0;
    }
    // Each input starts as a fresh launch: no activity joined before it.
    auto store = std::make_unique<MusicActivityStore>(fuzz::party(),
                                                      session(),
                                                      fuzz::viewer(),
                                                      l.signaling,
                                                      *l.music,
                                                      true,
                                                      l.clock,
                                                      std::make_shared<JoinedListening>());
    TaskHandle running;
    running.start([&store](std::stop_token token) {
        return store->run(std::move(token));
    });
    l.settle(0ms);
    for (const json::Json &element : *input) {
        if (auto state = json::decodeValue<MusicStatePayload>(element)) {
            state->partyId = fuzz::party();
            l.signaling.push(std::move(*state));
            l.settle(0ms);
            // The member listens along, so the room's commands reach the player.
            if (store->hasActivity() && !store->isJoined() && !store->busy()) {
                detach(store->join());
            }
        }
        if (auto command = json::decodeValue<MusicCommandPayload>(element)) {
            command->partyID = fuzz::party();
            l.signaling.push(std::move(*command));
        }
        l.settle(0ms);
        l.settle(400ms);
    }
    running.cancel();
    store.reset();
    l.settle(0ms);
    return 0;
}
