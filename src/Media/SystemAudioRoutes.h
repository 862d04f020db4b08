#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <mutex>

namespace hv {

//! The names of the default microphone and the default speaker, as the sound server describes them.
struct SystemAudioRoute
{
    QString inputName;
    QString outputName;

    bool operator==(const SystemAudioRoute &) const = default;
};

//! The last route announced: an update reports whether either name changed, and keeps the route only then.
struct SystemAudioRouteTracker
{
    SystemAudioRoute current;

    bool update(const SystemAudioRoute &route)
    {
        if (route == current) {
            return false;
        }
        current = route;
        return true;
    }
};

//! The system audio route over the sound server (PulseAudio, or PipeWire's pulse server). `current` reads it
//! afresh on any thread. After `startMonitoring`, every change of either name is announced once through
//! `didChange`, on this object's thread, after the tracked route has been updated. A change of the device list
//! that leaves both defaults as they were announces nothing. Display information only: calls do not choose
//! devices from it. One per application (tests make their own, pointed at a private server).
class SystemAudioRoutes : public QObject
{
    Q_OBJECT
public:
    //! The name shown for a missing device or name.
    static constexpr const char *kUnavailable = "Unavailable";
    //! The name under which a change is announced (the `didChange` signal carries it in-process).
    static constexpr const char *kDidChangeNotification = "dev.hovella.system-audio-route-changed";

    //! `server` as libpulse takes it ("unix:/run/user/1000/pulse/native"); empty for the user's default.
    explicit SystemAudioRoutes(QByteArray server = {}, QObject *parent = nullptr);
    ~SystemAudioRoutes() override;

    //! Reads both default device names now. Never fails: what cannot be read is "Unavailable".
    SystemAudioRoute current() const;
    //! The first call reads the route (waiting for the server, up to a few seconds) and starts watching the server;
    //! later calls do nothing. Monitoring lasts as long as this object.
    void startMonitoring();
    //! As `startMonitoring`, for the window's thread: returns at once, and the first read, made on the monitor's own
    //! thread, is announced through `didChange` like a change. A sound server that hangs holds up nothing.
    void startMonitoringInBackground();
    bool isMonitoring() const;
    //! The route last announced (or read when monitoring started); "Unavailable" names before the first read.
    SystemAudioRoute trackedRoute() const;

Q_SIGNALS:
    void didChange();

private:
    class Monitor;
    friend class Monitor;
    void routeRead(const SystemAudioRoute &route);

    const QByteArray m_server;
    mutable std::mutex m_mutex; // guards m_tracker
    SystemAudioRouteTracker m_tracker{{QString::fromLatin1(kUnavailable), QString::fromLatin1(kUnavailable)}};
    std::unique_ptr<Monitor> m_monitor;
};

} // namespace hv
