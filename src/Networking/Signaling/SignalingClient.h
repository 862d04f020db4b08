#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "CoreModels/AppConfig.h"
#include "Networking/Signaling/ReconnectBackoff.h"
#include "Networking/Signaling/ServerClockEstimate.h"
#include "Networking/Signaling/SignalEnvelope.h"
#include "Networking/Signaling/SignalingErrors.h"
#include "Networking/Signaling/SignalingFeeds.h"
#include "Networking/Signaling/SignalingOutbox.h"
#include "Networking/Signaling/SignalingPartyBindings.h"
#include "Networking/Signaling/SignalingReconnect.h"
#include "Networking/Signaling/SignalingReplies.h"
#include "Networking/Signaling/SignalingSocket.h"
#include "Observability/RequestTracing.h"

#include <QCoroTask>

#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

namespace hv {

//! The one WebSocket per signed-in user to the back end: JSON envelopes both ways, requests matched with their
//! replies, a heartbeat that also estimates the server clock, reconnection with jittered backoff, and the feeds
//! of what the server pushes. Lives on one thread (its executor): every member is called there, and every late
//! result is checked against the run, socket or join generation that it belongs to before it touches state.
//!
//! The client keeps the run and its socket; its parts keep the rest: the requests waiting for replies
//! (SignalingReplies), the frames waiting to be written (SignalingOutbox), when to connect again
//! (SignalingReconnect), the feeds and routes of what arrives (`feeds()`) and what it keeps of the parties joined
//! over it (`parties()`).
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

    using JoinEpochRequirement = SignalingJoinEpoch;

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
    //! run's feeds first: consumers take `feeds().eventStream()` and their feature feeds again after a start. A
    //! start while a stop is still finishing takes effect once that stop has ended (a later stop cancels it).
    void start(TokenProvider tokenProvider);
    //! Stops the run, closes the socket, fails pending requests with CancelledError, ends every feed, and
    //! completes once the run loop has ended.
    QCoro::Task<void> stop();
    void resetStreams();

    ConnectionState state() const { return m_state; }
    bool isConnected() const { return m_state.kind == ConnectionState::Kind::Connected; }
    //! The socket generation while connected with a socket; none otherwise.
    std::optional<std::uint64_t> connectionGeneration() const;
    int reconnectAttempt() const { return m_reconnect.attempt(); }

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
    //! The event feed, the feature feeds' groups and the routes of inbound kinds.
    SignalingFeeds &feeds() { return m_feeds; }
    //! The join epochs, the sockets parties were joined on and the count of party states.
    SignalingPartyBindings &parties() { return m_parties; }
    //! Queues a one-way frame behind the requests (same order, one write at a time); a failed write fails
    //! nothing. Returns false when there is no socket.
    bool enqueueOneWay(std::string kind, std::optional<JSONValue> payload);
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
    void beginRun(std::uint64_t generation, TokenProvider tokenProvider);
    QCoro::Task<void> runLoop(std::uint64_t generation, TokenProvider tokenProvider, std::stop_token token);
    QCoro::Task<std::uint64_t> openWebSocket(QString accessToken);
    //! Waits for the server's hello, the first envelope on a new socket. Throws a cancellation when the client or
    //! the socket went meanwhile, a bad reply when the first envelope is anything else, and what the read failed with.
    QCoro::Task<void> awaitHello(std::shared_ptr<SignalingSocket> socket, std::uint64_t generation);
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

    void enqueueFrame(SignalingOutbox::Frame frame);
    void writeFrameNow(const SignalingOutbox::Frame &frame, const std::shared_ptr<SignalingSocket> &socket);
    QCoro::Task<void> drainSendQueue();

    void startHeartbeat(std::uint64_t generation);
    QCoro::Task<void> heartbeatLoop(std::uint64_t generation, std::stop_token token);
    QCoro::Task<SignalEnvelope> pingWithoutRun();

    void publishConnectionEvent(SignalingEvent event);
    void setState(ConnectionState state);

    const AppConfig m_config;
    SignalingSocketFactory m_socketFactory;
    std::shared_ptr<Clock> m_clock;
    UpgradeInstrumentation m_instrumentation;

    // The connection.
    std::shared_ptr<SignalingSocket> m_task; // the current socket
    std::uint64_t m_socketGeneration = 0;
    std::optional<std::uint64_t> m_helloTimedOutGeneration;
    ConnectionState m_state;

    // The run.
    std::shared_ptr<TaskHandle> m_runTask;
    std::optional<std::uint64_t> m_activeRunGeneration;
    // The run being stopped: m_runTask stays set until its loop has ended.
    bool m_stopping = false;
    // A start made while a stop was finishing: its run generation (feeds already reset) and provider.
    std::optional<std::pair<std::uint64_t, TokenProvider>> m_startAfterStop;
    std::uint64_t m_runGeneration = 0;
    SignalingReconnect m_reconnect;

    // The heartbeat and the server clock its pongs measure.
    TaskHandle m_heartbeatTask;
    ServerClockEstimate m_clockSamples;

    SignalingReplies m_replies;
    SignalingOutbox m_outbox;
    SignalingFeeds m_feeds;
    SignalingPartyBindings m_parties;
};

} // namespace hv
