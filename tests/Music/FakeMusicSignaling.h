/*
 * Stands in for the music part of the signaling connection. Requests are turned into one line of
 * text and passed to respond(), which logs the line, waits, and throws if a failure was set. The
 * scripted reply is read after that wait, so a test can still change it while the request is held.
 * Replies are not copied into the channel: what the store hears as a signal comes from push().
 */
#pragma once

#include "Async/AsyncChannel.h"
#include "Async/NextTurn.h"
#include "Async/OneShot.h"
#include "Networking/Signaling/MusicSignaling.h"

#include <QList>
#include <QStringList>

#include <exception>
#include <memory>

namespace hv::test {

using namespace Qt::StringLiterals;

//! Records every music request as one line and answers on a later turn. `startReply` and `endReply` are what
//! start and end give back; `failNext` fails the next request; `hold` keeps every request in flight until
//! `release`. States and commands reach the store only through `feed`, as the test pushes them.
class FakeMusicSignaling final : public MusicSignaling
{
public:
    QCoro::Task<std::optional<MusicActivityDTO>> startMusicActivity(PartyID,
                                                                    SessionID,
                                                                    MusicProviderID provider,
                                                                    MusicPlaybackDTO playback,
                                                                    std::stop_token token) override
    {
        co_await respond(u"start "_s + caseName(provider) + u' ' + playback.trackURI, token);
        co_return startReply;
    }
    QCoro::Task<std::optional<MusicActivityDTO>>
    syncMusicActivity(PartyID, SessionID, MusicPlaybackDTO playback, std::stop_token token) override
    {
        co_await respond(u"sync "_s + playback.trackURI, token);
        co_return syncReply;
    }
    QCoro::Task<void> sendMusicCommand(PartyID,
                                       SessionID,
                                       MusicCommandAction action,
                                       std::optional<qint64> positionMS,
                                       std::stop_token token) override
    {
        const std::string_view name = json::enumRaw(action);
        // The name is a string view, which need not end in a null character, so its length is
        // passed along.
        QString line = u"command "_s + QString::fromUtf8(name.data(), qsizetype(name.size()));
        // A command without a position logs just the action, while one with 30000 gets " 30000" at
        // the end. This keeps a missing position distinct from 0.
        if (positionMS) {
            line += u' ' + QString::number(*positionMS);
        }
        co_await respond(line, token);
    }
    QCoro::Task<std::optional<MusicActivityDTO>> endMusicActivity(PartyID, SessionID, std::stop_token token) override
    {
        co_await respond(u"end"_s, token);
        co_return endReply;
    }
    AsyncChannel<MusicSignal> musicSignals(PartyID) override
    {
        // Each subscription replaces the channel, so anything pushed earlier stays in the old one.
        // Push after the store has subscribed.
        feed = AsyncChannel<MusicSignal>();
        return feed;
    }
    std::optional<double> musicServerClockOffsetMS() override { return calibratedOffset; }

    void push(MusicStatePayload state) { feed.yield(MusicSignal{std::move(state)}); }
    void push(MusicCommandPayload command) { feed.yield(MusicSignal{std::move(command)}); }

    // Creates a new gate for the requests that follow. Release before holding again, since
    // release() opens just the latest gate.
    void hold() { gate = std::make_shared<OneShot<>>(); }
    void release()
    {
        // The member is emptied before the gate opens, so a request made by code that resumes here
        // is not held again. A release without a hold does nothing.
        if (auto open = std::exchange(gate, nullptr)) {
            open->resolve();
        }
    }

    AsyncChannel<MusicSignal> feed;
    QStringList calls;
    // Used up by the next request, whichever kind it is.
    std::exception_ptr failNext;
    std::optional<MusicActivityDTO> startReply;
    std::optional<MusicActivityDTO> syncReply;
    std::optional<MusicActivityDTO> endReply;
    // Empty means that no clock offset is known.
    std::optional<double> calibratedOffset;

private:
    QCoro::Task<void> respond(QString call, std::stop_token token)
    {
        // Logged before the wait, so a test can see a request that is still being held.
        calls.append(call);
        // Taken when the request starts, so the failure belongs to this request even if others
        // begin while it is held.
        auto failure = std::exchange(failNext, nullptr);
        // The local copy keeps the gate alive while this request waits on it, as release() drops
        // the member's reference. The stop token is passed on only in this branch.
        if (auto waiting = gate) {
            co_await waiting->wait(token);
        } else {
            co_await nextTurn();
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    }

    // Null while requests are not being held.
    std::shared_ptr<OneShot<>> gate;
};

} // namespace hv::test
