#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "CoreModels/Identifier.h"
#include "Features/Call/CallEngine.h"
#include "Features/Call/CallSessionStore.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace hv {

class CallQoSCenter;
class CallSceneAccess;
class RtcSignaling;
class ThermalGovernor;

//! Decides when the signed-in user has call media and keeps at most one `CallEngine` running: one per live
//! session of the current party in which the viewer takes part, once the store has said media may start and
//! while the session is not blocked. Every change of that (party, session, readiness generation) ends the
//! running engine and starts a fresh one only after the old one has finished, teardown included. Beside the
//! engine it keeps the store's heartbeat running, binds the system mute to the running engine, and passes
//! the in-call screen's mute reports to the store one at a time. Main thread only; nothing here throws.
class CallSessionController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(hv::CallEngine *engine READ engine NOTIFY engineChanged)

public:
    //! Makes, once per engine, the factory of that engine's transports (each engine's transports share one
    //! camera source, made for the viewer's display name).
    using TransportFactoryMaker =
        std::function<CallEngine::TransportFactory(const UserID &selfID, const QString &displayName)>;

    struct Dependencies
    {
        CallSessionStore *store = nullptr; //!< must outlive the controller
        RtcSignaling *signaling = nullptr; //!< must outlive the controller
        UserID viewerID;
        std::function<QString()> viewerName;
        CallSceneAccess *scenes = nullptr; //!< must outlive the controller
        std::shared_ptr<CallQoSCenter> qos;
        std::shared_ptr<ThermalGovernor> thermal;
        TransportFactoryMaker transports;
        //! Handed to every engine; the system clock when absent.
        std::shared_ptr<Clock> clock;
    };

    static constexpr auto kHeartbeatInterval = std::chrono::seconds(2);

    explicit CallSessionController(Dependencies dependencies, QObject *parent = nullptr);
    ~CallSessionController() override;

    void start();
    void stop();
    //! The store's call state changed (readiness, binding, blocks, shutdown).
    void storeStateChanged();
    //! A local mute tap of the in-call screen, with the store's current live session.
    void reportMute(bool muted, const SessionID &sessionID);

    //! The running engine; what it publishes is in its `state()`.
    CallEngine *engine() const { return m_engine; }
    bool isRunning() const { return m_running; }

    //! The call media the store's state asks for.
    struct MediaDescriptor
    {
        PartyID partyID;
        SessionID sessionID;
        std::uint64_t readinessGeneration = 0;
        bool operator==(const MediaDescriptor &) const = default;
    };
    std::optional<MediaDescriptor> mediaDescriptor() const;

Q_SIGNALS:
    void engineChanged();

private:
    struct EngineDeleter
    {
        void operator()(CallEngine *engine) const { engine->deleteLater(); }
    };
    using EngineHolder = std::unique_ptr<CallEngine, EngineDeleter>;

    void reevaluateMedia();
    void scheduleReevaluation();
    static QCoro::Task<void> mediaTask(QPointer<CallSessionController> self,
                                       std::shared_ptr<TaskHandle> previous,
                                       std::optional<MediaDescriptor> next,
                                       std::stop_token token);
    QCoro::Task<void> startMediaEngine(MediaDescriptor descriptor, std::stop_token token);
    void engineEnded(const QUuid &token, CallEngine *engine);
    static QCoro::Task<bool>
    systemMute(QPointer<CallEngine> engine, QPointer<CallSessionController> self, SessionID session, bool muted);
    static QCoro::Task<void> muteReportTask(QPointer<CallSessionController> self,
                                            std::shared_ptr<TaskHandle> previous,
                                            bool muted,
                                            SessionID session,
                                            std::stop_token token);

    CallSessionStore *m_store;
    RtcSignaling *m_signaling;
    const UserID m_viewerID;
    std::function<QString()> m_viewerName;
    CallSceneAccess *m_scenes;
    std::shared_ptr<CallQoSCenter> m_qos;
    std::shared_ptr<ThermalGovernor> m_thermal;
    TransportFactoryMaker m_transports;
    std::shared_ptr<Clock> m_clock;

    QPointer<CallEngine> m_engine;
    bool m_running = false;
    bool m_reevaluationQueued = false;
    std::optional<MediaDescriptor> m_descriptor;
    std::shared_ptr<TaskHandle> m_mediaTask;
    std::shared_ptr<TaskHandle> m_heartbeatTask;
    std::shared_ptr<TaskHandle> m_muteReportTask;
};

} // namespace hv
