#pragma once

#include "Async/Detach.h"
#include "Async/VirtualClock.h"
#include "CoreModels/MusicRecords.h"
#include "Music/MusicService.h"
#include "Platform/AppStreamVolume.h"
#include "Platform/MprisPlayer.h"
#include "support/TestSupport.h"

#include <QCoroTask>

#include <QDBusConnection>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace hv::test {

//! Spins the loop and moves the virtual clock on in small steps until `done` holds, so that both the bus's real
//! replies and the providers' virtual waits come in; gives up after `limit` of real time, so that a test waiting for
//! what never comes fails rather than hangs. While `holdClock` says a real reply is awaited the clock stands still:
//! how many turns a reply takes depends on the machine's load, and a test that judges positions read from a player
//! must not see that as time passing.
inline bool settleMusicWithin(VirtualClock &clock,
                              const std::function<bool()> &done,
                              std::chrono::milliseconds limit = std::chrono::seconds(10),
                              const std::function<bool()> &holdClock = {})
{
    return runUntil(
        [&] {
            if (done()) {
                return true;
            }
            if (!holdClock || !holdClock()) {
                clock.advance(std::chrono::milliseconds(5));
            }
            return done();
        },
        limit);
}

inline bool
settleMusic(VirtualClock &clock, const std::function<bool()> &done, const std::function<bool()> &holdClock = {})
{
    return settleMusicWithin(clock, done, kNoLimit, holdClock);
}

inline QCoro::Task<void> flagWhenDone(QCoro::Task<void> task, std::shared_ptr<bool> done)
{
    co_await task;
    *done = true;
}

//! Runs a provider operation to its end on the virtual clock.
inline bool driveMusic(VirtualClock &clock, QCoro::Task<void> task, const std::function<bool()> &holdClock = {})
{
    auto done = std::make_shared<bool>(false);
    detach(flagWhenDone(std::move(task), done));
    return settleMusic(
        clock,
        [done] {
            return *done;
        },
        holdClock);
}

//! A music facade with Apple Music selected and running on `backend`, its Spotify provider reaching no player, and
//! its settings in `settingsFile`.
inline std::unique_ptr<MusicService> makeAppleMusicFacade(std::shared_ptr<Clock> clock,
                                                          std::shared_ptr<MusicKitBackend> backend,
                                                          const QString &settingsFile)
{
    using namespace std::chrono_literals;
    MusicService::Platform platform;
    platform.spotify.player =
        std::make_shared<MprisPlayer>(QDBusConnection(QStringLiteral("none")), QStringLiteral("none"), 100ms);
    platform.spotify.clock = std::move(clock);
    platform.spotify.defaults = UserDefaults::atPath(settingsFile);
    platform.musicKit = std::move(backend);
    const QUrl local(QStringLiteral("http://127.0.0.1:8000"));
    auto service = std::make_unique<MusicService>(AppConfig(local, local, QStringLiteral("c"), QUrl()),
                                                  nullptr,
                                                  std::move(platform));
    service->setSelectedProvider(MusicProviderID::AppleMusic);
    return service;
}

//! A listening session led by `leader` that plays "Golden Hour" by Juniper Lane (3:34, the track `trackURI`) from
//! its start, as the room's state carries it; a test sets any other field itself.
inline MusicActivityDTO
playingSession(const SessionID &session, MusicProviderID provider, const UserID &leader, const QString &trackURI)
{
    MusicActivityDTO activity;
    activity.sessionID = session;
    activity.provider = provider;
    activity.startedByUserID = leader;
    activity.startedAt = instantFromUnixSeconds(1);
    activity.playback.trackURI = trackURI;
    activity.playback.trackName = QStringLiteral("Golden Hour");
    activity.playback.artistName = QStringLiteral("Juniper Lane");
    activity.playback.durationMS = 214000;
    activity.playback.isPlaying = true;
    return activity;
}

//! Spotify's sound stream, as a journal of what was asked of it.
class FakeStreamVolume final : public AppStreamVolume
{
public:
    QCoro::Task<std::optional<int>> volumePercent() override
    {
        journal.append(QStringLiteral("read"));
        co_return volume;
    }
    QCoro::Task<bool> setVolumePercent(int percent) override
    {
        journal.append(QStringLiteral("volume %1").arg(percent));
        volume = percent;
        co_return true;
    }
    QCoro::Task<bool> setMuted(bool on) override
    {
        journal.append(on ? QStringLiteral("mute") : QStringLiteral("unmute"));
        muted = on;
        co_return true;
    }

    std::optional<int> volume = 80;
    bool muted = false;
    QStringList journal;
};

} // namespace hv::test
