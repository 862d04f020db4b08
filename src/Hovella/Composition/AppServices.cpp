/*
 * Builds the process-wide services in dependency order and keeps the signed-in graph in step with
 * the session. start() runs startup() once, which restores the session and reconciles; after that,
 * session state changes lead back to reconcileSession(), which drops, builds or starts the graph.
 * Alert registration requests and push rings go out through channels. Coroutines that touch the
 * root after a wait test a guarded pointer first, because the root may be destroyed while they are
 * suspended.
 */
#include "Hovella/Composition/AppServices.h"

#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Async/NextTurn.h"
#include "Async/Sleep.h"
#include "Async/SystemClock.h"
#include "ContactsKit/ContactsSyncEngine.h"
#include "CoreModels/Notifying.h"
#include "CoreModels/SettingsFormat.h"
#include "Hovella/Common/Logging.h"
#include "Hovella/Composition/GraphCallSession.h"
#include "Hovella/Composition/GraphChat.h"
#include "Hovella/Composition/GraphPartiesStore.h"
#include "Hovella/Rings/PushDeviceRegistration.h"
#include "Hovella/Rings/PushRingHub.h"
#include "Networking/Rest/APIClient.h"
#include "Networking/Signaling/SignalingClient.h"
#include "Networking/Signaling/SignalingFeatures.h"
#include "Observability/InstallationID.h"
#include "Platform/NotificationCenter.h"
#include "Platform/SecretServiceCredentialStore.h"
#include "Platform/UserDefaults.h"
#include "Session/AlertPushRegistration.h"
#include "Session/KeychainTokenVault.h"
#include "Session/LegacyDefaultsMigrator.h"
#include "Session/SessionController.h"
#include "Session/SystemCallReporting.h"

#include <QNetworkAccessManager>
#include <QSettings>
#include <QUrl>

namespace hv {

using namespace Qt::StringLiterals;

// ---- PermissionReadinessCoordinator -----------------------------------------------------------------------

PermissionReadinessCoordinator::PermissionReadinessCoordinator(std::function<bool()> contactsFullyAuthorized,
                                                               QObject *parent)
    : QObject(parent)
    , m_read(std::move(contactsFullyAuthorized))
    , m_ready(m_read ? m_read() : false)
{ }

// Without a reader function the gate counts as not ready, here as in the constructor.
void PermissionReadinessCoordinator::refresh()
{
    const bool ready = m_read ? m_read() : false;
    hv::setNotifying(m_ready, ready, this, &PermissionReadinessCoordinator::readyChanged);
}

// ---- AppServices ------------------------------------------------------------------------------------------

namespace {

// Holds the engine while it syncs, so that a graph dropped meanwhile does not take it away under the sync.
QCoro::Task<void> syncFriends(std::shared_ptr<ContactsSyncEngine> engine)
{
    auto sync = engine->sync();
    co_await std::move(sync);
}

// Accepts only values stored as strings. A missing key gives an invalid QVariant, which fails the
// type test, and a number 5 gives nullopt too instead of being converted to "5".
std::optional<QString> stringInfo(const std::optional<InfoDictionary> &info, const QString &key)
{
    if (!info) {
        return std::nullopt;
    }
    const QVariant value = info->value(key);
    if (value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return value.toString();
}

// A free function, because the captures of a lambda that is itself a coroutine die with the
// lambda. Parameters live in the coroutine frame, so the registration stays alive until the
// withdrawal ends.
QCoro::Task<void> unregisterHook(std::shared_ptr<PushDeviceRegistration> devices, QString token)
{
    auto withdrawing = devices->unregister(std::move(token));
    co_await withdrawing;
}

} // namespace

// QUrl::port() returns -1 when the URL names no port, which becomes 0: host `api` with port 8443
// gives "api:8443", without a port "api:0", and an empty URL "local:0". The result scopes the
// stored session, so another format would look for it under another key.
QString AppServices::scopeKey(const QUrl &apiBaseURL)
{
    const QString host = apiBaseURL.host(QUrl::FullyEncoded);
    const int port = apiBaseURL.port();
    return (host.isEmpty() ? u"local"_s : host) + u':' + QString::number(port < 0 ? 0 : port);
}

// Leading zeros are kept: the bytes 0x0A 0xFF become "0aff".
QString AppServices::deviceTokenText(const QByteArray &token)
{
    return QString::fromLatin1(token.toHex());
}

// Each step uses what earlier ones made: the API client takes the network manager, the ring hub
// the reporter, and the session both the API client and the device registration. Moving a step up
// would hand over a null pointer.
AppServices::AppServices(AppConfig config,
                         std::shared_ptr<SystemCallReporting> reporter,
                         PermissionReadinessCoordinator *permissions,
                         WindowRouter *windowRouter,
                         Environment environment,
                         QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_clock(environment.clock ? std::move(environment.clock) : std::make_shared<SystemClock>())
    , m_pushRings(Buffering::unbounded(), ChannelLifetime::OutlivesReaders)
    , m_alertRegistrationRequests(Buffering::unbounded(), ChannelLifetime::OutlivesReaders)
    , m_permissions(permissions)
    , m_windowRouter(windowRouter)
    , m_homeFactories(std::move(environment.home))
{
    // Factories from the environment win; defaults fill only the gaps. The chat default has to
    // wait until the signaling features exist.
    if (!m_homeFactories.partiesStore) {
        m_homeFactories.partiesStore = &GraphPartiesStore::make;
    }
    if (!m_homeFactories.callSession && environment.callTransports) {
        m_homeFactories.callSession = GraphCallSession::factory(environment.callTransports);
    }
    // Runs ahead of the installation ID lookups below, so that they read the defaults after the
    // old values have been moved.
    if (environment.migrateLegacyDefaults) {
        UserDefaults defaults = UserDefaults::standard();
        LegacyDefaultsMigrator::migrateKnownValues(defaults, environment.info);
    }

    QNetworkAccessManager *network = environment.network;
    if (!network) {
        m_ownNetwork = std::make_unique<QNetworkAccessManager>();
        network = m_ownNetwork.get();
    }
    // One state is shared by the API client, the signaling client and the session. The session
    // comes last and takes it by move, so a new user of it belongs before that point.
    std::shared_ptr<ObservabilityState> observability = std::move(environment.observability);
    if (!observability) {
        QSettings defaults(standardDefaultsPath(), SettingsFormat::format());
        observability = std::make_shared<ObservabilityState>(ObservabilityState::storedInstallationID(defaults));
    }
    m_api = std::make_shared<APIClient>(m_config,
                                        network,
                                        APIClient::pushInstallationIDStoredIn(UserDefaults::standard().fileName()),
                                        observability);
    SignalingClient::Environment signaling;
    signaling.observability = observability;
    m_signaling = new SignalingClient(m_config, std::move(signaling), this);
    // Made right after the client, so no pushed envelope is routed before the feature feeds exist.
    m_signalingFeatures = new SignalingFeatures(*m_signaling);
    if (!m_homeFactories.chat) {
        m_homeFactories.chat = GraphChat::factory(m_signalingFeatures, m_clock);
    }
    // A friend who accepted a link on another device shows at once: the friends list is fetched again.
    connect(m_signalingFeatures, &SignalingFeatures::friendAdded, this, [this] {
        if (m_home && m_home->contacts()) {
            detach(syncFriends(m_home->contacts()));
        }
    });
    // There is always a reporter object, so the hub and the graphs get one even when the caller
    // passes null.
    m_reporter = reporter ? std::move(reporter) : std::make_shared<NoopCallReporter>();

    m_devices = std::make_shared<PushDeviceRegistration>(m_api, m_clock);
    m_ringHub = new PushRingHub(m_reporter, m_pushRings, m_clock, this);
    connect(m_ringHub, &PushRingHub::pendingChanged, this, &AppServices::pendingPushRingsChanged);

    std::shared_ptr<TokenVault> tokenVault = std::move(environment.tokenVault);
    if (!tokenVault) {
        tokenVault =
            std::make_shared<KeychainTokenVault>(scopeKey(m_config.apiBaseURL()),
                                                 stringInfo(environment.info, u"HovellaKeychainAccessGroup"_s),
                                                 stringInfo(environment.info, u"HovellaLegacyKeychainAccessGroup"_s),
                                                 KeychainTokenVault::legacyServices(),
                                                 std::make_shared<SecretServiceCredentialStore>());
    }
    m_notifications = environment.notifications ? std::move(environment.notifications)
                                                : std::make_shared<FreedesktopNotificationCenter>();

    // Sign-out waits for the withdrawal of this installation's push registration, with the outgoing token.
    m_session = new SessionController(
        m_api,
        std::move(tokenVault),
        [devices = m_devices](QString token) {
            return unregisterHook(devices, std::move(token));
        },
        std::move(observability),
        this);
    // Without a root view of its own yet, the root follows the session itself once start-up has run.
    connect(m_session, &SessionController::stateChanged, this, [this] {
        // Changes during restore() are passed over, since startup() reconciles itself once
        // restoring has finished.
        if (m_startupReady) {
            reconcileSession();
        }
    });

    // Any request that finds the session's token refused ends the session, not only the check at start-up: a
    // back end that has forgotten it would otherwise refuse every request while the app looks merely offline.
    m_api->setUnauthorizedHandler([session = QPointer(m_session)](const QString &bearer) {
        if (!session) {
            return;
        }
        // Queued, so the session ends on its own thread in a later event loop turn, not inside the
        // request that was refused. The pointer is tested again because the session may go in
        // between.
        QMetaObject::invokeMethod(
            session.data(),
            [session, bearer] {
                if (session) {
                    detach(session->endRejectedSession(bearer));
                }
            },
            Qt::QueuedConnection);
    });

    // Asks the session on each call instead of keeping a token, so sign-in and sign-out take
    // effect without telling the registration.
    m_devices->setBearerProvider([session = QPointer(m_session)]() -> std::optional<QString> {
        return session ? session->bearerToken() : std::nullopt;
    });
}

// The graph is a child, but ~QObject would delete it only after this object's members are gone,
// among them the channels and the device registration. Deleting it here avoids that, and `m_home`
// is already null while the graph's destructor runs.
AppServices::~AppServices()
{
    m_alertRetryTask.reset();
    if (m_home) {
        delete std::exchange(m_home, nullptr);
    }
}

QCoro::Task<void> AppServices::start()
{
    // The flag is set before the task starts and never cleared, so a second call, even during the
    // first run, only joins it.
    if (!m_startupStarted) {
        m_startupStarted = true;
        m_startupTask.start([this](std::stop_token token) {
            return startup(token);
        });
    }
    QPointer self(this);
    auto joining = m_startupTask.join();
    co_await joining;
}

QCoro::Task<void> AppServices::startup(std::stop_token token)
{
    QPointer self(this);
    co_await nextTurn();
    if (!self || token.stop_requested()) {
        co_return;
    }
    auto restoring = m_session->restore();
    co_await restoring;
    if (!self) {
        co_return;
    }
    // Reconciling comes first, so whoever hears startupReadyChanged finds the graph of a restored,
    // ready user already in `home`.
    reconcileSession();
    setStartupReady(true);
}

// When user A gives way to B, the viewer IDs differ, so A's graph is dropped with IdentityChanged
// and B's is built once the session is ready. Without a user, the graph is dropped with SignOut
// and none is built. For the same user the graph stays, and start() is called on it again at each
// ready reconcile.
void AppServices::reconcileSession()
{
    m_devices->syncTokens();
    const auto &user = m_session->currentUser();
    if (m_home && (!user || m_home->viewerID() != user->id)) {
        dropHome(user ? SignedInGraphShutdownReason::IdentityChanged : SignedInGraphShutdownReason::SignOut);
    }
    if (m_session->stateKind() == SessionController::StateKind::Ready && user) {
        ensureSignedInGraph(*user)->start();
    }
}

// Needs a graph in `m_home`. It is shut down before homeChanged tells of its going, and deleted
// only from the event loop, so code still running in it or reacting to the signal does not lose
// the object underfoot.
void AppServices::dropHome(SignedInGraphShutdownReason reason)
{
    SignedInGraph *old = m_home;
    qCInfo(lcShell, "home stack shutdown reason=%s", qUtf8Printable(rawValue(reason)));
    old->shutdown(reason);
    setHome(nullptr);
    if (m_homeFactories.configureMetrics) {
        m_homeFactories.configureMetrics(std::nullopt, nullptr);
    }
    old->deleteLater();
}

// reconcileSession() has already dropped another user's graph, so the replacing path serves direct
// callers. There `home` goes straight from the old graph to the new one with a single homeChanged,
// never through null.
SignedInGraph *AppServices::ensureSignedInGraph(const UserDTO &user)
{
    if (m_home && m_home->viewerID() == user.id) {
        return m_home;
    }
    if (m_home) {
        // Stays in `home` until the new graph replaces it.
        m_home->shutdown(SignedInGraphShutdownReason::IdentityChanged);
    }
    SignedInGraph::Inputs inputs;
    inputs.api = m_api;
    inputs.signaling = m_signalingFeatures;
    inputs.rtc = m_signalingFeatures;
    inputs.session = m_session;
    inputs.viewerID = user.id;
    inputs.reporter = m_reporter;
    inputs.pushRings = m_pushRings;
    inputs.windowRouter = m_windowRouter;
    inputs.settlePushRing = [self = QPointer(this)](RingCorrelation correlation) {
        if (self) {
            self->settlePushRing(correlation);
        }
    };
    // Copied, not moved: the graph of a later user needs the same factories.
    inputs.factories = m_homeFactories;
    inputs.clock = m_clock;
    SignedInGraph *old = m_home;
    setHome(new SignedInGraph(std::move(inputs), this));
    if (old) {
        old->deleteLater();
    }
    return m_home;
}

void AppServices::setHome(SignedInGraph *home)
{
    m_home = home;
    Q_EMIT homeChanged(); // every assignment notifies
}

void AppServices::setStartupReady(bool ready)
{
    hv::setNotifying(m_startupReady, ready, this, &AppServices::startupReadyChanged);
}

// ---- alert registration -----------------------------------------------------------------------------------

void AppServices::handleActivation()
{
    // Permissions can change outside the app while it is in the background, so each activation
    // reads them again. The notification check has to wait for an answer and therefore runs
    // detached.
    if (m_permissions) {
        m_permissions->refresh();
    }
    m_devices->syncTokens();
    detach(yieldWhenAuthorized(QPointer(this)));
}

QCoro::Task<void> AppServices::yieldWhenAuthorized(QPointer<AppServices> self)
{
    if (!self) {
        co_return;
    }
    // isAuthorized() works on a reference, so this shared pointer keeps the center alive through
    // the wait even if the root goes meanwhile.
    std::shared_ptr<NotificationCenter> center = self->m_notifications;
    auto asking = AlertPushRegistration::isAuthorized(*center);
    const bool authorized = co_await asking;
    if (self && authorized) {
        self->m_alertRegistrationRequests.yield({});
    }
}

QCoro::Task<bool> AppServices::requestAlertAuthorization()
{
    QPointer self(this);
    std::shared_ptr<NotificationCenter> center = m_notifications;
    auto asking = AlertPushRegistration::requestAuthorization(*center);
    const bool granted = co_await asking;
    // The answer reaches the caller even when the root is gone; only the registration request is
    // then left out.
    if (self && granted) {
        m_alertRegistrationRequests.yield({});
    }
    co_return granted;
}

void AppServices::registerAlertDeviceToken(const QByteArray &token)
{
    // A token has arrived, so the retries have served their purpose; hasAlertRetry() turns false.
    m_alertRetryTask.reset();
    detach(storeAlertToken(QPointer(this), deviceTokenText(token)));
}

QCoro::Task<void> AppServices::storeAlertToken(QPointer<AppServices> self, QString text)
{
    co_await nextTurn();
    if (!self) {
        co_return;
    }
    // The token is set before syncing, so that this sync already covers it.
    self->m_devices->setToken(DeviceTokenKind::Alert, std::move(text));
    self->m_devices->syncTokens();
}

void AppServices::scheduleAlertRegistrationRetry()
{
    // Assigning a new handle destroys the previous one, so there is one retry handle at a time. It
    // stays set after the last try, until a token arrives or the root goes.
    m_alertRetryTask = std::make_unique<TaskHandle>();
    m_alertRetryTask->start([this](std::stop_token token) {
        return alertRetry(token);
    });
}

// The delays of 1, 3 and 8 seconds add up, so the tries fall about 1, 4 and 12 seconds after the
// start, plus the time the checks take. A try without authorisation does not end the loop, as
// permission may come before the next one; nor does a successful request.
QCoro::Task<void> AppServices::alertRetry(std::stop_token token)
{
    QPointer self(this);
    std::shared_ptr<Clock> clock = m_clock;
    std::shared_ptr<NotificationCenter> center = m_notifications;
    for (const auto delay : kAlertRetryDelays) {
        try {
            auto sleeping = sleepFor(delay, token, *clock);
            co_await sleeping;
        } catch (const CancelledError &) { }
        // A cancelled sleep throws, and the empty handler leaves it to this test to end the loop
        // quietly.
        if (token.stop_requested() || !self) {
            co_return;
        }
        auto asking = AlertPushRegistration::isAuthorized(*center);
        const bool authorized = co_await asking;
        // Tested again, since a stop or the root's end may have come while the center was asked.
        if (token.stop_requested() || !self) {
            co_return;
        }
        if (authorized) {
            m_alertRegistrationRequests.yield({});
        }
    }
}

// ---- push intake ------------------------------------------------------------------------------------------

QCoro::Task<void> AppServices::receivePushRing(RingEventDTO ring)
{
    // The caller resumes only after the hub has finished receiving the ring.
    QPointer<PushRingHub> hub = m_ringHub;
    auto receiving = hub->receive(std::move(ring));
    co_await receiving;
}

// Signed-in graphs reach this too, through the `settlePushRing` closure in their inputs.
void AppServices::settlePushRing(const RingCorrelation &correlation)
{
    m_ringHub->settle(correlation);
}

bool AppServices::hasPendingPushRings() const
{
    // Asks the hub each time; its pendingChanged signal, passed on in the constructor, tells
    // bindings when to read again.
    return m_ringHub->hasPending();
}

std::optional<QString> AppServices::sessionBearerToken() const
{
    return m_session ? m_session->bearerToken() : std::nullopt;
}

} // namespace hv

#include "moc_AppServices.cpp"
