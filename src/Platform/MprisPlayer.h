#pragma once

#include <QCoroTask>

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace hv {

//! One read of an MPRIS player's state: the playback status, the current item's metadata as far as a music
//! player reports it, and the position and volume, each absent when the player left it out.
struct MprisStatus
{
    QString playbackStatus; //!< "Playing", "Paused" or "Stopped" as the player spells it
    QString trackId; //!< mpris:trackid, an object path or (older players) a plain string; empty when none
    bool trackIdIsObjectPath = false;
    QString url; //!< xesam:url
    QString title;
    QStringList artists;
    std::optional<QString> album;
    std::optional<qint64> lengthUs;
    QString artUrl;
    std::optional<qint64> positionUs;
    std::optional<double> volume; //!< 0.0 to 1.0

    bool operator==(const MprisStatus &) const = default;
};

//! A media player on the session bus that speaks MPRIS 2 (org.mpris.MediaPlayer2.Player). Every call is
//! asynchronous and bounded by the timeout given at construction, so an awaiting caller always goes on: a player
//! that hangs counts as one that did not answer. Failures give no result and are logged with the bus's error.
//!
//! The player is found by name: exactly `busName` first, else the first name that extends it with a dot
//! (packagings that register "<name>.instance<pid>"). Once found the name is kept until a call fails.
class MprisPlayer
{
public:
    MprisPlayer(QDBusConnection bus, QString busName, std::chrono::milliseconds timeout);

    QCoro::Task<std::optional<MprisStatus>> status();
    QCoro::Task<bool> play();
    QCoro::Task<bool> pause();
    QCoro::Task<bool> next();
    QCoro::Task<bool> previous();
    //! SetPosition on the given track; a player ignores it for a track that is no longer current.
    QCoro::Task<bool> setPosition(QString trackObjectPath, qint64 positionUs);
    //! A relative seek, for players whose track ids are not object paths.
    QCoro::Task<bool> seekBy(qint64 offsetUs);
    QCoro::Task<bool> openUri(QString uri);
    QCoro::Task<std::optional<double>> volume();
    QCoro::Task<bool> setVolume(double volume);

    const QString &busName() const { return m_state->busName; }
    //! Calls sent and not yet answered or timed out.
    int callsAwaited() const { return m_state->awaited; }

private:
    //! What a call needs after its reply. A call holds it, not the player, so a reply that arrives after the
    //! player went (the app quitting while a call waits) ends that call without touching the player.
    struct State
    {
        QDBusConnection bus;
        QString busName;
        std::chrono::milliseconds timeout;
        QString resolved;
        int awaited = 0;
    };

    static QCoro::Task<QDBusMessage> ask(std::shared_ptr<State> state, QDBusMessage message);
    static QCoro::Task<std::optional<QString>> resolvedName(std::shared_ptr<State> state);
    static QCoro::Task<bool> callPlayer(std::shared_ptr<State> state, QString method, QVariantList arguments);

    std::shared_ptr<State> m_state;
};

} // namespace hv
