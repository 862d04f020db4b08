/*
 * Plays the part of a music player on D-Bus without any audio. The position is not counted up by a
 * timer but computed from an anchor, a base position and the wall time at which it held, and
 * whatever changes the position or the playing state sets a new anchor through load(). Incoming
 * methods first go through record(), which writes the journal and can withhold the reply, and then
 * change the state.
 */
#include "FakeMprisPlayer.h"

#include <QDBusVariant>

#include <algorithm>

namespace hv::test {

using namespace Qt::StringLiterals;

FakeMprisPlayer::FakeMprisPlayer(QDBusConnection bus, Clock &clock)
    : m_bus(std::move(bus))
    , m_clock(clock)
{ }

// The object is registered before the name is claimed, so a client that sees the name appear finds
// the object already there. If the object cannot be registered, the name is not claimed.
bool FakeMprisPlayer::serve(const QString &name)
{
    return m_bus.registerObject(u"/org/mpris/MediaPlayer2"_s,
                                this,
                                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)
           && m_bus.registerService(name);
}

qint64 FakeMprisPlayer::nowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.wallNow().time_since_epoch()).count();
}

// Overwrites the anchor and the playing flag, so callers that want to keep the position must
// compute it first. They do so by passing truePositionMs() as an argument, which is evaluated
// under the old state.
void FakeMprisPlayer::load(const QString &uri, qint64 positionMs, bool play)
{
    current = uri;
    playing = play;
    m_baseMs = positionMs;
    m_baseAt = nowMs();
}

// Loaded at 10000 ms and playing, the position is 13000 three seconds later; paused, it stays at
// 10000. A known track is capped at its length, but the playing flag stays on at the end.
qint64 FakeMprisPlayer::truePositionMs() const
{
    qint64 position = m_baseMs + (playing ? nowMs() - m_baseAt : 0);
    if (tracks.contains(current)) {
        position = std::min(position, tracks.value(current).lengthUs / 1000);
    }
    return position;
}

void FakeMprisPlayer::record(const QString &call)
{
    journal.append(call);
    // A delayed reply makes sense only inside a D-Bus call, so direct calls from a test are
    // excluded. The calling method still carries on and changes the state.
    if (quirks.hangs && calledFromDBus()) {
        setDelayedReply(true); // never answered: the caller's timeout must end its wait
    }
}

QString FakeMprisPlayer::playbackStatus() const
{
    if (current.isEmpty()) {
        return u"Stopped"_s;
    }
    return playing ? u"Playing"_s : u"Paused"_s;
}

QVariantMap FakeMprisPlayer::metadata() const
{
    // The property getter has to be const, yet reading it must leave a trace in the journal.
    const_cast<FakeMprisPlayer *>(this)->journal.append(u"GetAll"_s);
    if (current.isEmpty()) {
        return {};
    }
    const Track track = tracks.value(current);
    // For spotify:track:abc the id is abc and the kind is track, which gives the object path
    // /com/spotify/track/abc.
    const QString id = current.section(u':', -1);
    const QString kind = current.section(u':', 1, 1);
    QVariantMap map;
    if (quirks.textTrackIds) {
        map.insert(u"mpris:trackid"_s, current);
    } else {
        map.insert(u"mpris:trackid"_s, QVariant::fromValue(QDBusObjectPath(u"/com/spotify/%1/%2"_s.arg(kind, id))));
    }
    map.insert(u"xesam:url"_s, u"https://open.spotify.com/%1/%2"_s.arg(kind, id));
    map.insert(u"xesam:title"_s, track.title);
    map.insert(u"xesam:artist"_s, track.artists);
    map.insert(u"xesam:album"_s, track.album);
    map.insert(u"mpris:length"_s, QVariant::fromValue(qulonglong(track.lengthUs)));
    // Artwork stays on loopback: tests never reach another address (nothing listens there, so it fails at once).
    map.insert(u"mpris:artUrl"_s, u"http://127.0.0.1:9/image/%1"_s.arg(id));
    return map;
}

qlonglong FakeMprisPlayer::position() const
{
    // Runs before the position is computed, so a change made by the hook already shows in the
    // value returned.
    if (onPositionRead) {
        onPositionRead();
    }
    return quirks.positionAlwaysZero ? 0 : truePositionMs() * 1000;
}

double FakeMprisPlayer::volume() const
{
    return storedVolume;
}

void FakeMprisPlayer::setVolume(double volume)
{
    record(u"SetVolume %1"_s.arg(volume));
    if (!quirks.ignoresVolume) {
        storedVolume = volume;
    }
}

void FakeMprisPlayer::Play()
{
    record(u"Play"_s);
    // Playing on from the current position needs a fresh anchor; without it, the time spent paused
    // would count as played.
    if (!current.isEmpty() && !playing) {
        load(current, truePositionMs(), true);
    }
}

void FakeMprisPlayer::Pause()
{
    record(u"Pause"_s);
    if (playing) {
        load(current, truePositionMs(), false);
    }
}

void FakeMprisPlayer::PlayPause()
{
    record(u"PlayPause"_s);
    load(current, truePositionMs(), !playing);
}

// Journalled only: the current track and its position stay as they are.
void FakeMprisPlayer::Next()
{
    record(u"Next"_s);
}

void FakeMprisPlayer::Previous()
{
    record(u"Previous"_s);
}

void FakeMprisPlayer::Seek(qlonglong offset)
{
    record(u"Seek %1"_s.arg(offset));
    // Offsets are in microseconds. At 3000 ms an offset of -5000000 would give -2000, which is
    // raised to 0.
    load(current, std::max<qint64>(0, truePositionMs() + offset / 1000), playing);
}

void FakeMprisPlayer::SetPosition(const QDBusObjectPath &trackId, qlonglong position)
{
    record(u"SetPosition %1 %2"_s.arg(trackId.path()).arg(position));
    const QString expected = u"/com/spotify/%1/%2"_s.arg(current.section(u':', 1, 1), current.section(u':', -1));
    if (trackId.path() == expected) { // MPRIS players ignore a stale track id
        load(current, position / 1000, playing);
    }
}

void FakeMprisPlayer::OpenUri(const QString &uri)
{
    record(u"OpenUri %1"_s.arg(uri));
    // An unknown uri is journalled but changes nothing.
    if (!quirks.ignoresOpenUri && tracks.contains(uri)) {
        load(uri, 0, true); // opening a track always starts it
    }
}

} // namespace hv::test

#include "moc_FakeMprisPlayer.cpp"
