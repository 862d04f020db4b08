#pragma once

#include "Async/Clock.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>

namespace hv::test {

//! A music player on a test's private bus that answers as the Spotify client does over MPRIS, on the test's
//! clock. Its quirks reproduce what client versions differ in, and it keeps a journal of the calls it received.
class FakeMprisPlayer : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(bool CanSeek READ canSeek)

public:
    struct Track
    {
        QString title;
        QStringList artists;
        QString album;
        qint64 lengthUs = 0;
    };
    struct Quirks
    {
        bool positionAlwaysZero = false; //!< older clients: Position reads 0 whatever plays
        bool textTrackIds = false; //!< older clients: mpris:trackid is "spotify:track:<id>", not an object path
        bool ignoresVolume = false; //!< writes to Volume are dropped and it keeps reading the same
        bool ignoresOpenUri = false;
        bool hangs = false; //!< every method call and property read is left unanswered
    };

    FakeMprisPlayer(QDBusConnection bus, Clock &clock);
    //! Registers under `name` (default: Spotify's MPRIS name).
    bool serve(const QString &name = QStringLiteral("org.mpris.MediaPlayer2.spotify"));

    void addTrack(const QString &uri, Track track) { tracks.insert(uri, std::move(track)); }
    //! Loads a known track at `positionMs` and plays or pauses it.
    void load(const QString &uri, qint64 positionMs, bool playing);
    qint64 truePositionMs() const;

    QString playbackStatus() const;
    QVariantMap metadata() const;
    qlonglong position() const;
    double volume() const;
    void setVolume(double volume);
    bool canSeek() const { return true; }

    Quirks quirks;
    QHash<QString, Track> tracks;
    QString current;
    bool playing = false;
    double storedVolume = 1.0;
    //! Calls in order, with their arguments: "Play", "SetPosition /com/spotify/track/x 10000000", "OpenUri …",
    //! "GetVolume", "SetVolume 0.37".
    QStringList journal;
    //! Runs as the player reads its position for a caller, before it answers.
    std::function<void()> onPositionRead;

public Q_SLOTS:
    void Play();
    void Pause();
    void PlayPause();
    void Next();
    void Previous();
    void Seek(qlonglong offset);
    void SetPosition(const QDBusObjectPath &trackId, qlonglong position);
    void OpenUri(const QString &uri);

private:
    void record(const QString &call);
    qint64 nowMs() const;

    QDBusConnection m_bus;
    Clock &m_clock;
    qint64 m_baseMs = 0; // position at m_baseAt
    qint64 m_baseAt = 0; // wall-clock milliseconds
};

} // namespace hv::test
