#pragma once

#include "Async/Clock.h"
#include "CoreModels/Identifier.h"
#include "CoreModels/PartyInviteRecords.h"
#include "CoreModels/PartyRecords.h"
#include "CoreModels/RingRecords.h"
#include "Features/Parties/PartyActionState.h"
#include "Features/Parties/PartyMuteMirror.h"
#include "Features/Parties/PartyOutgoingRings.h"
#include "Features/Parties/PartySocketBinding.h"
#include "Networking/Signaling/ReconnectBackoff.h"
#include "Networking/Signaling/SignalingEvent.h"
#include "Session/SystemCallAction.h"

#include <QCoroTask>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace hv {

class CallQoSCenter;
class PartiesAPI;
class SignalingConnecting;
class SystemCallReporting;

//! The ring half of the store: shows, queues and settles incoming rings and keeps outgoing ring state. The
//! parties store hands it what the signaling channel delivers about rings; without one, ring events are dropped.
class PartiesRingHandling
{
public:
    virtual ~PartiesRingHandling() = default;
    virtual QCoro::Task<void> handleIncomingRing(RingEventDTO ring, bool reportedExternally) = 0;
    virtual QCoro::Task<void> handleRingCancel(RingCancelDTO cancel) = 0;
    //! After the store has recorded the state's entries.
    virtual QCoro::Task<void> handleRingState(RingStateDTO state) = 0;
    //! Declines kept while the channel was down go out now.
    virtual QCoro::Task<void> flushPendingDeclines() = 0;
};

//! The signed-in user's parties and the one party whose hang they are in: lists and refreshes the parties,
//! opens, creates, joins and leaves them, binds the current party on the signaling channel and binds it again
//! after a reconnect, sends the REST heartbeat while the socket does not carry the party, and tells the call
//! layer when media may start (its part `socket`, with the channel's state). How the user's own actions stand
//! (opening, leaving, the last failure) is its part `actions`.
//!
//! Main thread only. Every asynchronous result is checked against the store's generations before it is
//! applied: `listGeneration` (list loads), `sessionGeneration` (open, join, create, leave, end),
//! `socketPushGeneration` and the per-party push counts (pushed party states), `resyncGeneration`, and the
//! signaling client's party-state message count. At most one bind, one resynchronisation, one leave and one
//! open/join/create run at a time.
class PartiesStore final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hasCurrentParty READ hasCurrentParty NOTIFY currentChanged)

public:
    struct ListState
    {
        enum class Kind { Loading, Loaded, Failed };
        Kind kind = Kind::Loading;
        QString failure; //!< the user text of `Failed`

        static ListState loading() { return {}; }
        static ListState loaded() { return {Kind::Loaded, {}}; }
        static ListState failed(QString text) { return {Kind::Failed, std::move(text)}; }
        bool operator==(const ListState &) const = default;
    };

    struct Dependencies
    {
        std::shared_ptr<PartiesAPI> api;
        //! Absent: no realtime operation at all (the list is polled). Must outlive the store.
        SignalingConnecting *signaling = nullptr;
        UserID viewerID;
        std::shared_ptr<SystemCallReporting> reporter;
        std::function<void(RingCorrelation)> settlePushRing;
        //! The one party of a guest session.
        std::optional<PartyID> guestParty;
        std::shared_ptr<CallQoSCenter> qos;
        //! The current access token, or none.
        std::function<std::optional<QString>()> bearer;
        std::shared_ptr<Clock> clock;
        //! Draws the jitter of retry waits (uniform in [0, 1]); the system's random source when absent.
        ReconnectBackoff::RandomSource random;
    };

    static constexpr auto kPollInterval = std::chrono::seconds(4);
    static constexpr auto kResyncRetryInterval = std::chrono::seconds(1);
    //! The longest wait between resynchronisation refreshes that the server keeps failing.
    static constexpr auto kResyncRetryCap = std::chrono::seconds(30);
    static constexpr auto kHeartbeatInterval = std::chrono::seconds(2);
    //! How long a pushed state that ends the user's hang must stand before the call ends on it.
    static constexpr auto kHangEndHold = std::chrono::milliseconds(1000);

    explicit PartiesStore(Dependencies dependencies, QObject *parent = nullptr);
    ~PartiesStore() override;

    // ---- state ----
    const QList<PartyDTO> &parties() const { return m_parties; }
    const ListState &state() const { return m_state; }
    const std::optional<PartyDTO> &current() const { return m_current; }
    //! Whether the last refresh of the list ended with an error from the server or the network.
    bool lastRefreshFailed() const { return m_lastRefreshFailed; }
    const UserID &viewerID() const { return m_deps.viewerID; }

    bool hasCurrentParty() const { return m_current.has_value(); }
    //! Whether the channel carries the parties, the party it carries and the go-ahead for that party's media.
    const PartySocketBinding &socket() const { return m_socket; }
    //! A session opening, a leave under way, the last action's failure and the statuses the call layer reads.
    PartyActionState &actions() { return m_actions; }
    const PartyActionState &actions() const { return m_actions; }
    //! The mute of the current party's hang, mirrored to the desktop's call surface and the peers.
    PartyMuteMirror &mute() { return m_mute; }
    //! The ring entries of the parties, the rings the user starts and the request for the add-member sheet.
    PartyOutgoingRings &outgoingRings() { return m_outgoing; }
    const PartyOutgoingRings &outgoingRings() const { return m_outgoing; }

    // ---- handlers and seams ----
    void setSessionEndedHandler(std::function<void(PartyID)> handler) { m_hooks.sessionEnded = std::move(handler); }
    //! Runs on a later main-loop turn after every change the call layer derives from the store.
    void setCallStateChangedHandler(std::function<void()> handler) { m_hooks.callStateChanged = std::move(handler); }
    void setRingHandler(PartiesRingHandling *rings) { m_hooks.rings = rings; }
    void setSystemCallSessionID(std::optional<SessionID> session);

    // ---- lifecycle ----
    //! The store's run: starts the signaling client, refreshes, then handles events until `token` is stopped;
    //! without signaling, refreshes every 4 s instead.
    QCoro::Task<void> bootstrap(std::stop_token token);
    //! `reason`: "signout" or "identityChanged". Drops every result in flight.
    void shutdown(const QString &reason);

    // ---- list ----
    //! True when the fetched list was applied.
    QCoro::Task<bool> refresh(std::stop_token token = {});

    // ---- opening, joining, creating ----
    //! Joins the party whose other members are exactly `memberIDs` (the preferred one, a live one, the first
    //! listed), or creates one.
    QCoro::Task<void> startParty(QList<UserID> memberIDs,
                                 std::optional<PartyID> preferredPartyID,
                                 std::stop_token token = {});
    //! Joins `party`, answering `ring` when given. True when the party became current.
    QCoro::Task<bool> join(PartyDTO party, std::optional<RingEventDTO> ring, std::stop_token token = {});
    QCoro::Task<void> createParty(std::optional<QString> name, QList<UserID> memberIDs, std::stop_token token = {});

    // ---- leaving and heartbeat ----
    QCoro::Task<bool> leave(bool fromSystem, std::stop_token token = {});
    //! Sends a heartbeat every `interval` while the socket does not carry the current party; runs until `token`
    //! is stopped.
    QCoro::Task<void> runHeartbeatLoop(Clock::Duration interval, std::stop_token token);

    // ---- invites and members ----
    QCoro::Task<std::optional<InviteDTO>> mintInvite(std::optional<QString> targetName,
                                                     std::optional<QString> targetPhone);
    QCoro::Task<void> addMember(UserID userID, std::stop_token token = {});

Q_SIGNALS:
    void partiesChanged();
    void stateChanged();
    void currentChanged();

private:
    // Reads the bookkeeping below for tests of the rules built on it; no caller needs it.
    friend class PartiesStoreTestPeer;
    // Runs the store's own steps one at a time, for tests that drive what its run would.
    friend class PartiesStoreTestSteps;

    //! The push generations at the start of the last refresh that applied.
    struct RefreshGeneration
    {
        std::uint64_t local = 0;
        std::optional<std::uint64_t> signaling;
    };

    //! The party to bind again once the running resynchronisation has refreshed the list.
    struct ReconnectBind
    {
        PartyID id;
        int generation = 0;
    };

    // ---- the store's own steps ----
    //! The realtime channel is gone (or the store stops).
    void dropRealtime();
    QCoro::Task<void> handleSignalingEvent(SignalingEvent event);
    QCoro::Task<void> upsertParty(PartyDTO party, bool authoritative);
    QCoro::Task<void> sendHeartbeat(std::stop_token token = {});
    //! Whether a pushed state of the current party would end the user's hang (they are no longer in its session).
    bool endsCurrentHang(const PartyDTO &state) const;
    //! Takes the held ending state: it has stood for kHangEndHold with no state since that keeps the hang.
    QCoro::Task<void> takeHeldHangEnd();
    void requestResync(std::optional<PartyID> rebindPartyID, int sessionGeneration, bool followUp);
    QCoro::Task<void> bindSocket(PartyID partyID, int sessionGeneration);
    //! Adopts a party the server returned for the current party (from a side call).
    QCoro::Task<void> applyServerParty(PartyDTO party);
    //! Makes `party` current; when that ends the previous party's session, it ends with `reason`.
    void endCurrentSession(std::optional<PartyDTO> party, const QString &reason);
    QCoro::Task<void> removeCurrentAuthoritatively(QString reason);

    QCoro::Task<void> runEventLoop(std::stop_token token);
    QCoro::Task<void> runPoll(std::stop_token token);
    QCoro::Task<void> runResync(int generation, std::stop_token token);
    void finishResync(int generation);
    QCoro::Task<void> rebindAfterResync(std::optional<PartyID> partyID, int sessionGeneration);
    QCoro::Task<void> applyCurrentPartyUpdate(PartyDTO party, bool authoritative);
    void publishMediaReadiness(const PartyID &partyID);
    void clearBindingPartyID(const PartyID &partyID);
    void clearSocketBinding();
    void finishQoSOperation(bool seated, std::optional<QUuid> operationID);
    // ---- a join's stages, in the order PartiesStoreSessions.cpp gives ----
    struct JoinPlan;
    enum class JoinRoute;
    struct JoinAnswer;
    enum class JoinBinding;
    //! The access token to join with, unless a join may not start now.
    std::optional<QString> mayJoin(const std::stop_token &token) const;
    //! Leaves the current party when it is another; true when the store is free to join.
    QCoro::Task<bool> leaveOtherPartyFor(PartyID partyID, std::stop_token token);
    //! Claims the session for the join: its generation, the errors cleared, the call-quality operation begun.
    JoinPlan beginJoin(PartyDTO party, std::optional<RingEventDTO> ring, QString bearer);
    //! Asks the server to join (or answers the ring) over the socket, or over REST when the socket is out of reach.
    QCoro::Task<JoinAnswer>
    askToJoin(PartyID partyID, std::optional<RingEventDTO> ring, QString bearer, std::stop_token token);
    //! The server's answer over the socket; throws what it failed with, a socket out of reach among it.
    static QCoro::Task<JoinAnswer>
    askOverSignaling(SignalingConnecting *signaling, PartyID partyID, std::optional<RingEventDTO> ring);
    //! Makes the answer current, or the listed copy when a newer push came meanwhile; none when another join, a
    //! stop or a push that ends the viewer's session overtook it (the join is then over).
    std::optional<JoinBinding> seatJoined(const JoinPlan &plan, JoinAnswer answer, const std::stop_token &token);
    //! The answer, or the listed copy when a push of the party since is newer and still has the viewer in its
    //! session; none when it has not.
    std::optional<PartyDTO> stateToSeat(const JoinPlan &plan,
                                        const JoinAnswer &answer,
                                        bool hasSignaling,
                                        std::optional<std::uint64_t> received) const;
    QCoro::Task<void> bindJoined(PartyID partyID, int generation, JoinBinding binding);
    QCoro::Task<void> finishJoinFailure(std::exception_ptr error, int generation, std::optional<QUuid> operation);
    //! Asks the server to leave `partyID` over the socket that has it bound, or over REST when the socket is out
    //! of reach.
    QCoro::Task<PartyDTO> askToLeave(PartyID partyID, QString bearer, std::stop_token token);
    QCoro::Task<void> endSystemCall(std::optional<SessionID> session, bool leaving);
    void notifyCallStateChanged();
    SignalingConnecting *signaling() const;
    std::optional<std::uint64_t> receivedPartyStateGeneration() const;
    std::optional<std::uint64_t> connectedSocketGeneration() const;

    void setParties(QList<PartyDTO> parties);
    void setState(ListState state);
    void setCurrent(std::optional<PartyDTO> party);

    Dependencies m_deps;
    //! The signaling channel when it is a QObject: tells when it is gone.
    struct SignalingGuard
    {
        QPointer<QObject> object;
        bool guarded = false;
    } m_signalingGuard;
    //! What the app hooked to the store after building it.
    struct Hooks
    {
        PartiesRingHandling *rings = nullptr;
        std::function<void(PartyID)> sessionEnded;
        std::function<void()> callStateChanged;
    } m_hooks;

    QList<PartyDTO> m_parties;
    ListState m_state;
    std::optional<PartyDTO> m_current;
    //! The call-quality operation of the running join, and the party whose reconnect it measures.
    struct QoS
    {
        std::optional<PartyID> pendingReconnectPartyID;
        std::optional<QUuid> operationID;
    } m_qos;
    std::optional<SessionID> m_systemCallSessionID;

    //! Against which every asynchronous result is checked before it is applied.
    struct Generations
    {
        int list = 0;
        int session = 0;
        std::uint64_t socketPush = 0;
        QHash<PartyID, std::uint64_t> socketPartyPush;
        std::optional<RefreshGeneration> lastRefresh;
    } m_generations;
    bool m_lastRefreshFailed = false; // the last refresh ended with an error from the server or the network

    //! The running resynchronisation: its own stop source, so that dropRealtime can cancel it.
    struct Resync
    {
        bool running = false;
        std::shared_ptr<std::stop_source> stop;
        int generation = 0;
        bool followUpNeeded = false;
        std::optional<ReconnectBind> pendingBind;
    } m_resync;

    //! A pushed state that would end the user's hang, held back for a moment: a server whose state of the party goes
    //! and comes back (flapping, a glitch during a restart) must not end a call that goes on. Any state that keeps the
    //! hang drops it, and a newer ending state replaces it.
    struct HeldHangEnd
    {
        std::optional<PartyDTO> state;
        std::unique_ptr<TimerHandle> timer; // runs out kHangEndHold after the first ending state
    } m_heldHangEnd;

    //! The heartbeat loops running, oldest first: only the first sends.
    struct HeartbeatLoops
    {
        QList<quint64> running;
        quint64 last = 0;
    } m_heartbeats;

    PartySocketBinding m_socket;
    PartyActionState m_actions;
    PartyMuteMirror m_mute;
    PartyOutgoingRings m_outgoing;
};

} // namespace hv
