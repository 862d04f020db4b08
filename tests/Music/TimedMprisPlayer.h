#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QHash>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <mutex>

namespace hv::test {

//! A music player on a test's private bus that keeps exact time on the steady clock and answers every call after a
//! delay the test sets, on a thread of its own, as a player in another process would: a call takes effect half the
//! delay after it arrives (a read is taken then, a seek lands then) and is answered the other half later. A window
//! thread that is held busy does not hold it. It logs every call with the instant it took effect.
class TimedMprisPlayer final : public QDBusVirtualObject
{
    Q_OBJECT

public:
    using SteadyMs = std::chrono::milliseconds;

    struct Call
    {
        qint64 atMs = 0; //!< steady-clock milliseconds
        QString text; //!< "Play", "SetPosition /com/spotify/track/x 10000000", "OpenUri spotify:track:x"
        qint64 positionAfterMs = 0;
    };

    //! Registers under `name` on `bus` and starts its thread.
    TimedMprisPlayer(QDBusConnection bus, const QString &name);
    ~TimedMprisPlayer() override;

    bool isServing() const { return m_serving; }
    void setDelay(std::chrono::milliseconds delay) { m_delayMs = delay.count(); }
    void addTrack(const QString &uri, const QString &title, const QString &artist, qint64 lengthMs);
    void load(const QString &uri, qint64 positionMs, bool playing);

    static qint64 steadyNowMs();
    //! Where the player stands at a steady-clock instant (its own exact time).
    qint64 positionAtMs(qint64 steadyMs) const;
    QString current() const;
    bool isPlaying() const;
    QList<Call> calls() const;
    //! The calls whose text starts with `prefix` and that took effect at or after `sinceMs`.
    int count(const QString &prefix, qint64 sinceMs = 0) const;

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &path) const override;

private:
    struct Track
    {
        QString title;
        QString artist;
        qint64 lengthMs = 0;
    };

    //! Carries out a call at the instant it takes effect; its reply.
    QDBusMessage carryOut(const QDBusMessage &message);
    QVariantMap properties() const; // with m_mutex held
    qint64 positionLocked(qint64 steadyMs) const;
    void loadLocked(const QString &uri, qint64 positionMs, bool playing, qint64 atMs);

    QDBusConnection m_bus;
    QThread m_thread;
    bool m_serving = false;
    std::atomic<qint64> m_delayMs{0};
    mutable std::mutex m_mutex;
    QHash<QString, Track> m_tracks;
    QString m_current;
    bool m_playing = false;
    qint64 m_baseMs = 0;
    qint64 m_baseAt = 0;
    double m_volume = 1.0;
    QList<Call> m_calls;
};

} // namespace hv::test
