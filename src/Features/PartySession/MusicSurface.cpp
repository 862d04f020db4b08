/*
 * Ties the app's music service to the shared music of the current call. setLiveSession() makes a
 * store for the call session, runs it in a task and hands it to the sheet and the strip. Changes
 * of the local player arrive in onMusicStateChanged() and go on to the store's leader playback,
 * either as a playback to publish or as word that there is none. A new session replaces the store
 * directly, while the end of the live session moves it into a detached task that leaves the call
 * before the store is destroyed.
 */
#include "Features/PartySession/MusicSurface.h"

#include "Async/Detach.h"
#include "Music/MusicService.h"

#include <QGuiApplication>
#include <QPointer>

namespace hv::partysession {

namespace {

// Reads m_deps while the constructor's initializer list still runs, so m_deps has to be
// initialised before m_sheet.
music::MusicSheetModel::Inputs sheetInputs(const MusicSurface::Dependencies &deps)
{
    music::MusicSheetModel::Inputs inputs;
    inputs.music = deps.music;
    inputs.viewer = deps.viewer;
    inputs.startedByName = deps.displayName;
    inputs.audioBalance = deps.audioBalance;
    inputs.setAudioBalance = deps.setAudioBalance;
    inputs.open = deps.open;
    return inputs;
}

} // namespace

MusicSurface::MusicSurface(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_music(*m_deps.music)
    , m_sheet(sheetInputs(m_deps))
    , m_strip(m_music)
{
    connect(&m_strip, &music::NowPlayingStripModel::manageRequested, this, &MusicSurface::manageRequested);
    Q_ASSERT(m_deps.music && m_deps.signaling && m_deps.clock && m_deps.joined);
    // onMusicStateChanged() acts on a difference from these two values, so what the player already
    // had when the screen opened is not published by the first signal.
    m_lastFingerprint = m_music.syncFingerprint();
    m_lastConnected = m_music.isConnected();
    connect(&m_music, &MusicService::stateChanged, this, &MusicSurface::onMusicStateChanged);
    connect(&m_music, &MusicService::selectedProviderChanged, this, &MusicSurface::onMusicStateChanged);
    // Without a QGuiApplication m_active keeps its initial value and scenePhaseChanged() is not
    // called from here.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        m_active = app->applicationState() == Qt::ApplicationActive;
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            const bool active = state == Qt::ApplicationActive;
            // Inactive, hidden and suspended all count as not active, so a step from one of them
            // to another passes without a call.
            if (active != std::exchange(m_active, active)) {
                scenePhaseChanged(active);
            }
        });
    }
    // While the screen is shown it watches the local player, and the provider hears the call's balance.
    m_music.startPolling();
    m_music.setAudioBalance(m_deps.audioBalance ? m_deps.audioBalance() : CallAudioBalance::Balanced);
}

MusicSurface::~MusicSurface()
{
    // What the provider says while it lets go must not reach a screen that is going away.
    disconnect(&m_music, nullptr, this, nullptr);
    m_music.stopPolling();
    m_music.endCallAudioBalance();
}

void MusicSurface::setLiveSession(std::optional<LiveSession> live)
{
    // The same session with its store in place changes nothing, and neither does a second end. The
    // same session without a store goes on and gets one.
    if (live == m_live && (m_store || !live)) {
        return;
    }
    m_live = live;
    if (!live) {
        stopSharedMusic();
        return;
    }
    // A new call session gets a new store; the old one's observation ends with its task, and the viewer's
    // joined state carries over through the app's record.
    m_run.cancel();
    m_store = std::make_unique<MusicActivityStore>(live->party,
                                                   live->session,
                                                   m_deps.viewer,
                                                   *m_deps.signaling,
                                                   m_music,
                                                   live->canParticipate,
                                                   m_deps.clock,
                                                   m_deps.joined);
    m_sheet.setRoom(m_store.get());
    m_strip.setRoom(m_store.get());
    connect(m_store.get(), &MusicActivityStore::activityChanged, this, &MusicSurface::musicOnChanged);
    // The task works on a plain pointer to the store, which is why m_run is cancelled before the
    // store is replaced or given away.
    m_run.start([store = m_store.get()](std::stop_token token) {
        return store->run(std::move(token));
    });
    Q_EMIT storeChanged();
}

void MusicSurface::stopSharedMusic()
{
    // Sent while the store is still attached, before anything is taken apart.
    Q_EMIT stopped();
    m_run.cancel();
    // The sheet and the strip let go of the store before it moves into the task that will destroy
    // it.
    m_sheet.setRoom(nullptr);
    m_strip.setRoom(nullptr);
    if (m_store) {
        // The move empties m_store at once, so listeners of the two signals below find no store.
        hv::detach(leaveDropped(std::move(m_store), &m_music));
        Q_EMIT storeChanged();
        Q_EMIT musicOnChanged();
    } else if (m_music.roomProvider()) {
        // With no store there is no session to leave, but a provider set for the room still has to
        // be cleared, as leaveDropped() does after leaving.
        m_music.setRoomProvider(std::nullopt);
    }
}

QCoro::Task<void> MusicSurface::leaveDropped(std::unique_ptr<MusicActivityStore> store, MusicService *music)
{
    // The store lives until its session is ended or left. The facade outlives every screen but not the app: at quit
    // it can go while the store still leaves.
    const QPointer<MusicService> alive(music);
    co_await store->leaveCall();
    if (alive && music->roomProvider()) {
        music->setRoomProvider(std::nullopt);
    }
}

// Leaves the session but keeps the store attached, unlike stopSharedMusic(), and lets the caller
// wait for the end. Without a store it finishes at once.
QCoro::Task<void> MusicSurface::leaveCall()
{
    if (QPointer<MusicActivityStore> store = m_store.get()) {
        co_await store->leaveCall();
    }
}

bool MusicSurface::isMusicOn() const
{
    // Activity in the room counts as music even when the local player is not connected; without it
    // the local connection decides.
    return m_store && m_store->hasActivity() ? true : m_music.isConnected();
}

bool MusicSurface::hasPlayback() const
{
    // Stricter than isMusicOn(): a connected player with nothing to share does not count.
    return (m_store && m_store->hasActivity()) || m_music.sharedPlayback().has_value();
}

void MusicSurface::audioBalanceChanged(CallAudioBalance balance)
{
    m_music.setAudioBalance(balance);
}

void MusicSurface::onMusicStateChanged()
{
    Q_EMIT musicOnChanged();
    const std::optional<QString> fingerprint = m_music.syncFingerprint();
    // The service's signals also come for changes that leave the fingerprint alone, and those must
    // not publish the playback again.
    if (fingerprint != m_lastFingerprint) {
        m_lastFingerprint = fingerprint;
        publishLocalPlayback();
    }
    const bool connected = m_music.isConnected();
    if (connected != std::exchange(m_lastConnected, connected)) {
        musicConnectionChanged(connected);
    }
}

// Runs detached, so it holds the surface by QPointer and has its own copy of the playback. If the
// surface or its store is gone, nothing is published.
QCoro::Task<void> MusicSurface::publishWhenRun(QPointer<MusicSurface> self, MusicPlaybackDTO playback)
{
    // Whatever store is attached when the task runs; the store publishes only for its leader.
    if (self && self->m_store) {
        co_await self->m_store->leaderPlayback().publish(std::move(playback));
    }
}

void MusicSurface::publishLocalPlayback()
{
    // A playback to share counts as recovery and is then published. A connected player without one
    // is reported as unavailable with false. A player that is not connected is left to
    // musicConnectionChanged().
    if (const std::optional<MusicPlaybackDTO> playback = m_music.sharedPlayback()) {
        if (m_store) {
            m_store->leaderPlayback().recovered();
        }
        hv::detach(publishWhenRun(this, *playback));
    } else if (m_music.isConnected() && m_store) {
        m_store->leaderPlayback().becameUnavailable(false);
    }
}

void MusicSurface::musicConnectionChanged(bool connected)
{
    if (!m_store) {
        return;
    }
    // becameUnavailable() gets true when the connection itself is lost, and false when the player
    // is connected but has nothing to share.
    if (connected) {
        if (!m_music.sharedPlayback()) {
            m_store->leaderPlayback().becameUnavailable(false);
        }
    } else if (m_active) {
        m_store->leaderPlayback().becameUnavailable(true);
    } else {
        // A connection lost while the app is not active is not reported as unavailable now;
        // scenePhaseChanged() looks again when the app comes back.
        m_store->leaderPlayback().recovered();
    }
}

void MusicSurface::scenePhaseChanged(bool active)
{
    if (!m_store) {
        return;
    }
    // On return the player is judged afresh. With nothing to share, a player that lost its
    // connection in the meantime gives true and one that is still connected gives false; a
    // playback to share needs no call here.
    if (active) {
        if (!m_music.sharedPlayback()) {
            m_store->leaderPlayback().becameUnavailable(!m_music.isConnected());
        }
    } else {
        m_store->leaderPlayback().recovered();
    }
}

} // namespace hv::partysession

#include "moc_MusicSurface.cpp"
