/*
 * Derives everything the music sheet shows from the music service, the room's store and the
 * viewer's rights, and turns the user's actions into calls on them. Changes in those sources lead
 * to refresh(), which derives a new State, swaps it in, updates the sliders, balance and provider
 * controls, and signals the parts that differ. Session, playback and disconnect actions test the
 * flags of that State before starting work. Playback commands go to the room while it has a
 * session and to the local service otherwise.
 */
#include "Features/Music/MusicSheetModel.h"

#include "Async/Detach.h"
#include "CoreModels/Notifying.h"
#include "Music/MusicService.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace hv::music {

// The initialisers after m_in read from m_in, as `inputs` has been moved from by then.
MusicSheetModel::MusicSheetModel(Inputs inputs, QObject *parent)
    : QObject(parent)
    , m_in(std::move(inputs))
    , m_music(*m_in.music)
    , m_sliders(new MusicSheetSliders(this))
    , m_balance(new MusicBalanceChoice(m_in.setAudioBalance, this))
    , m_provider(new MusicProviderControls(m_music, m_in.open, this))
{
    Q_ASSERT(m_in.music);
    connect(m_sliders, &MusicSheetSliders::seekEnded, this, &MusicSheetModel::seekEnded);
    connect(m_sliders, &MusicSheetSliders::volumeEnded, this, &MusicSheetModel::volumeEnded);
    connect(m_balance, &MusicBalanceChoice::chosen, this, &MusicSheetModel::refresh);
    connect(&m_music, &MusicService::stateChanged, this, &MusicSheetModel::refresh);
    connect(&m_music, &MusicService::roomProviderChanged, this, &MusicSheetModel::refresh);
    connect(&m_music, &MusicService::selectedProviderChanged, this, &MusicSheetModel::onSelectedProviderChanged);
    // Set before the first refresh(), so a provider that is already connected does not count as
    // newly connected.
    m_lastConnected = m_music.isConnected();
    refresh();
}

MusicSheetModel::~MusicSheetModel()
{
    // Covers a sheet destroyed without disappeared(): each startPolling() still gets its
    // stopPolling().
    if (m_polling) {
        m_music.stopPolling();
    }
}

void MusicSheetModel::setRoom(MusicActivityStore *room)
{
    if (room == m_room) {
        return;
    }
    // The old room is let go first; otherwise its later changes would still refresh a sheet that
    // shows another room.
    for (const auto &connection : std::as_const(m_roomConnections)) {
        disconnect(connection);
    }
    m_roomConnections.clear();
    m_room = room;
    if (room) {
        for (auto signal : {&MusicActivityStore::activityChanged,
                            &MusicActivityStore::isJoinedChanged,
                            &MusicActivityStore::busyChanged,
                            &MusicActivityStore::lastErrorChanged}) {
            m_roomConnections.append(connect(room, signal, this, &MusicSheetModel::refresh));
        }
    }
    // Runs for a null room too, so that the session of the old one leaves the sheet.
    refresh();
}

void MusicSheetModel::setCanManage(bool canManage)
{
    // The exchange stores the new value and returns the old one, so setting the same right again
    // derives nothing.
    if (std::exchange(m_canManage, canManage) != canManage) {
        refresh();
    }
}

bool MusicSheetModel::hasSession() const
{
    // This must hold before m_room->activity() is dereferenced; the other methods rely on it for
    // that.
    return m_room && m_room->hasActivity();
}

std::optional<QUrl> MusicSheetModel::roomArtworkURL(const MusicPlaybackDTO &playback) const
{
    if (playback.artworkURL) {
        return playback.artworkURL;
    }
    const auto &local = m_music.playback();
    // Local artwork fills in only when the local item is the very track the room plays; otherwise
    // the room's song would appear with another song's cover.
    if (local && local->item && local->item->uri == playback.trackURI) {
        return local->item->artworkURL;
    }
    return std::nullopt;
}

std::optional<DisplayedPlayback> MusicSheetModel::displayedPlayback() const
{
    // A session takes precedence over local playback, even if this user's own player holds another
    // song.
    if (hasSession()) {
        const MusicActivityDTO &activity = *m_room->activity();
        const MusicPlaybackDTO &p = activity.playback;
        return DisplayedPlayback{p.trackName,
                                 p.artistName,
                                 roomArtworkURL(p),
                                 p.durationMS,
                                 p.isPlaying,
                                 tr("Shared from %1").arg(title(activity.provider))};
    }
    const auto &local = m_music.playback();
    // Playback without an item counts as none, which leads to the empty state.
    if (local && local->item) {
        return DisplayedPlayback{local->item->name,
                                 local->item->artistName(),
                                 local->item->artworkURL,
                                 local->item->durationMs,
                                 local->isPlaying,
                                 tr("Playing on %1").arg(local->device.name)};
    }
    return std::nullopt;
}

bool MusicSheetModel::canControlPlayback() const
{
    // In a session the room has to allow control as well; outside one the viewer's own right is
    // enough.
    return hasSession() ? m_canManage && m_room->canControl() : m_canManage;
}

MusicSheetModel::State MusicSheetModel::derive() const
{
    // Starts from a fresh State, so parts skipped below keep their defaults and no text from an
    // earlier state lingers. Which panes show is settled first, since the later blocks depend on
    // it.
    State s;
    const bool connected = m_music.isConnected();
    const bool session = hasSession();
    const bool member = m_canManage;
    const bool leader = m_room && m_room->isLeader();
    const MusicProviderID selected = m_music.selectedProvider();
    const QString providerTitle = title(selected);
    const bool roomBusy = m_room && m_room->busy();

    // Meant for a guest without a connection during a session; a guest who is connected gets the
    // session pane instead.
    s.guestPreview.shows = session && !connected && !member;
    if (s.guestPreview.shows) {
        s.guestPreview.heading = tr("%1 is listening").arg(m_in.startedByName(m_room->activity()->startedByUserID));
    }

    s.picker.index = selected == MusicProviderID::AppleMusic ? 1 : 0;
    s.picker.enabled = member && !session;
    s.picker.hint = !member   ? tr("Guests can view shared music without changing providers")
                    : session ? tr("The provider is locked while listening together")
                              : tr("Selects the provider for a new listening session");

    MusicSessionPane &row = s.session;
    // Both panes can show at once: a member who is not connected sees a running session and the
    // offer to connect. A guest who is not connected gets the connection pane without the session
    // pane.
    row.shows = connected || (session && member);
    s.connection.shows = !connected;

    if (row.shows && m_room) {
        if (session) {
            const MusicActivityDTO &activity = *m_room->activity();
            row.showsRow = true;
            const QString leaderName = m_in.startedByName(activity.startedByUserID);
            // Tested before isJoined(), so whoever started the session is offered Stop, not Leave,
            // even when the store also counts them as joined.
            if (activity.startedByUserID == m_in.viewer) {
                row.rowTitle = tr("You're leading the music");
                row.button = SessionButton::Stop;
                row.buttonTitle = tr("Stop");
                row.buttonEnabled = !roomBusy && member;
            } else if (m_room->isJoined()) {
                row.rowTitle = tr("Following %1").arg(leaderName);
                row.button = SessionButton::Leave;
                row.buttonTitle = tr("Leave");
                row.buttonEnabled = !roomBusy && member;
            } else {
                row.rowTitle = tr("%1 started a session").arg(leaderName);
                // A guest gets the title without a button.
                if (member) {
                    row.button = SessionButton::Join;
                    row.buttonTitle = tr("Join with %1").arg(title(activity.provider));
                    // Joining needs a connection to the session's own provider. With Spotify
                    // selected and an Apple Music session, the button shows but stays disabled.
                    row.buttonEnabled = !roomBusy && connected && selected == activity.provider;
                }
            }
        } else if (member) {
            row.showsStart = true;
            const auto &local = m_music.playback();
            // Starting needs a local item to share, and Apple Music is ruled out as the source of
            // a new session.
            row.startEnabled = !roomBusy && local && local->item && selected != MusicProviderID::AppleMusic;
        }
    }

    // The guest preview card shows the same playback as the session section.
    MusicNowPlaying &playing = s.nowPlaying;
    const std::optional<DisplayedPlayback> playback = displayedPlayback();
    if (playback) {
        playing.hasPlayback = true;
        playing.trackName = playback->trackName;
        playing.artistName = playback->artistName;
        playing.artworkURL = playback->artworkURL.value_or(QUrl());
        playing.context = playback->context;
        playing.isPlaying = playback->isPlaying;
        // An unknown length becomes 0 for display; the seek bar below tests the optional itself
        // and hides for both unknown and zero.
        playing.durationMS = playback->durationMS ? static_cast<double>(*playback->durationMS) : 0;
    }
    playing.durationText = formatPlaybackTime(static_cast<qint64>(playing.durationMS));
    playing.playPauseLabel = playing.isPlaying ? tr("Pause shared music") : tr("Play shared music");
    // What is filled in above also serves the guest preview; the controls and actions below belong
    // to the session pane alone.
    if (row.shows) {
        playing.emptyStateMessage =
            selected == MusicProviderID::AppleMusic
                ? tr("Join an Apple Music session started from an iPhone or iPad.")
                : tr("Choose a song in %1, then come back here to control it.").arg(providerTitle);
        playing.controlsEnabled = canControlPlayback() && !m_music.busy() && !roomBusy;
        playing.showsSeek = playback && playback->durationMS && *playback->durationMS > 0;
        const auto &local = m_music.playback();
        MusicPlaybackActions &actions = s.actions;
        // Volume acts on the local device, so it is offered only outside a session and when that
        // device supports it.
        actions.showsVolume = playback && member && !session && local && local->device.supportsVolume;
        actions.volumeCaption = tr("This changes %1 only. Call voice volume stays separate.").arg(providerTitle);
        // During a session only its leader is sent to the provider to choose music; outside one,
        // any member is.
        actions.showsOpenProvider = member && selected == MusicProviderID::Spotify && (!session || leader);
        actions.openProviderTitle = tr("Choose music in %1").arg(providerTitle);
        actions.showsDisconnect = member && connected;
        actions.disconnectTitle = tr("Disconnect %1").arg(providerTitle);
        actions.disconnectEnabled = !roomBusy;
    }

    if (s.connection.shows) {
        MusicConnectionPane &connection = s.connection;
        connection.heading =
            m_music.isAuthorized() ? tr("Start music in %1").arg(providerTitle) : tr("Control %1").arg(providerTitle);
        connection.guidance =
            selected == MusicProviderID::AppleMusic
                ? tr("On Mac, Apple Music can join an existing session. Start an Apple Music session from an iPhone "
                     "or iPad.")
                : tr("Pick songs and manage the queue in Spotify. Hovella adds shared playback controls during the "
                     "call.");
        connection.showsGuestNote = !member && session;
        connection.showsConnectButton = member;
        connection.connectTitle = tr("Connect %1").arg(providerTitle);
        connection.isConnecting = m_music.connectionState() == MusicConnectionState::Connecting;
    }

    // Read afresh on each derivation, which is how a pick reaches the rows: `chosen` triggers
    // refresh(), and that reads the preference just written.
    s.balance = m_in.audioBalance ? m_in.audioBalance() : CallAudioBalance::Balanced;
    s.balanceAndErrors.balanceTitle = callAudioBalanceLabel(s.balance);
    s.balanceAndErrors.providerError = m_music.lastErrorText();
    s.balanceAndErrors.roomError = m_room ? m_room->lastErrorText() : QString();
    return s;
}

void MusicSheetModel::refresh()
{
    State next = derive();
    // The new state is in place before any signal goes out, so a handler that reads a property
    // gets the new value; the old state is kept for the comparisons below.
    const State previous = std::exchange(m_s, std::move(next));
    m_balance->show(m_s.balance);
    m_provider->setEnabled(m_s.picker.enabled,
                           m_s.connection.shows && m_s.connection.showsConnectButton && !m_s.connection.isConnecting);

    // The change handlers: new device volumes and playback positions move the sliders unless the user drags.
    const auto &local = m_music.playback();
    const std::optional<int> deviceVolume = local ? local->device.volumePercent : std::nullopt;
    // Compared with the last reported volume, not with the slider. If the device reports 40 and
    // the user moves to 70, refreshes that still report 40 leave the slider at 70.
    if (deviceVolume != m_lastDeviceVolume) {
        m_lastDeviceVolume = deviceVolume;
        if (deviceVolume) {
            m_sliders->setVolume(*deviceVolume);
        }
    }
    const std::optional<qint64> localProgress = local ? local->progressMs : std::nullopt;
    if (localProgress != m_lastLocalProgress) {
        // Recorded even when it is not applied, so a position passed over during a drag or a
        // session does not move the slider on some later, unrelated refresh.
        m_lastLocalProgress = localProgress;
        if (!hasSession() && !m_sliders->isSeeking() && localProgress) {
            m_sliders->setPosition(static_cast<double>(*localProgress));
        }
    }
    // Without a session this is empty, so the next session counts as a change even if it begins at
    // the same position.
    const std::optional<qint64> roomProgress =
        hasSession() ? std::optional<qint64>(m_room->activity()->playback.progressMS) : std::nullopt;
    if (roomProgress != m_lastRoomProgress) {
        m_lastRoomProgress = roomProgress;
        if (!m_sliders->isSeeking() && roomProgress) {
            m_sliders->setPosition(static_cast<double>(*roomProgress));
        }
    }
    const bool connected = m_music.isConnected();
    // Only the step from disconnected to connected aligns with the room. The new value is stored
    // before the call, so a refresh() set off by it does not align again.
    if (connected != std::exchange(m_lastConnected, connected) && connected) {
        alignWithRoom();
    }
    // Each part tells of its own changes only.
    if (!(previous.guestPreview == m_s.guestPreview)) {
        Q_EMIT guestPreviewChanged();
    }
    if (!(previous.picker == m_s.picker)) {
        Q_EMIT pickerChanged();
    }
    if (!(previous.session == m_s.session)) {
        Q_EMIT sessionChanged();
    }
    if (!(previous.nowPlaying == m_s.nowPlaying)) {
        Q_EMIT nowPlayingChanged();
    }
    if (!(previous.actions == m_s.actions)) {
        Q_EMIT actionsChanged();
    }
    if (!(previous.connection == m_s.connection)) {
        Q_EMIT connectionChanged();
    }
    if (!(previous.balanceAndErrors == m_s.balanceAndErrors)) {
        Q_EMIT balanceAndErrorsChanged();
    }
}

void MusicSheetModel::alignWithRoom()
{
    if (QPointer<MusicActivityStore> room = m_room) {
        // The store is a parameter, not a capture: parameters are copied into the coroutine's
        // frame, while captures live in the lambda object, which is gone once this statement ends.
        hv::detach([](QPointer<MusicActivityStore> store) -> QCoro::Task<void> {
            if (store) {
                co_await store->applyCurrentState();
            }
        }(room));
    }
}

void MusicSheetModel::onSelectedProviderChanged()
{
    if (hasSession()) {
        const MusicProviderID roomProvider = m_room->activity()->provider;
        if (m_music.selectedProvider() == roomProvider) {
            alignWithRoom();
        } else {
            // A provider chosen elsewhere while a session runs is pinned back to the session's.
            m_music.setRoomProvider(roomProvider);
            // If this signals a change, the handler runs again with the two providers equal and
            // takes the aligning branch, so the pinning does not loop.
            m_music.setSelectedProvider(roomProvider);
        }
    }
    refresh();
}

// ---- lifecycle -------------------------------------------------------------------------------------------------

void MusicSheetModel::appeared()
{
    const auto &local = m_music.playback();
    // refresh() moves the sliders only when a reported value changes, so a sheet that appears must
    // set them outright. The volume starts at 50 when no device reports one.
    m_sliders->setVolume(local && local->device.volumePercent ? *local->device.volumePercent : 50);
    if (hasSession()) {
        m_sliders->setPosition(static_cast<double>(m_room->activity()->playback.progressMS));
    } else {
        m_sliders->setPosition(local && local->progressMs ? static_cast<double>(*local->progressMs) : 0);
    }
    // A repeated appeared() must not start polling twice, since disappeared() stops it once.
    if (!m_polling) {
        m_polling = true;
        m_music.startPolling();
    }
}

void MusicSheetModel::disappeared()
{
    if (m_polling) {
        m_polling = false;
        m_music.stopPolling();
    }
}

// ---- controls --------------------------------------------------------------------------------------------------

void MusicSheetModel::startListening()
{
    // The flags date from the last refresh(), while m_room is tested as it is now.
    if (m_s.session.showsStart && m_s.session.startEnabled && m_room) {
        hv::detach(m_room->start());
    }
}

void MusicSheetModel::sessionAction()
{
    // One flag covers all three actions, as derive() sets it together with the button's kind.
    if (!m_s.session.buttonEnabled || !m_room) {
        return;
    }
    switch (m_s.session.button) {
    case SessionButton::Stop:
        hv::detach(m_room->end());
        break;
    case SessionButton::Leave:
        hv::detach(m_room->leave());
        break;
    case SessionButton::Join:
        hv::detach(m_room->join());
        break;
    case SessionButton::None:
        break;
    }
}

QCoro::Task<void> MusicSheetModel::perform(MusicCommandAction action, std::optional<qint64> positionMS)
{
    // The target is chosen anew for each command, so one given just after a session ends goes to
    // the local service. No member is read after either wait.
    if (QPointer<MusicActivityStore> room = m_room; room && room->hasActivity()) {
        co_await room->command(action, positionMS);
        co_return;
    }
    co_await m_music.perform(action, positionMS, std::nullopt);
}

void MusicSheetModel::previous()
{
    if (m_s.nowPlaying.controlsEnabled) {
        hv::detach(perform(MusicCommandAction::Previous, std::nullopt));
    }
}

void MusicSheetModel::playPause()
{
    if (m_s.nowPlaying.controlsEnabled) {
        // The action follows what the sheet shows: a track shown as playing is paused, even if the
        // player has changed since.
        hv::detach(
            perform(m_s.nowPlaying.isPlaying ? MusicCommandAction::Pause : MusicCommandAction::Play, std::nullopt));
    }
}

void MusicSheetModel::next()
{
    if (m_s.nowPlaying.controlsEnabled) {
        hv::detach(perform(MusicCommandAction::Next, std::nullopt));
    }
}

void MusicSheetModel::seekEnded(double position)
{
    // Infinity and NaN have no integer value to cast to, so they are dropped. The fraction is cut
    // off: 61234.9 seeks to 61234.
    if (m_s.nowPlaying.controlsEnabled && std::isfinite(position)) {
        hv::detach(perform(MusicCommandAction::Seek, static_cast<qint64>(std::trunc(position))));
    }
}

void MusicSheetModel::volumeEnded(double volume)
{
    // Clamped before the cast, so 140 becomes 100, -3 becomes 0 and 72.8 becomes 72. Volume goes
    // to the local service, not through the room.
    hv::detach(m_music.setVolume(static_cast<int>(std::trunc(std::clamp(volume, 0.0, 100.0)))));
}

QCoro::Task<void> MusicSheetModel::runDisconnect()
{
    QPointer<MusicSheetModel> self(this);
    // The room and the service are held in locals because the sheet may be destroyed during a
    // wait, after which its members could not be read.
    QPointer<MusicActivityStore> room = m_room;
    MusicService &music = m_music;
    if (!room) {
        music.disconnect();
        co_return;
    }
    // The leader's session is ended while the provider is still connected. If the room itself is
    // gone after the wait, the provider also stays connected.
    if (room->isLeader()) {
        co_await room->end();
        // A session that could not be ended keeps its provider connected.
        if (room && !room->hasActivity()) {
            music.disconnect();
        }
        co_return;
    }
    // A follower leaves first and is then disconnected without a look at the room's state, unlike
    // the leader above. Someone who never joined goes straight to the disconnect.
    if (room->isJoined()) {
        co_await room->leave();
    }
    music.disconnect();
}

void MusicSheetModel::disconnectProvider()
{
    // derive() fills these flags only while the session pane shows, and a busy room clears the
    // second, so no disconnect starts on top of another room action.
    if (m_s.actions.showsDisconnect && m_s.actions.disconnectEnabled) {
        hv::detach(runDisconnect());
    }
}

} // namespace hv::music

#include "moc_MusicSheetModel.cpp"
