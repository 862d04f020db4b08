#pragma once

#include "Async/AsyncChannel.h"
#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "CoreModels/AppConfig.h"
#include "CoreModels/AppInfo.h"
#include "CoreModels/UserRecords.h"
#include "Features/Call/CallSessionController.h"
#include "Hovella/Composition/SignedInGraph.h"
#include "Hovella/Rings/PushRingEvent.h"
#include "Hovella/Rings/PushRingReceiving.h"
#include "Music/JoinedListening.h"
#include "Observability/ObservabilityState.h"
#include "Session/SystemCallAction.h"

#include <QCoroTask>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QNetworkAccessManager;

namespace hv {

class APIClient;
class NotificationCenter;
class PushDeviceRegistration;
class PushRingHub;
class SessionController;
class SignalingClient;
class SignalingFeatures;
class SystemCallReporting;
class TokenVault;
class WindowRouter;

//! The contacts permission gate of the process, read by the New Hang command, the menu-bar panel and the ring
//! reporter's readiness check. Main thread only; `ready` notifies only on change.
class PermissionReadinessCoordinator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool ready READ isReady NOTIFY readyChanged)

public:
    //! `contactsFullyAuthorized` reads the address book's authorisation now: true only for full access.
    explicit PermissionReadinessCoordinator(std::function<bool()> contactsFullyAuthorized, QObject *parent = nullptr);

    bool isReady() const { return m_ready; }
    //! Reads the authorisation again and stores it when it changed.
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void readyChanged();

private:
    std::function<bool()> m_read;
    bool m_ready = false;
};

//! The composition root: one per process, made by the application at launch. It builds the process-wide
//! services (REST and signaling clients, the account session, push registration and the push ring hub with
//! their streams) and owns the signed-in graph of the current user, which it builds, starts and tears down as
//! the session changes. Main thread only.
class AppServices : public QObject, public PushRingReceiving
{
    Q_OBJECT
    Q_PROPERTY(bool startupReady READ isStartupReady NOTIFY startupReadyChanged)
    Q_PROPERTY(hv::SignedInGraph *home READ home NOTIFY homeChanged)
    Q_PROPERTY(bool hasPendingPushRings READ hasPendingPushRings NOTIFY pendingPushRingsChanged)

public:
    //! The alert-registration retry waits before each of its three tries.
    static constexpr std::array<std::chrono::seconds, 3> kAlertRetryDelays{std::chrono::seconds(1),
                                                                           std::chrono::seconds(3),
                                                                           std::chrono::seconds(8)};

    //! What the root takes from its surroundings; tests replace parts. Empty members get the process's own.
    struct Environment
    {
        QNetworkAccessManager *network = nullptr;
        std::shared_ptr<Clock> clock;
        //! The session token vault; by default the keyring, scoped to the API host and port.
        std::shared_ptr<TokenVault> tokenVault;
        std::shared_ptr<NotificationCenter> notifications;
        //! The application's information values; by default the ones built into the binary.
        std::optional<InfoDictionary> info = bundledAppInfo();
        //! Moves preferences of an older installation into the current defaults at construction.
        bool migrateLegacyDefaults = true;
        //! How each signed-in graph builds its stores.
        SignedInGraphFactories home;
        //! How call engines make their transports; without it (and without `home.callSession`) the graph runs
        //! no call media.
        CallSessionController::TransportFactoryMaker callTransports;
        //! The telemetry state every request, span and sign-in shares; by default one with the installation id
        //! kept in the user defaults.
        std::shared_ptr<ObservabilityState> observability;
    };

    AppServices(AppConfig config,
                std::shared_ptr<SystemCallReporting> reporter,
                PermissionReadinessCoordinator *permissions,
                WindowRouter *windowRouter,
                Environment environment,
                QObject *parent = nullptr);
    ~AppServices() override;

    //! Restores the session, reconciles and marks start-up ready, once per process; every caller awaits the one
    //! run and returns after it has finished.
    QCoro::Task<void> start();
    //! Builds and starts the graph of a ready user, and shuts down the graph of a user who is no longer signed in.
    void reconcileSession();
    //! The graph of `user`: the existing one when it is theirs, else a new one (not started).
    SignedInGraph *ensureSignedInGraph(const UserDTO &user);

    void handleActivation();
    QCoro::Task<bool> requestAlertAuthorization();
    void registerAlertDeviceToken(const QByteArray &token);
    void scheduleAlertRegistrationRetry();

    QCoro::Task<void> receivePushRing(RingEventDTO ring) override;
    void settlePushRing(const RingCorrelation &correlation);
    bool hasPendingPushRings() const;
    std::optional<QString> sessionBearerToken() const;

    //! "host:port" of the API base, which scopes the stored session ("local" and 0 when missing).
    static QString scopeKey(const QUrl &apiBaseURL);
    //! Each byte as two lower-case hexadecimal digits.
    static QString deviceTokenText(const QByteArray &token);

    const std::shared_ptr<APIClient> &api() const { return m_api; }
    SignalingClient *signaling() const { return m_signaling; }
    SignalingFeatures *signalingFeatures() const { return m_signalingFeatures; }
    const std::shared_ptr<SystemCallReporting> &reporter() const { return m_reporter; }
    SessionController *session() const { return m_session; }
    PermissionReadinessCoordinator *permissions() const { return m_permissions; }
    WindowRouter *windowRouter() const { return m_windowRouter; }
    PushDeviceRegistration *devices() const { return m_devices.get(); }
    PushRingHub *ringHub() const { return m_ringHub; }
    const AsyncChannel<PushRingEvent> &pushRings() const { return m_pushRings; }
    const AsyncChannel<std::monostate> &alertRegistrationRequests() const { return m_alertRegistrationRequests; }
    SignedInGraph *home() const { return m_home; }
    //! Shared music's record of who listens along to which session, kept across the in-call screens' stores.
    const std::shared_ptr<JoinedListening> &joinedListening() const { return m_joinedListening; }
    bool isStartupReady() const { return m_startupReady; }
    bool hasAlertRetry() const { return m_alertRetryTask != nullptr; }

Q_SIGNALS:
    void startupReadyChanged();
    void homeChanged();
    void pendingPushRingsChanged();

private:
    QCoro::Task<void> startup(std::stop_token token);
    QCoro::Task<void> alertRetry(std::stop_token token);
    static QCoro::Task<void> yieldWhenAuthorized(QPointer<AppServices> self);
    static QCoro::Task<void> storeAlertToken(QPointer<AppServices> self, QString text);
    void setStartupReady(bool ready);
    void setHome(SignedInGraph *home);
    void dropHome(SignedInGraphShutdownReason reason);

    AppConfig m_config;
    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
    std::shared_ptr<APIClient> m_api;
    SignalingClient *m_signaling = nullptr; // child
    SignalingFeatures *m_signalingFeatures = nullptr; // child of the client
    std::shared_ptr<SystemCallReporting> m_reporter;
    std::shared_ptr<JoinedListening> m_joinedListening = std::make_shared<JoinedListening>();
    std::shared_ptr<PushDeviceRegistration> m_devices; // the sign-out hook holds it too
    AsyncChannel<PushRingEvent> m_pushRings;
    AsyncChannel<std::monostate> m_alertRegistrationRequests;
    PushRingHub *m_ringHub = nullptr; // child
    std::shared_ptr<NotificationCenter> m_notifications;
    SessionController *m_session = nullptr; // child
    QPointer<PermissionReadinessCoordinator> m_permissions;
    QPointer<WindowRouter> m_windowRouter;
    SignedInGraphFactories m_homeFactories;
    SignedInGraph *m_home = nullptr; // child; deleted later when dropped, so late readers see it gone
    bool m_startupReady = false;
    bool m_startupStarted = false;
    TaskHandle m_startupTask;
    std::unique_ptr<TaskHandle> m_alertRetryTask;
};

} // namespace hv
