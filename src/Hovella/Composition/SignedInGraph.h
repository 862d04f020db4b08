#pragma once

#include "Async/AsyncChannel.h"
#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "CoreModels/Identifier.h"
#include "Features/Onboarding/HomeStack.h"
#include "Hovella/CallScenes/CallSceneCoordinator.h"
#include "Hovella/Composition/SignedInGraphPorts.h"
#include "Hovella/Rings/PushRingEvent.h"
#include "Session/SystemCallAction.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <concepts>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

namespace hv {

class APIClient;
class SignalingConnecting;
class RtcSignaling;
class SessionController;
class SystemCallReporting;
class WindowRouter;
// Built by the telemetry and contacts areas; the graph only holds them, through the factories below.
class TelemetrySink;
class CallQoSCenter;
class ThermalGovernor;
class ContactsSyncEngine;
class PartiesStore;
class IncomingRings;
class CallSessionController;

//! Why a signed-in graph is torn down; the raw value goes to the parties store.
enum class SignedInGraphShutdownReason { SignOut, IdentityChanged };
QString rawValue(SignedInGraphShutdownReason reason);
std::optional<SignedInGraphShutdownReason> signedInGraphShutdownReason(const QString &raw);

//! The pending request to open the create-hang sheet with friends already picked; handed out at most once.
struct CreatePartyRequestBuffer
{
    std::optional<QUuid> id;
    QSet<UserID> initialPicks;

    //! The picks when `requestID` is the pending one (the buffer empties), else none and nothing changes.
    std::optional<QSet<UserID>> consume(const QUuid &requestID);
    bool operator==(const CreatePartyRequestBuffer &) const = default;
};

using BearerProvider = std::function<std::optional<QString>()>;
using SettlePushRing = std::function<void(RingCorrelation)>;

//! What a parties factory builds: the store the graph drives, and the parties list and ring half behind it that
//! the app's windows, tray and call sessions read (none for a store without them). Both live as long as the
//! driven store.
struct BuiltParties
{
    BuiltParties() = default;
    template <std::derived_from<PartiesStoring> Store>
    BuiltParties(std::unique_ptr<Store> store) // NOLINT(google-explicit-constructor): a store with no parts to show
        : driven(std::move(store))
    { }

    std::unique_ptr<PartiesStoring> driven;
    PartiesStore *store = nullptr;
    IncomingRings *rings = nullptr;
};

//! What a call session factory builds: the session the graph drives, and the controller behind it whose
//! engine the app's call screens and menus show (none for a session without one). It lives as long as the
//! driven session.
struct BuiltCallSession
{
    BuiltCallSession() = default;
    template <std::derived_from<CallSessionControlling> Session>
    BuiltCallSession(std::unique_ptr<Session> session) // NOLINT(google-explicit-constructor): no controller to show
        : driven(std::move(session))
    { }

    std::unique_ptr<CallSessionControlling> driven;
    CallSessionController *controller = nullptr;
};

//! How the graph builds the stores it composes. Each area plugs its own store in here as it lands; a factory
//! left empty means the graph runs without that part.
struct SignedInGraphFactories
{
    struct PartiesInputs
    {
        std::shared_ptr<APIClient> api;
        SignalingConnecting *signaling = nullptr;
        UserID viewerID;
        std::shared_ptr<SystemCallReporting> reporter;
        SettlePushRing settlePushRing;
        std::shared_ptr<CallQoSCenter> qos;
        BearerProvider bearer;
    };
    struct CallSessionInputs
    {
        PartiesStoring *store = nullptr;
        //! The parties list and ring half behind `store`; the call session needs both.
        PartiesStore *partiesStore = nullptr;
        IncomingRings *rings = nullptr;
        //! The call signaling of the user's channel; without it no call session is built.
        RtcSignaling *rtc = nullptr;
        UserID viewerID;
        std::function<QString()> viewerName;
        CallSceneCoordinator *callScenes = nullptr;
        std::shared_ptr<CallQoSCenter> qos;
        std::shared_ptr<ThermalGovernor> thermal;
    };
    struct ChatInputs
    {
        PartyID partyID;
        UserID viewerID;
        std::shared_ptr<APIClient> api;
        SignalingConnecting *signaling = nullptr;
        BearerProvider bearer;
        bool liveTextOnly = false;
        std::function<std::optional<QString>(UserID)> memberName;
    };

    std::function<BuiltParties(PartiesInputs)> partiesStore;
    std::function<BuiltCallSession(CallSessionInputs)> callSession;
    std::function<std::unique_ptr<ChatRunning>(ChatInputs)> chat;
    std::function<std::shared_ptr<ContactsSyncEngine>(std::shared_ptr<APIClient>, BearerProvider)> contacts;
    //! Built once per graph with the access token held when the graph is built.
    std::function<std::shared_ptr<TelemetrySink>(std::shared_ptr<APIClient>, QString token)> telemetrySink;
    std::function<std::shared_ptr<CallQoSCenter>(std::shared_ptr<TelemetrySink>)> qualityCentre;
    //! Tells the process's metrics forwarder who is signed in (none at sign-out) and where to post.
    std::function<void(std::optional<UserID>, std::shared_ptr<TelemetrySink>)> configureMetrics;
    //! The process's one thermal governor, shared by every graph.
    std::shared_ptr<ThermalGovernor> thermal;
};

//! One party's chat store and call control intent, kept while the party screen may come back to it.
class PartyCallState
{
public:
    PartyCallState(PartyID party, CallSceneCoordinator *callScenes, std::unique_ptr<ChatRunning> chat);
    //! Cancels the runner.
    ~PartyCallState();

    //! Runs the chat unless a runner is already set (also one that has ended).
    void start();
    //! Stops the chat and cancels the runner; the state stays usable and can be started again.
    void stop();

    //! The party's intent, kept by the call scenes (none once they are gone).
    CallControlIntent *controlIntent() const;
    ChatRunning *chat() const { return m_chat.get(); }
    bool hasRunner() const { return m_runner != nullptr; }

private:
    PartyID m_party;
    QPointer<CallSceneCoordinator> m_callScenes;
    std::shared_ptr<ChatRunning> m_chat;
    std::unique_ptr<TaskHandle> m_runner;
};

//! The object graph of one signed-in user: the parties store fed by the push ring stream, the call session
//! controller and call scenes, the telemetry of the user's calls, the contacts sync engine, the chat states of
//! at most eight recent parties, and the one-shot request to open the create-hang sheet. Built by the
//! composition root, started once, shut down once and then dropped. Main thread only.
class SignedInGraph : public QObject, public onboarding::HomeStack
{
    Q_OBJECT
    Q_PROPERTY(bool hasCreateRequest READ hasCreateRequest NOTIFY createRequestChanged)

public:
    static constexpr std::size_t kMaximumRetainedPartyCallStates = 8;

    struct Inputs
    {
        std::shared_ptr<APIClient> api;
        SignalingConnecting *signaling = nullptr;
        //! The same channel's call signaling, for the call session.
        RtcSignaling *rtc = nullptr;
        SessionController *session = nullptr;
        UserID viewerID;
        std::shared_ptr<SystemCallReporting> reporter;
        //! The process's push ring stream; the graph's runner is its reader while the graph runs.
        AsyncChannel<PushRingEvent> pushRings;
        WindowRouter *windowRouter = nullptr;
        SettlePushRing settlePushRing;
        SignedInGraphFactories factories;
        //! Tells whether a push ring read from the stream has already expired.
        std::shared_ptr<Clock> clock;
    };

    explicit SignedInGraph(Inputs inputs, QObject *parent = nullptr);
    ~SignedInGraph() override;

    //! Starts the call session controller and, once, the runner: the parties store's bootstrap beside the push
    //! ring loop. A graph that has been shut down is not started again.
    void start();
    void shutdown(SignedInGraphShutdownReason reason);

    //! The party's call state, created on first use and kept among the eight most recently used (never evicting
    //! the current party or the party holding the media). An existing state keeps its chat mode.
    PartyCallState *callState(const PartyID &party, bool liveTextOnly);
    QUuid requestCreateParty(QSet<UserID> initialPicks);
    std::optional<QSet<UserID>> consumeCreateRequest(const QUuid &requestID);

    const UserID &viewerID() const { return m_viewerID; }
    PartiesStoring *store() const { return m_store.get(); }
    //! The parties list behind the store; none for a store without one.
    PartiesStore *partiesStore() const { return m_partiesStore; }
    //! The ring half behind the store; none for a store without one.
    IncomingRings *incomingRings() const { return m_incomingRings; }
    CallSessionControlling *callSession() const { return m_callSession.get(); }
    //! The controller behind the call session; none for a session without one.
    CallSessionController *callSessionController() const { return m_callSessionController; }
    CallSceneCoordinator *callScenes() const { return m_callScenes; }
    WindowRouter *windowRouter() const { return m_windowRouter; }
    const std::shared_ptr<CallQoSCenter> &qos() const { return m_qos; }
    const std::shared_ptr<ThermalGovernor> &thermal() const { return m_thermal; }
    const std::shared_ptr<ContactsSyncEngine> &contacts() const { return m_contacts; }
    const CreatePartyRequestBuffer &createRequest() const { return m_createRequest; }
    bool hasCreateRequest() const { return m_createRequest.id.has_value(); }
    const std::deque<PartyID> &partyCallStateLRU() const { return m_partyCallStateLRU; }
    bool isRetained(const PartyID &party) const { return m_partyCallStates.contains(party); }
    bool isRunning() const { return m_runner != nullptr && !m_runner->isFinished(); }
    bool isShutDown() const { return m_shutDown; }

    // What the main window's router asks of the signed-in graph.
    QObject *homeObject() override { return this; }
    void requestCreatePartyWith(QSet<UserID> picks) override { requestCreateParty(std::move(picks)); }
    std::shared_ptr<ContactsSyncEngine> contactsEngine() const override { return m_contacts; }

Q_SIGNALS:
    void createRequestChanged();

private:
    QCoro::Task<void> run(std::stop_token token);
    static QCoro::Task<void> bootstrapChild(std::shared_ptr<PartiesStoring> store, std::stop_token token);
    static QCoro::Task<void> pushRingLoop(QPointer<SignedInGraph> self,
                                          AsyncChannel<PushRingEvent> rings,
                                          std::shared_ptr<Clock> clock,
                                          std::stop_token token);
    void sessionEnded(const PartyID &party);
    void touch(const PartyID &party);
    void trim();
    void setCreateRequest(CreatePartyRequestBuffer buffer);

    const UserID m_viewerID;
    std::shared_ptr<APIClient> m_api;
    SignalingConnecting *m_signaling;
    RtcSignaling *m_rtc;
    QPointer<SessionController> m_session;
    std::shared_ptr<SystemCallReporting> m_reporter;
    AsyncChannel<PushRingEvent> m_pushRings;
    std::shared_ptr<Clock> m_clock;
    WindowRouter *m_windowRouter;
    SignedInGraphFactories m_factories;
    BearerProvider m_bearerProvider;
    std::shared_ptr<TelemetrySink> m_telemetrySink;
    std::shared_ptr<CallQoSCenter> m_qos;
    std::shared_ptr<ThermalGovernor> m_thermal;
    CallSceneCoordinator *m_callScenes;
    std::shared_ptr<ContactsSyncEngine> m_contacts;
    CreatePartyRequestBuffer m_createRequest;
    std::unordered_map<PartyID, std::unique_ptr<PartyCallState>> m_partyCallStates;
    std::deque<PartyID> m_partyCallStateLRU;
    bool m_shutDown = false;
    // Declared after what they use and before the runner: the runner's tasks reach the store and the controller,
    // so the runner is cancelled first on destruction.
    std::shared_ptr<PartiesStoring> m_store; // shared with the runner's children, which may outlive the graph
    PartiesStore *m_partiesStore = nullptr; // owned by m_store
    IncomingRings *m_incomingRings = nullptr; // owned by m_store
    std::unique_ptr<CallSessionControlling> m_callSession;
    CallSessionController *m_callSessionController = nullptr; // owned by m_callSession
    std::unique_ptr<TaskHandle> m_runner;
};

} // namespace hv
