#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "CoreModels/Identifier.h"
#include "CoreModels/MusicRecords.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

namespace hv {

class MusicService;
class MusicSignaling;

//! What the leader's player shares with the room: its playback, published one request at a time with the newest
//! next, and the watchdog that ends the session when the player has had nothing to share for a grace (a short one
//! while the provider is connected, a long one while it is not). The store says who leads and owns the session;
//! main thread only, like every task it starts.
class MusicLeaderPlayback final : public QObject
{
    Q_OBJECT

public:
    struct Dependencies
    {
        PartyID party;
        SessionID session;
        MusicSignaling &signaling;
        MusicService &music;
        Clock &clock;
        //! Stopped when the store goes, so that requests in flight stop touching it.
        std::stop_token lifetime;
        //! Whether the viewer started the session.
        std::function<bool()> leads;
        //! No session, or the selected provider is the session's.
        std::function<bool()> providerMatchesRoom;
        std::function<bool()> hasActivity;
        //! Takes the session as the server answered a publish.
        std::function<void(const MusicActivityDTO &)> accept;
        //! Sets the session's sentence for the user.
        std::function<void(std::optional<QString>)> setError;
        //! Ends the session, as the leader's End does.
        std::function<QCoro::Task<void>()> end;
    };

    explicit MusicLeaderPlayback(Dependencies dependencies, QObject *parent = nullptr);
    ~MusicLeaderPlayback() override;

    bool isPublishing() const { return m_publishing; }
    const std::optional<MusicPlaybackDTO> &pendingPlayback() const { return m_pendingPlayback; }
    //! Whether the watchdog is armed, and for which connection state.
    std::optional<bool> watchdogConnectionState() const { return m_watchdogConnectionState; }

    //! Sends the leader's playback to the room; one request in flight, the newest playback next.
    QCoro::Task<void> publish(MusicPlaybackDTO playback);
    //! The leader's player has nothing to share: end the session after a grace unless it recovers.
    void becameUnavailable(bool allowDisconnected);
    void recovered();

Q_SIGNALS:
    //! Whether it publishes, or the watchdog's arming, changed.
    void changed();

private:
    void setPublishing(bool publishing);
    static QCoro::Task<void> runWatchdog(QPointer<MusicLeaderPlayback> self,
                                         QUuid token,
                                         bool connected,
                                         std::chrono::milliseconds grace,
                                         std::stop_token stop);

    const Dependencies m_deps;
    bool m_publishing = false;
    std::optional<MusicPlaybackDTO> m_pendingPlayback;
    std::optional<QUuid> m_watchdogToken;
    std::optional<bool> m_watchdogConnectionState;
    // Last: destroying it stops its run.
    TaskHandle m_watchdog;
};

} // namespace hv
