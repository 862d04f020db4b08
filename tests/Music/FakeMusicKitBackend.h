/*
 * Lets a test script a music player through public fields and read back what was asked of it in
 * `calls`. Asynchronous operations go through answer(), which logs the call, waits at least one
 * loop turn, stays there while `held` is set and then throws a scripted failure if there is one.
 * State changes come after that wait, so a failed operation leaves the player as it was. Seeking,
 * pausing and queueing act at once and cannot be held or made to fail.
 */
#pragma once

#include "Music/MusicKitBackend.h"

#include <QCoroTask>
#include <QCoroTimer>

#include <QHash>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace hv::test {

//! A music service with an application player, answering on a later loop turn. `hold` keeps the next
//! asynchronous answer back until `release()`; failures are scripted per operation.
class FakeMusicKitBackend final : public MusicKitBackend
{
public:
    MusicAuthorizationStatus currentAuthorizationStatus() const override { return authorization; }
    QCoro::Task<MusicAuthorizationStatus> requestAuthorization() override
    {
        co_await answer(QStringLiteral("requestAuthorization"));
        // A status that is already decided is returned unchanged, so a repeated request cannot
        // turn a denial into a grant.
        if (authorization == MusicAuthorizationStatus::NotDetermined) {
            authorization = grantOnRequest;
        }
        co_return authorization;
    }
    QCoro::Task<bool> canPlayCatalogContent() override
    {
        co_await answer(QStringLiteral("subscription"));
        co_return catalogPlayback;
    }
    std::optional<MusicKitSong> currentSong() const override { return current; }
    MusicKitPlaybackStatus playbackStatus() const override { return status; }
    double playbackTime() const override { return time; }
    void setPlaybackTime(double seconds) override
    {
        calls.append(QStringLiteral("seek %1").arg(seconds));
        time = seconds;
    }
    QCoro::Task<void> play() override
    {
        co_await answer(QStringLiteral("play"));
        status = MusicKitPlaybackStatus::Playing;
    }
    void pause() override
    {
        calls.append(QStringLiteral("pause"));
        status = MusicKitPlaybackStatus::Paused;
        // The status is already Paused when the hook runs, so the hook sees the finished change.
        if (onPause) {
            onPause();
        }
    }
    // Skips log and wait but do not change the current song.
    QCoro::Task<void> skipToNextEntry() override { co_await answer(QStringLiteral("next")); }
    QCoro::Task<void> skipToPreviousEntry() override { co_await answer(QStringLiteral("previous")); }
    QCoro::Task<void> prepareToPlay() override { co_await answer(QStringLiteral("prepare")); }
    void setQueue(MusicKitSong song) override
    {
        calls.append(QStringLiteral("queue ") + song.id);
        current = song;
        // A new queue starts paused at 0, so a position set before this call is lost.
        time = 0;
        status = MusicKitPlaybackStatus::Paused;
    }
    // The id is taken by value because the coroutine still needs it after its first suspension,
    // when a caller's string might be gone.
    QCoro::Task<std::optional<MusicKitSong>> catalogSong(QString id) override
    {
        co_await answer(QStringLiteral("catalog ") + id);
        co_return catalog.contains(id) ? std::optional(catalog.value(id)) : std::nullopt;
    }

    // Waiting calls notice this on their next timer turn, so the event loop must run before they
    // finish.
    void release() { held = false; }

    MusicAuthorizationStatus authorization = MusicAuthorizationStatus::Authorized;
    MusicAuthorizationStatus grantOnRequest = MusicAuthorizationStatus::Authorized;
    bool catalogPlayback = true;
    std::optional<MusicKitSong> current;
    MusicKitPlaybackStatus status = MusicKitPlaybackStatus::Stopped;
    double time = 0;
    QHash<QString, MusicKitSong> catalog;
    //! Operation → the failure it throws ("play" → "The network is down.").
    QHash<QString, QString> failures;
    bool held = false;
    QStringList calls;
    //! Told the moment the player pauses.
    std::function<void()> onPause;

private:
    QCoro::Task<void> answer(QString call)
    {
        calls.append(call);
        QTimer turn;
        turn.setSingleShot(true);
        // The body runs before the flag is tested, so an answer never arrives within the call
        // itself, even when nothing is held. The wait uses a real timer, so moving the virtual
        // clock does not end it.
        do {
            turn.start(0);
            co_await turn;
        } while (held);
        // Only the first word is the key, so a failure for catalog applies to "catalog 9" and
        // "catalog 8" alike.
        const QString key = call.section(u' ', 0, 0);
        if (failures.contains(key)) {
            throw MusicKitFailure(failures.value(key));
        }
    }
};

} // namespace hv::test
