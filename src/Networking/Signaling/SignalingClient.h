#pragma once

#include "Async/AsyncChannel.h"
#include "Async/Clock.h"
#include "Async/OneShot.h"
#include "Async/TaskHandle.h"
#include "CoreModels/AppConfig.h"
#include "CoreModels/Identifier.h"
#include "Networking/Signaling/ReconnectBackoff.h"
#include "Networking/Signaling/RequestDeadlines.h"
#include "Networking/Signaling/ServerClockEstimate.h"
#include "Networking/Signaling/SignalEnvelope.h"
#include "Networking/Signaling/SignalSinkTable.h"
#include "Networking/Signaling/SignalingErrors.h"
#include "Networking/Signaling/SignalingEvent.h"
#include "Networking/Signaling/SignalingSocket.h"
#include "Observability/RequestTracing.h"

#include <QCoroTask>

#include <QHash>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

namespace hv {

//! The one WebSocket per signed-in user to the back end: JSON envelopes both ways, requests matched with their
//! replies, a heartbeat that also estimates the server clock, reconnection with jittered backoff, and the feeds
//! of what the server pushes. Lives on one thread (its executor): every member is called there, and every late
//! result is checked against the run, socket or join generation that it belongs to before it touches state.
class SignalingClient : public QObject
{
    Q_OBJECT

public:
    using Failure = SignalingFailure;
    //! Returns the current access token, or none when there is no signed-in user.
    using TokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;
    //! Opens the client span of the upgrade request and writes the identity and trace headers into it.
    using UpgradeInstrumentation =
        std::function<std::unique_ptr<ClientSpan>(QNetworkRequest &request, const QString &accessToken)>;

    static constexpr auto kHelloTimeout = std::chrono::seconds(10);
    static constexpr auto kRequestTimeout = std::chrono::seconds(10);
    // The back end drops sockets that stay silent much longer than this.
    static constexpr auto kHeartbeatInterval = std::chrono::seconds(20);
    static constexpr double kBackoffBase = 0.5;
    static constexpr double kBackoffCap = 15.0;
    static constexpr std::size_t kEventFeedLimit = 64;
    //! A send that waited longer than this in the queue is logged.
    static constexpr auto kQueueWarning = std::chrono::milliseconds(50);

    //! What the client uses of its surroundings; tests replace parts.
    struct Environment
    {
        //! Default: a QWebSocket per connection.
        SignalingSocketFactory socketFactory;
        //! Default: a clock that keeps counting through suspend, so timeouts fire on resume.
        std::shared_ptr<Clock> clock;
        //! Default: the system's random source.
        ReconnectBackoff::RandomSource random;
        //! Default: the request instrumentation of `observability` (identity headers, trace context, client span).
        UpgradeInstrumentation instrumentation;
        //! The telemetry state the default instrumentation reads and updates. Default: one of the client's own,
        //! with a new installation id.
        std::shared_ptr<ObservabilityState> observability;
        //! Whether to reconnect at once when the machine resumes from suspend (logind over the system bus).
        bool watchSystemSleep = true;
    };

    struct ConnectionState
    {
        enum class Kind { Idle, Connecting, Connected, Failed };
        Kind kind = Kind::Idle;
        QString failure; // Failed only

        static ConnectionState idle() { return {Kind::Idle, {}}; }
        static ConnectionState connecting() { return {Kind::Connecting, {}}; }
        static ConnectionState connected() { return {Kind::Connected, {}}; }
        static ConnectionState failed(QString text) { return {Kind::Failed, std::move(text)}; }
        bool operator==(const ConnectionState &) const = default;
    };

    //! A request that belongs to one join of a party: it is not written once a newer join or abandon of that
    //! party has begun.
    struct JoinEpochRequirement
    {
        PartyID party;
        std::uint64_t epoch = 0;
    };

    struct ReceivedEnvelope
    {
        SignalEnvelope envelope;
        Clock::WallTime receivedAt;
    };

    explicit SignalingClient(AppConfig config, QObject *parent = nullptr);
    SignalingClient(AppConfig config, Environment environment, QObject *parent = nullptr);
    ~SignalingClient() override;

    // ---- lifecycle ----
    //! Starts a run with `tokenProvider` unless one is running (which keeps its own provider). Ends the previous
    //! run's feeds first: consumers take `eventStream()` and their feature feeds again after a start. A start
    //! while a stop is still finishing takes effect once that stop has ended (a later stop cancels it).
    void start(TokenProvider tokenProvider);
    //! Stops the run, closes the socket, fails pending requests with CancelledError, ends every feed, and
    //! completes once the run loop has ended.
    QCoro::Task<void> stop();
    void resetStreams();

    ConnectionState state() const { return m_state; }
    bool isConnected() const { return m_state.kind == ConnectionState::Kind::Connected; }
    //! The socket generation while connected with a socket; none otherwise.
    std::optional<std::uint64_t> connectionGeneration() const;
    //! The current event feed (newest 64); a stream taken before a start is ended by that start.
    AsyncChannel<SignalingEvent> eventStream() const { return m_events; }
    //! How many decodable "party_state" envelopes have arrived since construction.
    std::uint64_t partyStateGeneration() const { return m_receivedPartyStateGeneration; }
    void invalidatePartyBinding(const PartyID &party) { m_boundSocketGeneration.remove(party); }
    //! The consumer of the event feed has finished a resynchronisation.
    void acknowledgeResync();
    int reconnectAttempt() const { return m_reconnectAttempt; }

    // ---- requests ----
    //! Sends one request and returns its reply, whatever its kind; an "error" reply throws Failure::server. Fails
    //! with Failure::notConnected, Failure::timeout (10 s from now, queueing included), CancelledError (`token`
    //! stopped, or the client stopped) or the socket's error.
    QCoro::Task<SignalEnvelope> request(std::string kind,
                                        std::optional<JSONValue> payload,
                                        std::optional<JoinEpochRequirement> requiredJoinEpoch = std::nullopt,
                                        std::stop_token token = {});
    //! Whether a failed request may have been lost in transit rather than refused.
    static bool isTransientFailure(const std::exception_ptr &error);

    // ---- heartbeat and server clock ----
    QCoro::Task<SignalEnvelope> ping(std::stop_token token = {});
    //! Milliseconds to add to the local wall clock to get the server's; none before the first pong of a run.
    std::optional<double> musicServerClockOffsetMS() const { return m_clockSamples.offsetMS(); }

    // ---- direct socket use (outside a run) ----
    //! Writes one envelope at once, without waiting in the send queue. Throws SignalingSocketError
    //! NotConnectedToInternet unless connected.
    QCoro::Task<void> send(std::string kind, std::optional<JSONValue> payload);
    QCoro::Task<SignalEnvelope> receive();
    QCoro::Task<std::uint64_t> connect(std::optional<QString> accessToken);
    void disconnect();

    // ---- for the feature feeds and requests ----
    std::uint64_t runGeneration() const { return m_runGeneration; }
    //! Feature feeds finished at stop and at every start, in the order added. Whoever adds a group removes it
    //! before the group dies.
    void addSinkGroup(SignalSinkGroup &group);
    void removeSinkGroup(SignalSinkGroup &group);
    //! Routes every inbound envelope of `kind` to `handler`, after any request it answers has been resumed.
    //! `owner` names the registrant for removeRoutes(); a handler that captures an object must be removed before
    //! that object dies.
    void addRoute(std::string kind, std::function<void(const SignalEnvelope &)> handler, const void *owner = nullptr);
    void removeRoutes(const void *owner);
    //! Queues a one-way frame behind the requests (same order, one write at a time); a failed write fails
    //! nothing. Returns false when there is no socket.
    bool enqueueOneWay(std::string kind, std::optional<JSONValue> payload);
    QHash<PartyID, std::uint64_t> &latestJoinEpochs() { return m_latestJoinEpoch; }
    QHash<PartyID, std::uint64_t> &boundSocketGenerations() { return m_boundSocketGeneration; }
    std::uint64_t socketGeneration() const { return m_socketGeneration; }
    //! Whether a socket exists, connected or still waiting for its "hello".
    bool hasSocket() const { return m_task != nullptr; }

    //! The machine has resumed from suspend: a socket that is waiting to reconnect does so at once, and an open
    //! one (most likely dead after the sleep) is replaced at once.
    void handleSystemResume();

    //! Settles one received envelope: clock sample, pending reply, party-state count, events and feature feeds.
    //! Synchronous; never throws.
    void handleInbound(const SignalEnvelope &envelope, Clock::WallTime receivedAt);

private:
    struct PendingRequest
    {
        std::shared_ptr<OneShot<SignalEnvelope>> continuation;
        std::uint64_t socketGeneration = 0;
    };
    struct OutgoingFrame
    {
        SignalEnvelope envelope;
        std::weak_ptr<SignalingSocket> socket;
        std::uint64_t socketGeneration = 0;
        std::optional<JoinEpochRequirement> requiredJoinEpoch;
        Clock::TimePoint enqueuedAt;
        bool expectsReply = false;
    };

    void beginRun(std::uint64_t generation, TokenProvider tokenProvider);
    QCoro::Task<void> runLoop(std::uint64_t generation, TokenProvider tokenProvider, std::stop_token token);
    QCoro::Task<std::uint64_t> openWebSocket(QString accessToken);
    void handleHelloTimeout(const std::shared_ptr<SignalingSocket> &socket, std::uint64_t generation);
    void closeSocket(std::optional<std::uint64_t> generation);
    QCoro::Task<ReceivedEnvelope> readEnvelope(std::shared_ptr<SignalingSocket> socket, std::uint64_t generation);
    //! The frame as it goes on `socket`, once checked against the socket and the join it belongs to. Throws what
    //! its write fails with.
    SignalingSocket::Message frameMessage(const SignalEnvelope &envelope,
                                          const std::shared_ptr<SignalingSocket> &socket,
                                          std::uint64_t generation,
                                          const std::optional<JoinEpochRequirement> &requiredJoinEpoch);
    QCoro::Task<void> writeEnvelope(SignalEnvelope envelope,
                                    std::shared_ptr<SignalingSocket> socket,
                                    std::uint64_t generation,
                                    std::optional<JoinEpochRequirement> requiredJoinEpoch);
    bool isCurrent(const std::shared_ptr<SignalingSocket> &socket, std::uint64_t generation) const;

    void enqueueFrame(OutgoingFrame frame);
    void writeFrameNow(const OutgoingFrame &frame, const std::shared_ptr<SignalingSocket> &socket);
    QCoro::Task<void> drainSendQueue();

    void failPendingRequest(std::uint64_t seq, std::exception_ptr error);
    void failAllPendingRequests(std::exception_ptr error);
    void failRequestsOfSocket(std::uint64_t generation, std::exception_ptr error);

    void startHeartbeat(std::uint64_t generation);
    QCoro::Task<void> heartbeatLoop(std::uint64_t generation, std::stop_token token);
    QCoro::Task<SignalEnvelope> pingWithoutRun();

    void publishConnectionEvent(SignalingEvent event);
    void emitEvent(SignalingEvent event);
    void finishFeeds();
    void setState(ConnectionState state);

    const AppConfig m_config;
    SignalingSocketFactory m_socketFactory;
    std::shared_ptr<Clock> m_clock;
    ReconnectBackoff::RandomSource m_random;
    UpgradeInstrumentation m_instrumentation;

    std::shared_ptr<SignalingSocket> m_task; // the current socket
    std::uint64_t m_socketGeneration = 0;
    std::optional<std::uint64_t> m_helloTimedOutGeneration;
    std::optional<std::uint64_t> m_stableSocketGeneration;
    std::shared_ptr<TaskHandle> m_runTask;
    std::optional<std::uint64_t> m_activeRunGeneration;
    // The run being stopped: m_runTask stays set until its loop has ended.
    bool m_stopping = false;
    // A start made while a stop was finishing: its run generation (feeds already reset) and provider.
    std::optional<std::pair<std::uint64_t, TokenProvider>> m_startAfterStop;
    std::uint64_t m_runGeneration = 0;
    TaskHandle m_heartbeatTask;
    // Cuts a backoff wait short when the machine resumes; replaced for every wait.
    std::shared_ptr<std::stop_source> m_backoffWake;
    bool m_reconnectAtOnce = false;

    std::uint64_t m_nextSeq = 0;
    std::unordered_map<std::uint64_t, PendingRequest> m_pending;
    RequestDeadlines m_requestDeadlines;
    std::unordered_map<std::uint64_t, Clock::WallTime> m_requestSentAt;
    std::deque<OutgoingFrame> m_sendQueue;
    bool m_writerRunning = false;

    ServerClockEstimate m_clockSamples;
    std::uint64_t m_receivedPartyStateGeneration = 0;
    std::unordered_map<std::uint64_t, std::uint64_t> m_correlatedPartyStateGenerations;
    std::optional<SignalingEvent> m_latestConnectionEdge;
    bool m_resyncOutstanding = false;
    bool m_resyncDirty = false;
    QHash<PartyID, std::uint64_t> m_latestJoinEpoch;
    QHash<PartyID, std::uint64_t> m_boundSocketGeneration;
    int m_reconnectAttempt = 0;
    ConnectionState m_state;

    AsyncChannel<SignalingEvent> m_events{Buffering::newest(kEventFeedLimit)};
    std::vector<SignalSinkGroup *> m_sinkGroups;
    struct RouteEntry
    {
        const void *owner;
        std::function<void(const SignalEnvelope &)> handler;
    };
    std::map<std::string, std::vector<RouteEntry>, std::less<>> m_routes;

    friend class SignalingClientTestAccess;

public:
    //! Correlation of party-state replies (seq of the reply → party-state generation), taken by the join.
    std::optional<std::uint64_t> takeCorrelatedPartyStateGeneration(std::uint64_t replySeq);
};

} // namespace hv
