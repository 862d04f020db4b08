/*
 * Sends the leader's playback to the room and ends the session when the player stays without any.
 * The first publish() call runs the sending loop, while calls made during it only leave their
 * playback in m_pendingPlayback. Publishing also disarms the watchdog, which becameUnavailable()
 * arms and runWatchdog() carries out after its sleep. A token ties each run to its arming, and a
 * QPointer tells after an await whether the object still exists.
 */
#include "Music/MusicLeaderPlayback.h"

#include "Async/Cancellation.h"
#include "Async/Settled.h"
#include "Async/Sleep.h"
#include "CoreModels/MusicSyncPolicy.h"
#include "CoreModels/Notifying.h"
#include "Music/Logging.h"
#include "Music/MusicService.h"
#include "Networking/Failure.h"
#include "Networking/FailureText.h"
#include "Networking/Signaling/MusicSignaling.h"

namespace hv {

MusicLeaderPlayback::MusicLeaderPlayback(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{
    // These callbacks are later called without a check, and calling an empty std::function throws.
    Q_ASSERT(m_deps.leads && m_deps.providerMatchesRoom && m_deps.hasActivity && m_deps.accept && m_deps.setError
             && m_deps.end);
}

MusicLeaderPlayback::~MusicLeaderPlayback() = default;

// ---- publishing ------------------------------------------------------------------------------------------------

QCoro::Task<void> MusicLeaderPlayback::publish(MusicPlaybackDTO playback)
{
    if (!m_deps.leads() || !m_deps.providerMatchesRoom()) {
        co_return;
    }
    // Comes before the check for a running request, so that even a playback that only gets queued
    // disarms the watchdog.
    recovered();
    m_pendingPlayback = std::move(playback);
    if (m_publishing) {
        co_return;
    }
    QPointer<MusicLeaderPlayback> self(this);
    setPublishing(true);
    while (m_pendingPlayback) {
        // Emptied before the request goes out, so a value found here afterwards arrived during the
        // await. If B and then C come in while A is being sent, C overwrites B and only C follows.
        const MusicPlaybackDTO next = *std::exchange(m_pendingPlayback, std::nullopt);
        auto syncing = m_deps.signaling.syncMusicActivity(m_deps.party, m_deps.session, next, m_deps.lifetime);
        auto synced = co_await settled(syncing);
        if (synced.cancelled()) {
            co_return;
        }
        if (!synced) {
            qCDebug(lcMusic) << "publish failed:" << Failure::from(synced.failure()).detail();
        }
        // The object may have been destroyed during the await, so no member is touched before this
        // check.
        if (!self) {
            co_return;
        }
        if (!synced) {
            if (!m_deps.hasActivity()) {
                // The session ended meanwhile: nothing to tell the user.
                break;
            }
            m_deps.setError(FailureText::sentence(synced.failure(), FailureText::Teller::MusicSync));
        } else if (const std::optional<MusicActivityDTO> &reply = *synced;
                   reply && reply->sessionID == m_deps.session) {
            m_deps.accept(*reply);
        }
    }
    setPublishing(false);
}

void MusicLeaderPlayback::setPublishing(bool publishing)
{
    hv::setNotifying(m_publishing, publishing, this, &MusicLeaderPlayback::changed);
}

// ---- the missing-leader watchdog ---------------------------------------------------------------------------------

void MusicLeaderPlayback::becameUnavailable(bool allowDisconnected)
{
    if (!m_deps.leads()) {
        return;
    }
    const bool connected = m_deps.music.isConnected();
    if (!connected && !allowDisconnected) {
        return;
    }
    if (m_watchdogToken && m_watchdogConnectionState == connected) {
        return; // already armed for this state: the first deadline holds
    }
    // A new token for each arming lets an older run notice, once its sleep is over, that it has
    // been replaced.
    const QUuid token = QUuid::createUuid();
    m_watchdogToken = token;
    m_watchdogConnectionState = connected;
    // The grace follows the connection as it is now; if that changes during the sleep, the run
    // arms again instead of ending the session.
    const auto grace = std::chrono::milliseconds(connected ? MusicSyncPolicy::missingLeaderPlaybackGraceMS
                                                           : MusicSyncPolicy::disconnectedLeaderGraceMS);
    m_watchdog.start([self = QPointer<MusicLeaderPlayback>(this), token, connected, grace](std::stop_token stop) {
        return runWatchdog(self, token, connected, grace, std::move(stop));
    });
    Q_EMIT changed();
}

void MusicLeaderPlayback::recovered()
{
    const bool wasArmed = m_watchdogToken.has_value();
    m_watchdog.cancel();
    m_watchdogToken.reset();
    m_watchdogConnectionState.reset();
    // Only a real disarming is announced, since publish() comes through here on each accepted
    // playback.
    if (wasArmed) {
        Q_EMIT changed();
    }
}

QCoro::Task<void> MusicLeaderPlayback::runWatchdog(QPointer<MusicLeaderPlayback> self,
                                                   QUuid token,
                                                   bool connected,
                                                   std::chrono::milliseconds grace,
                                                   std::stop_token stop)
{
    if (!self) {
        co_return;
    }
    try {
        co_await sleepFor(grace, stop, self->m_deps.clock);
    } catch (const CancelledError &) {
        // An interrupted sleep stops below.
    }
    // An empty optional also compares unequal to the token, so recovered() ends this run just as a
    // new arming does.
    if (!self || stop.stop_requested() || self->m_watchdogToken != token) {
        co_return;
    }
    // Disarmed before anything else, because becameUnavailable() below would otherwise take an
    // unchanged connection state for already armed and return.
    self->m_watchdogToken.reset();
    self->m_watchdogConnectionState.reset();
    Q_EMIT self->changed();
    MusicService &music = self->m_deps.music;
    if (music.isConnected() != connected) {
        // A provider that went away gets the long grace, one that came back the short one.
        self->becameUnavailable(!music.isConnected());
        co_return;
    }
    // Asked again at the deadline: the lead may have changed hands, or playback returned without a
    // call to recovered().
    if (!self->m_deps.leads() || music.sharedPlayback()) {
        co_return;
    }
    qCInfo(lcMusic, "leader has nothing to play; ending the session");
    co_await self->m_deps.end();
    if (!self || stop.stop_requested()) {
        co_return;
    }
    // The session outlived the attempt to end it and there is still nothing to share, so another
    // grace starts and the attempt is repeated after it.
    if (self->m_deps.hasActivity() && self->m_deps.leads() && !music.sharedPlayback()) {
        self->becameUnavailable(!music.isConnected());
    }
}

} // namespace hv

#include "moc_MusicLeaderPlayback.cpp"
