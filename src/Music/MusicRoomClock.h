#pragma once

#include "Async/Clock.h"
#include "CoreModels/Instant.h"

#include <QList>
#include <QObject>

#include <memory>
#include <optional>

namespace hv {

class MusicSignaling;

//! A listening session's estimate of the server's clock: the signaling channel's own offset once it measured one,
//! else the samples the session's states and commands carried (the newest `kSamples`, the largest winning). The
//! scheduled commands wait on it and a follower's player is aligned by it. Tells its own change; main thread only.
class MusicRoomClock final : public QObject
{
    Q_OBJECT

public:
    static constexpr int kSamples = 8;

    MusicRoomClock(std::shared_ptr<Clock> clock, MusicSignaling &signaling, QObject *parent = nullptr);
    ~MusicRoomClock() override;

    //! The clock the session's waits run on.
    Clock &clock() const { return *m_clock; }
    const QList<double> &samplesMS() const { return m_samplesMS; }
    const std::optional<double> &calibratedOffsetMS() const { return m_calibratedOffsetMS; }
    //! Server clock minus the device's: the channel's own, else the largest sample, else 0.
    double offsetMS() const;
    //! The device's wall clock now, to the millisecond.
    Instant deviceNow() const;
    //! Milliseconds until `executeAtMS` on the server's clock; 0 without an instant or when it has passed.
    qint64 delayMS(std::optional<qint64> executeAtMS) const;
    //! How late `executeAtMS` is now, in milliseconds; none when it cannot be told (`representable` is then false).
    std::optional<qint64> latenessMS(qint64 executeAtMS, bool *representable) const;

    //! What a state or a command of the session tells of the server's clock: the channel's offset as it stands, and
    //! a sample from `serverNowMS` when the server stamped one.
    void observe(std::optional<qint64> serverNowMS);

Q_SIGNALS:
    void changed();

private:
    const std::shared_ptr<Clock> m_clock;
    MusicSignaling &m_signaling;
    QList<double> m_samplesMS;
    std::optional<double> m_calibratedOffsetMS;
};

} // namespace hv
