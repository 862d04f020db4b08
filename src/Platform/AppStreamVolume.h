#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace hv {

//! The volume of one application's playback streams on the sound server, for players that ignore volume requests
//! of their own. Every call is bounded in time; a server or a stream that is not there gives no result.
class AppStreamVolume
{
public:
    virtual ~AppStreamVolume() = default;
    //! The average volume of the application's streams, 0 to 100 (rounded); none without a stream.
    virtual QCoro::Task<std::optional<int>> volumePercent() = 0;
    //! Sets every stream of the application to `percent` (0 to 100); false when none was set.
    virtual QCoro::Task<bool> setVolumePercent(int percent) = 0;
    //! Mutes or unmutes every stream of the application; false when none was changed.
    virtual QCoro::Task<bool> setMuted(bool muted) = 0;
};

//! `AppStreamVolume` over PulseAudio's sink inputs (PipeWire's pulse server too). A stream belongs to the
//! application when its application.process.binary or application.name equals the name, ignoring case. Each call
//! opens a short-lived connection on a worker thread, so the caller's thread never blocks on the server.
class PulseStreamVolume final : public AppStreamVolume
{
public:
    //! `server` empty: the default server (PULSE_SERVER, then the user's).
    PulseStreamVolume(QString applicationName, QByteArray server, std::chrono::milliseconds timeout);

    QCoro::Task<std::optional<int>> volumePercent() override;
    QCoro::Task<bool> setVolumePercent(int percent) override;
    QCoro::Task<bool> setMuted(bool muted) override;

private:
    QString m_applicationName;
    QByteArray m_server;
    std::chrono::milliseconds m_timeout;
};

} // namespace hv
