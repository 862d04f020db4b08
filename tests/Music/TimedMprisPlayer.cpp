/*
 * Imitates a media player on D-Bus without playing anything: its position is worked out from a
 * stored base position and the steady-clock instant it was set. A bus call enters through
 * handleMessage, is queued to the player's own thread, carried out by carryOut after half the
 * delay and answered after the rest. The test reads and loads the player directly from its own
 * thread, so one mutex guards the tracks, the play state and the log. Methods ending in Locked,
 * and properties(), need that mutex already held. Each change of track, position or play state
 * goes through loadLocked, which sets a new base.
 */
#include "TimedMprisPlayer.h"

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QTimer>

#include <algorithm>

namespace hv::test {

using namespace Qt::StringLiterals;

namespace {
const QString kTimedPlayerPath = u"/org/mpris/MediaPlayer2"_s;
const QString kTimedPlayerInterface = u"org.mpris.MediaPlayer2.Player"_s;
const QString kTimedPlayerProperties = u"org.freedesktop.DBus.Properties"_s;
} // namespace

TimedMprisPlayer::TimedMprisPlayer(QDBusConnection bus, const QString &name)
    : m_bus(std::move(bus))
{
    m_thread.setObjectName(u"timed-player"_s);
    m_thread.start();
    // The object moves to its thread before it is registered, so the first call that arrives
    // already finds the thread its timers are to run on.
    moveToThread(&m_thread);
    // The object is registered before the name, so whoever sees the name appear can already call
    // it. If either step fails, isServing() stays false.
    m_serving = m_bus.registerVirtualObject(kTimedPlayerPath, this) && m_bus.registerService(name);
}

TimedMprisPlayer::~TimedMprisPlayer()
{
    // Unregistering first stops new calls. The thread is then ended and waited for, so no timer
    // touches the fields while they are destroyed, and because a QThread must not be destroyed
    // while it runs. Answers still waiting for their timer are not sent.
    m_bus.unregisterObject(kTimedPlayerPath);
    m_thread.quit();
    m_thread.wait();
}

qint64 TimedMprisPlayer::steadyNowMs()
{
    return std::chrono::duration_cast<SteadyMs>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void TimedMprisPlayer::addTrack(const QString &uri, const QString &title, const QString &artist, qint64 lengthMs)
{
    const std::lock_guard lock(m_mutex);
    m_tracks.insert(uri, Track{title, artist, lengthMs});
}

void TimedMprisPlayer::load(const QString &uri, qint64 positionMs, bool playing)
{
    const std::lock_guard lock(m_mutex);
    loadLocked(uri, positionMs, playing, steadyNowMs());
}

// Sets the base that later positions are counted from. A negative position becomes 0: seeking back
// 20 s from 10 s gives -10 000 and lands at the start.
void TimedMprisPlayer::loadLocked(const QString &uri, qint64 positionMs, bool playing, qint64 atMs)
{
    m_current = uri;
    m_playing = playing;
    m_baseMs = std::max<qint64>(0, positionMs);
    m_baseAt = atMs;
}

qint64 TimedMprisPlayer::positionLocked(qint64 steadyMs) const
{
    // While playing, the time since the base is added: a base of 30 000 set at instant 1 000 gives
    // 35 000 at instant 6 000. Paused, it stays 30 000. Only the latest base is kept, so an
    // instant before it does not give the position held then.
    qint64 position = m_baseMs + (m_playing ? steadyMs - m_baseAt : 0);
    if (const auto track = m_tracks.constFind(m_current); track != m_tracks.constEnd()) {
        // Play stops advancing at the track's end, though m_playing stays true. A track that was
        // never added has no such limit.
        position = std::min(position, track->lengthMs);
    }
    return position;
}

qint64 TimedMprisPlayer::positionAtMs(qint64 steadyMs) const
{
    const std::lock_guard lock(m_mutex);
    return positionLocked(steadyMs);
}

QString TimedMprisPlayer::current() const
{
    const std::lock_guard lock(m_mutex);
    return m_current;
}

bool TimedMprisPlayer::isPlaying() const
{
    const std::lock_guard lock(m_mutex);
    return m_playing;
}

QList<TimedMprisPlayer::Call> TimedMprisPlayer::calls() const
{
    const std::lock_guard lock(m_mutex);
    return m_calls;
}

int TimedMprisPlayer::count(const QString &prefix, qint64 sinceMs) const
{
    const std::lock_guard lock(m_mutex);
    return int(std::count_if(m_calls.cbegin(), m_calls.cend(), [&](const Call &call) {
        return call.atMs >= sinceMs && call.text.startsWith(prefix);
    }));
}

QString TimedMprisPlayer::introspect(const QString &) const
{
    return {};
}

bool TimedMprisPlayer::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    // Whichever thread the bus hands the call over on, it is timed on the player's own.
    const qint64 half = m_delayMs.load() / 2;
    const qint64 rest = m_delayMs.load() - half;
    QMetaObject::invokeMethod(
        this,
        [this, message, half, rest] {
            // Precise timers are asked for because Qt's default ones may be off by 5 percent. Each
            // call has its own timers, so calls that overlap do not wait for one another.
            QTimer::singleShot(std::chrono::milliseconds(half), Qt::PreciseTimer, this, [this, message, rest] {
                const QDBusMessage reply = carryOut(message);
                QTimer::singleShot(std::chrono::milliseconds(rest), Qt::PreciseTimer, this, [this, reply] {
                    m_bus.send(reply);
                });
            });
        },
        Qt::QueuedConnection);
    // Tells Qt that the call is taken; the answer follows later from the timer above.
    return true;
}

QVariantMap TimedMprisPlayer::properties() const
{
    QVariantMap map;
    map.insert(u"PlaybackStatus"_s, m_current.isEmpty() ? u"Stopped"_s : m_playing ? u"Playing"_s : u"Paused"_s);
    QVariantMap metadata;
    if (!m_current.isEmpty()) {
        const Track track = m_tracks.value(m_current);
        // The last part of the URI serves as the id: "spotify:track:lead111" gives "lead111".
        // SetPosition compares against the path built from it.
        const QString id = m_current.section(u':', -1);
        metadata.insert(u"mpris:trackid"_s, QVariant::fromValue(QDBusObjectPath(u"/com/spotify/track/"_s + id)));
        metadata.insert(u"xesam:url"_s, QString(u"https://open.spotify.com/track/"_s + id));
        metadata.insert(u"xesam:title"_s, track.title);
        metadata.insert(u"xesam:artist"_s, QStringList{track.artist});
        metadata.insert(u"xesam:album"_s, u"Album"_s);
        // MPRIS counts in microseconds, so 600 000 ms goes out as 600 000 000, as a 64-bit
        // integer.
        metadata.insert(u"mpris:length"_s, QVariant::fromValue(qlonglong(track.lengthMs * 1000)));
    }
    map.insert(u"Metadata"_s, metadata);
    map.insert(u"Position"_s, QVariant::fromValue(qlonglong(positionLocked(steadyNowMs()) * 1000)));
    map.insert(u"Volume"_s, m_volume);
    map.insert(u"CanSeek"_s, true);
    return map;
}

QDBusMessage TimedMprisPlayer::carryOut(const QDBusMessage &message)
{
    const std::lock_guard lock(m_mutex);
    // One instant serves the whole command, so the new base, the log time and the logged position
    // agree exactly.
    const qint64 now = steadyNowMs();
    const QString member = message.member();
    const QVariantList arguments = message.arguments();
    QString text = member;
    // This empty answer goes back for commands, including those that no branch below acts on.
    QDBusMessage reply = message.createReply();
    if (message.interface() == kTimedPlayerProperties) {
        const QVariantMap all = properties();
        if (member == u"GetAll"_s) {
            reply = message.createReply(QVariant::fromValue(all));
        } else if (member == u"Get"_s && arguments.size() == 2) {
            // Get must return its value wrapped in a variant, unlike GetAll, which returns the
            // plain map. An unknown name gives an empty one.
            reply = message.createReply(QVariant::fromValue(QDBusVariant(all.value(arguments[1].toString()))));
        } else if (member == u"Set"_s && arguments.size() == 3 && arguments[1].toString() == u"Volume"_s) {
            m_volume = arguments[2].value<QDBusVariant>().variant().toDouble();
            text = u"SetVolume %1"_s.arg(m_volume);
        }
    } else if (message.interface() == kTimedPlayerInterface) {
        if (member == u"Play"_s && !m_playing && !m_current.isEmpty()) {
            // The position reached so far is worked out before the state changes, so playing
            // resumes where the pause left it. Pause and PlayPause do the same.
            loadLocked(m_current, positionLocked(now), true, now);
        } else if (member == u"Pause"_s && m_playing) {
            loadLocked(m_current, positionLocked(now), false, now);
        } else if (member == u"PlayPause"_s) {
            loadLocked(m_current, positionLocked(now), !m_playing, now);
        } else if (member == u"Seek"_s && arguments.size() == 1) {
            text += u' ' + QString::number(arguments[0].toLongLong());
            // Seek moves by a distance in microseconds: 5 000 000 adds 5 000 ms to the current
            // position.
            loadLocked(m_current, positionLocked(now) + arguments[0].toLongLong() / 1000, m_playing, now);
        } else if (member == u"SetPosition"_s && arguments.size() == 2) {
            const QString path = arguments[0].value<QDBusObjectPath>().path();
            text += u' ' + path + u' ' + QString::number(arguments[1].toLongLong());
            // A position meant for another track is ignored, as MPRIS asks, so a late call cannot
            // move the track that followed. It is still logged and answered.
            if (path == u"/com/spotify/track/"_s + m_current.section(u':', -1)) {
                loadLocked(m_current, arguments[1].toLongLong() / 1000, m_playing, now);
            }
        } else if (member == u"OpenUri"_s && arguments.size() == 1) {
            const QString uri = arguments[0].toString();
            text += u' ' + uri;
            if (m_tracks.contains(uri)) {
                loadLocked(uri, 0, true, now);
            }
        }
    } else {
        reply = message.createErrorReply(QDBusError::UnknownInterface, message.interface());
    }
    // Reads stay out of the log, so polling does not fill it. Commands are logged even when they
    // changed nothing.
    if (!text.startsWith(u"Get"_s)) {
        m_calls.append(Call{now, text, positionLocked(now)});
    }
    return reply;
}

} // namespace hv::test

#include "moc_TimedMprisPlayer.cpp"
