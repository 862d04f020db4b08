/*
 * Answers each question the strip asks by first testing for a running session: with one, the
 * room's store supplies the values and takes the commands, else the local playback of the music
 * service does. Changes of either source are funnelled into the one changed signal, after which
 * the getters compute afresh. The two controls check that they are enabled and then run as
 * detached tasks, which choose between room and local again.
 */
#include "Features/Music/NowPlayingStripModel.h"

#include "Async/Detach.h"
#include "Music/MusicService.h"

namespace hv::music {

NowPlayingStripModel::NowPlayingStripModel(MusicService &music, QObject *parent)
    : QObject(parent)
    , m_music(music)
{
    connect(&m_music, &MusicService::stateChanged, this, &NowPlayingStripModel::changed);
    connect(&m_music, &MusicService::selectedProviderChanged, this, &NowPlayingStripModel::changed);
}

void NowPlayingStripModel::setRoom(MusicActivityStore *room)
{
    if (room == m_room) {
        return;
    }
    // Only the old room's connections are cut; those to the music service, made in the
    // constructor, last as long as the model.
    for (const auto &connection : std::as_const(m_roomConnections)) {
        disconnect(connection);
    }
    m_roomConnections.clear();
    m_room = room;
    if (room) {
        m_roomConnections.append(
            connect(room, &MusicActivityStore::activityChanged, this, &NowPlayingStripModel::changed));
    }
    Q_EMIT changed();
}

void NowPlayingStripModel::setCanManage(bool canManage)
{
    if (std::exchange(m_canManage, canManage) != canManage) {
        Q_EMIT changed();
    }
}

bool NowPlayingStripModel::hasSession() const
{
    // m_room turns null by itself when the store is destroyed, and the getters then fall back to
    // local playback.
    return m_room && m_room->hasActivity();
}

QString NowPlayingStripModel::title() const
{
    if (hasSession()) {
        return m_room->activity()->playback.trackName;
    }
    const auto &local = m_music.playback();
    return local && local->item ? local->item->name : hv::title(m_music.selectedProvider());
}

QString NowPlayingStripModel::subtitle() const
{
    if (hasSession()) {
        return m_room->activity()->playback.artistName;
    }
    const auto &local = m_music.playback();
    return local && local->item ? local->item->artistName()
                                : tr("Choose music in %1").arg(hv::title(m_music.selectedProvider()));
}

bool NowPlayingStripModel::isPlaying() const
{
    if (hasSession()) {
        return m_room->activity()->playback.isPlaying;
    }
    const auto &local = m_music.playback();
    return local && local->isPlaying;
}

std::optional<QUrl> NowPlayingStripModel::artworkURL() const
{
    const auto &local = m_music.playback();
    if (hasSession()) {
        const MusicPlaybackDTO &playback = m_room->activity()->playback;
        if (playback.artworkURL) {
            return playback.artworkURL;
        }
        // The local item's artwork stands in only when it is the very track the session plays;
        // otherwise the strip shows none rather than a picture of another track.
        if (local && local->item && local->item->uri == playback.trackURI) {
            return local->item->artworkURL;
        }
        return std::nullopt;
    }
    return local && local->item ? local->item->artworkURL : std::nullopt;
}

bool NowPlayingStripModel::canControlPlayback() const
{
    // During a session the room alone decides and m_canManage is not consulted. Without one, the
    // viewer must be allowed to manage and there must be a playback.
    return hasSession() ? m_room->canControl() : m_canManage && m_music.playback().has_value();
}

bool NowPlayingStripModel::controlsEnabled() const
{
    return canControlPlayback() && !m_music.busy();
}

QCoro::Task<void> NowPlayingStripModel::runPlayPause(QPointer<NowPlayingStripModel> self)
{
    // Room or local is decided when the task runs, not when the button was clicked.
    if (!self) {
        // The model can be gone by the time the task runs, hence the guarded pointer instead of a
        // plain this.
        co_return;
    }
    if (QPointer<MusicActivityStore> room = self->m_room; room && room->hasActivity()) {
        // The room gets an explicit Pause or Play, chosen from the state before the await. Nothing
        // touches self after it, so the model may go while the command is pending.
        co_await room->command(self->isPlaying() ? MusicCommandAction::Pause : MusicCommandAction::Play);
        co_return;
    }
    co_await self->m_music.togglePlayback();
}

QCoro::Task<void> NowPlayingStripModel::runNext(QPointer<NowPlayingStripModel> self)
{
    if (!self) {
        co_return;
    }
    if (QPointer<MusicActivityStore> room = self->m_room; room && room->hasActivity()) {
        co_await room->command(MusicCommandAction::Next);
        co_return;
    }
    co_await self->m_music.skipNext();
}

void NowPlayingStripModel::playPause()
{
    if (controlsEnabled()) {
        hv::detach(runPlayPause(this));
    }
}

void NowPlayingStripModel::next()
{
    if (controlsEnabled()) {
        hv::detach(runNext(this));
    }
}

} // namespace hv::music

#include "moc_NowPlayingStripModel.cpp"
