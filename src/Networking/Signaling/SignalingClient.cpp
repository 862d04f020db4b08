/*
 * Keeps a signaling channel alive over a WebSocket: a run loop fetches a token, opens a socket,
 * waits for the server's hello, reads envelopes until the socket fails, then waits out a backoff
 * delay and tries again. A request registers a pending reply under its sequence number and sends
 * its frame through the outbox; handleInbound completes it when an envelope names that number in
 * its re field. The run generation tells an outdated loop to leave, and the socket generation ties
 * frames, replies and timers to the socket they were made for. The client can be destroyed while a
 * coroutine is suspended, so a coroutine that needs members after a co_await holds a QPointer and
 * checks it first. A stopped loop must have ended before the next one begins, which is why start
 * can be deferred until stop has joined it.
 */
#include "Networking/Signaling/SignalingClient.h"

#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Async/Settled.h"
#include "Async/Sleep.h"
#include "Networking/Signaling/BootTimeClock.h"
#include "Networking/Signaling/SignalKind.h"
#include "Networking/Signaling/SignalingSleepWatcher.h"
#include "Networking/Signaling/SignalingWebSocket.h"
#include "Observability/RequestTracing.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace hv {

namespace {

// The "ws" lines of the signaling channel (subsystem "dev.hovella.app", category "ws").
Q_LOGGING_CATEGORY(lcSignaling, "dev.hovella.app.ws", QtInfoMsg)

constexpr std::uint16_t kCloseNormal = 1000;
// Closes a socket whose hello did not come in time; a handshake that fails in another way closes
// with the protocol error code, and the feeds' callback uses the policy violation code.
constexpr std::uint16_t kCloseGoingAway = 1001;
constexpr std::uint16_t kCloseProtocolError = 1002;
constexpr std::uint16_t kClosePolicyViolation = 1008;

// The textual description of an error, for the failed state and the failure log line.
QString describe(const std::exception_ptr &error)
{
    // The first matching handler wins, so the specific types stand before std::exception. The
    // pointer must not be null, because std::rethrow_exception requires an exception to throw.
    try {
        std::rethrow_exception(error);
    } catch (const SignalingFailure &failure) {
        return QString::fromUtf8(failure.what());
    } catch (const SignalingSocketError &socketError) {
        return socketError.description();
    } catch (const CancelledError &) {
        return u"cancelled"_s;
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return u"unknown error"_s;
    }
}

// Truncates toward zero: 1.9 ms is logged as 1.
long wholeMilliseconds(Clock::Duration d)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::exception_ptr cancelled()
{
    return std::make_exception_ptr(CancelledError());
}

// Keeps the fraction: a time 1500 ms after the epoch gives 1.5. The pings send this value as their
// "t" field.
double secondsSinceEpoch(Clock::WallTime time)
{
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

} // namespace

SignalingClient::SignalingClient(AppConfig config, QObject *parent)
    : SignalingClient(std::move(config), Environment{}, parent)
{ }

// Parts that the environment leaves empty get a working default here, so a test or another host
// can replace just the ones it needs. The instrumentation comes last because its default also
// depends on the observability state.
SignalingClient::SignalingClient(AppConfig config, Environment environment, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_socketFactory(environment.socketFactory ? std::move(environment.socketFactory) : SignalingWebSocket::factory())
    , m_clock(environment.clock ? std::move(environment.clock) : std::make_shared<BootTimeClock>())
    , m_instrumentation(std::move(environment.instrumentation))
    , m_reconnect(environment.random ? std::move(environment.random) : &ReconnectBackoff::systemRandom)
    , m_replies(m_clock, kRequestTimeout)
    , m_feeds([this] {
        // Cancels the socket but leaves m_task set, so the socket still counts as current until
        // closeSocket or a failed handshake clears it.
        if (m_task) {
            m_task->cancel(kClosePolicyViolation);
        }
    })
{
    if (!m_instrumentation) {
        auto observability = environment.observability ? std::move(environment.observability)
                                                       : std::make_shared<ObservabilityState>(QUuid::createUuid());
        // The lambda owns the observability state through the shared pointer, so the state lives
        // as long as m_instrumentation does.
        m_instrumentation = [observability = std::move(observability)](QNetworkRequest &request,
                                                                       const QString &accessToken) {
            return Observability::instrument(*observability, request, "GET", accessToken);
        };
    }
    if (environment.watchSystemSleep) {
        // Owned by the client through the QObject parent, so it is deleted along with it.
        auto *watcher = new SignalingSleepWatcher(this);
        QObject::connect(watcher, &SignalingSleepWatcher::resumed, this, &SignalingClient::handleSystemResume);
    }
}

SignalingClient::~SignalingClient()
{
    // Coroutines of this client that are still suspended wake up later and find it gone (their QPointer checks).
    m_runGeneration += 1;
    // A destructor cannot await the loop's end as stop does; it only requests the cancellation and
    // fails what is pending.
    if (m_runTask) {
        m_runTask->cancel();
    }
    m_heartbeatTask.cancel();
    if (m_task) {
        m_task->cancel(kCloseNormal);
    }
    m_replies.failAll(cancelled());
    m_feeds.finish();
}

// ---- lifecycle --------------------------------------------------------------------------------------------------

void SignalingClient::start(TokenProvider tokenProvider)
{
    // A start during an active run changes nothing, and the run keeps the provider it began with.
    if (m_runTask && !m_stopping) {
        return;
    }
    if (m_startAfterStop) {
        return; // already waiting for the stop; like a running run, it keeps its own provider
    }
    resetStreams();
    m_runGeneration += 1;
    // Example: run 1 is active, stop raises the generation to 2, and a start during the wait
    // raises it to 3 and stores 3 with its provider. When run 1 has ended, stop finds 3 still
    // current and begins that run.
    if (m_runTask) {
        // The stopping run's loop has not ended yet; a second loop beside it would share the socket.
        m_startAfterStop.emplace(m_runGeneration, std::move(tokenProvider));
        return;
    }
    beginRun(m_runGeneration, std::move(tokenProvider));
}

void SignalingClient::beginRun(std::uint64_t generation, TokenProvider tokenProvider)
{
    // The caller has already raised m_runGeneration to this value; the loop compares the two to
    // notice that it has been replaced.
    m_activeRunGeneration = generation;
    m_reconnect.beginRun();
    // Set before the task starts, so code reached from the loop already sees a run in progress;
    // ping chooses its path by this pointer.
    m_runTask = std::make_shared<TaskHandle>();
    m_runTask->start([this, generation, tokenProvider](std::stop_token token) {
        return runLoop(generation, tokenProvider, std::move(token));
    });
}

// A QCoro::Task runs in the call itself up to its first suspension. When the caller gets the task
// back, the socket is closed, pending requests have failed and the state is idle; awaiting the
// task only adds the wait for the loop's end.
QCoro::Task<void> SignalingClient::stop()
{
    QPointer self(this);
    // This copy keeps the handle alive across the join and identifies the run that this call
    // stopped.
    std::shared_ptr<TaskHandle> run = m_runTask;
    std::optional<std::uint64_t> stoppedRun;
    // The latest call wins: a start that was waiting for an earlier stop is dropped.
    m_startAfterStop.reset();
    if (run) {
        stoppedRun = m_activeRunGeneration;
        // With the generation raised, the loop leaves without setting the failed state or
        // publishing a disconnected event over the idle state set below.
        m_runGeneration += 1;
        m_stopping = true;
        run->cancel();
    }
    m_heartbeatTask.cancel();
    closeSocket(std::nullopt);
    m_replies.failAll(cancelled());
    setState(ConnectionState::idle());
    m_feeds.finish();
    if (!run) {
        co_return;
    }
    auto ended = run->join();
    co_await std::move(ended);
    if (!self) {
        co_return;
    }
    // Two stops can wait for the same run. The first to resume clears it and may begin the next
    // one; the second then finds another run or none, and leaves it alone.
    if (m_activeRunGeneration == stoppedRun && m_runTask == run) {
        m_runTask.reset();
        m_activeRunGeneration.reset();
        m_stopping = false;
        if (auto pending = std::exchange(m_startAfterStop, std::nullopt)) {
            // A stored start counts only if nothing has raised the generation since it was made.
            if (pending->first == m_runGeneration) {
                beginRun(pending->first, std::move(pending->second));
            }
        }
    }
}

void SignalingClient::resetStreams()
{
    m_feeds.reset();
    m_clockSamples.clear();
    m_replies.forgetSentTimes();
}

std::optional<std::uint64_t> SignalingClient::connectionGeneration() const
{
    // Both conditions are needed: closeSocket clears m_task without touching the state, so the
    // state can read connected for a while after the socket is gone.
    if (isConnected() && m_task) {
        return m_socketGeneration;
    }
    return std::nullopt;
}

void SignalingClient::setState(ConnectionState state)
{
    m_state = std::move(state);
}

void SignalingClient::handleSystemResume()
{
    if (!m_runTask) {
        return;
    }
    // If the loop is waiting between attempts, the backoff cuts that wait short and there is
    // nothing to close. Otherwise the current socket is closed, so that the loop's read fails and
    // it reconnects instead of relying on a connection from before the suspend.
    if (!m_reconnect.resumeAtOnce() && m_task) {
        closeSocket(m_socketGeneration);
    }
}

QCoro::Task<void> SignalingClient::runLoop(std::uint64_t generation, TokenProvider tokenProvider, std::stop_token token)
{
    QPointer self(this);
    // One pass covers one attempt and, if it succeeds, the whole life of that connection. After a
    // suspension the loop checks the client first and then the token or the generation, since a
    // stop or the destructor may have run meanwhile.
    while (true) {
        if (token.stop_requested() || m_runGeneration != generation) {
            co_return;
        }
        // Asked for again on each pass, so a token renewed between attempts is picked up.
        std::optional<QString> accessToken;
        try {
            auto providing = tokenProvider();
            accessToken = co_await std::move(providing);
        } catch (...) {
            accessToken.reset(); // a provider that fails has no token to give
        }
        if (!self || token.stop_requested() || m_runGeneration != generation) {
            co_return;
        }

        std::exception_ptr failure;
        bool lostEstablished = false;
        std::uint64_t socketGeneration = 0;
        // A missing token counts as a failed attempt and goes through the same failure and backoff
        // path as a refused connection.
        if (!accessToken) {
            failure = std::make_exception_ptr(Failure::notConnected());
        } else {
            auto opening = openWebSocket(*accessToken);
            // settled turns a thrown exception into a value, so the failure can be kept and
            // handled after the loop, where further co_awaits follow; C++ does not allow co_await
            // inside a catch handler.
            const auto opened = co_await settled(opening);
            if (!self) {
                co_return;
            }
            if (opened) {
                socketGeneration = *opened;
            } else {
                failure = opened.failure();
            }
        }
        if (!failure) {
            publishConnectionEvent(SignalingEvent::connected());
            startHeartbeat(socketGeneration);
            lostEstablished = true;
            while (true) {
                // The heartbeat, a resume or disconnect may have closed the socket while the last
                // envelope was being handled.
                if (!m_task) {
                    failure = std::make_exception_ptr(Failure::notConnected());
                    break;
                }
                auto reading = readEnvelope(m_task, socketGeneration);
                const auto received = co_await settled(reading);
                if (!self) {
                    co_return;
                }
                if (!received) {
                    failure = received.failure();
                    break;
                }
                handleInbound(received->envelope, received->receivedAt);
            }
        }

        // An established connection that drops usually still reads connected here and goes
        // straight to connecting below. The failed state is meant for an attempt that did not get
        // that far.
        if (m_runGeneration == generation && m_state.kind != ConnectionState::Kind::Connected) {
            setState(ConnectionState::failed(describe(failure)));
        }
        m_heartbeatTask.cancel();
        if (lostEstablished && m_runGeneration == generation && !token.stop_requested()) {
            qCWarning(lcSignaling, "ws socket lost error=%s", qUtf8Printable(describe(failure)));
        }
        // Done before the generation check, so a run that has been stopped still cleans up after
        // its own socket. The calls carry that socket's generation, so a socket opened since then
        // is not closed.
        if (lostEstablished) {
            m_reconnect.socketLost(socketGeneration);
            closeSocket(socketGeneration);
            m_replies.failOfSocket(socketGeneration, std::make_exception_ptr(Failure::notConnected()));
        }
        if (m_runGeneration != generation) {
            co_return;
        }
        // Also published after an attempt that failed before connecting, so listeners can get
        // several disconnected events in a row without a connected one between them.
        publishConnectionEvent(SignalingEvent::disconnected());
        if (token.stop_requested()) {
            co_return;
        }
        setState(ConnectionState::connecting());
        const auto delay = m_reconnect.nextDelay();
        // Without a wake source there is no wait and the next attempt follows at once.
        if (auto wake = m_reconnect.beginWait()) {
            // The sleep listens to the wake source alone, so the run's stop is forwarded to it; a
            // resume and a stop then end the same sleep. The callback holds its own reference to
            // the source and stays registered until this block is left.
            std::stop_callback forwardStop(token, [wake] {
                wake->request_stop();
            });
            try {
                auto sleeping =
                    sleepFor(std::chrono::duration_cast<Clock::Duration>(delay), wake->get_token(), *m_clock);
                co_await std::move(sleeping);
            } catch (const CancelledError &) {
                // Cut short by a stop (checked below) or by a resume from suspend (go on at once).
            }
            if (!self) {
                co_return;
            }
            // Reached both after a full sleep and after one cut short, so the backoff does not
            // keep a finished wait.
            m_reconnect.endWait(wake);
        }
        if (token.stop_requested()) {
            co_return;
        }
    }
}

// ---- socket and handshake ---------------------------------------------------------------------------------------

bool SignalingClient::isCurrent(const std::shared_ptr<SignalingSocket> &socket, std::uint64_t generation) const
{
    // The generation alone is not enough: closeSocket clears m_task but keeps the number, so a
    // closed socket still matches by generation and is ruled out by the pointer. A null socket is
    // not current either.
    return socket && m_socketGeneration == generation && m_task == socket;
}

// Returns the new socket's generation once the hello has arrived; otherwise it clears the socket,
// fails the requests written to it and throws.
QCoro::Task<std::uint64_t> SignalingClient::openWebSocket(QString accessToken)
{
    QPointer self(this);
    setState(ConnectionState::connecting());
    QNetworkRequest request(m_config.signalingURL());
    // The upgrade may take up to a minute; the hello wait below is shorter and covers it in practice.
    request.setTransferTimeout(60'000);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    std::unique_ptr<ClientSpan> span = m_instrumentation ? m_instrumentation(request, accessToken) : nullptr;
    std::shared_ptr<SignalingSocket> socket = m_socketFactory(request);
    // Raised before the socket is installed: from here on, frames and timers of an earlier socket
    // no longer pass isCurrent.
    m_socketGeneration += 1;
    const std::uint64_t generation = m_socketGeneration;
    m_helloTimedOutGeneration.reset();
    m_task = socket;
    socket->resume();

    // The timer holds the socket weakly, so a pending timer does not keep a discarded socket
    // alive.
    std::weak_ptr<SignalingSocket> weakSocket = socket;
    std::unique_ptr<TimerHandle> helloTimer =
        m_clock->schedule(m_clock->now() + kHelloTimeout, [self, weakSocket, generation] {
            auto timedOutSocket = weakSocket.lock();
            if (self && timedOutSocket) {
                self->handleHelloTimeout(timedOutSocket, generation);
            }
        });

    auto greeting = awaitHello(socket, generation);
    const auto greeted = co_await settled(greeting);
    if (greeted) {
        if (span) {
            // HTTP status 101, Switching Protocols, is the answer that accepts a WebSocket
            // upgrade.
            span->record(101);
        }
        // No check of the client on this path: awaitHello throws once the client is gone, so a
        // greeting implies that it is still there.
        setState(ConnectionState::connected());
        helloTimer.reset();
        if (span) {
            span->end();
        }
        co_return generation;
    }
    const std::exception_ptr &error = greeted.failure();
    helloTimer.reset();
    // Only locals may be used here, so the span is ended and the members are left alone.
    if (!self) {
        if (span) {
            span->end();
        }
        throw CancelledError();
    }
    if (span) {
        span->recordError(u"SignalingHandshake"_s, describe(error));
    }
    // The timeout handler notes the generation before it cancels the socket. That note lets the
    // error caused by the cancel be reported as a timeout further down.
    const bool helloTimedOut = m_helloTimedOutGeneration == generation;
    // If another socket has taken over, the state and m_task belong to that one and stay as they
    // are.
    if (isCurrent(socket, generation)) {
        setState(ConnectionState::failed(describe(error)));
        // After a hello timeout the handler has already cancelled the socket with its own close
        // code.
        if (!helloTimedOut) {
            socket->cancel(kCloseProtocolError);
        }
        m_task.reset();
    }
    // Requests written before the hello went out on this socket and cannot be answered on another one.
    m_replies.failOfSocket(generation, std::make_exception_ptr(Failure::notConnected()));
    if (span) {
        span->end();
    }
    if (helloTimedOut) {
        throw Failure::timeout();
    }
    std::rethrow_exception(error);
}

QCoro::Task<void> SignalingClient::awaitHello(std::shared_ptr<SignalingSocket> socket, std::uint64_t generation)
{
    QPointer self(this);
    auto reading = readEnvelope(socket, generation);
    auto first = co_await std::move(reading);
    if (!self) {
        throw CancelledError();
    }
    // readEnvelope has checked this too, but the socket can be replaced between its return and the
    // resumption here.
    if (!isCurrent(socket, generation)) {
        throw CancelledError();
    }
    // The first envelope must be the hello; any other kind fails the handshake. The hello is used
    // up here and does not pass through handleInbound.
    if (first.envelope.kind != SignalKind::Server::kHello) {
        throw Failure::badReply();
    }
}

void SignalingClient::handleHelloTimeout(const std::shared_ptr<SignalingSocket> &socket, std::uint64_t generation)
{
    // A timer that fires after the handshake has finished, or for a replaced socket, does nothing.
    if (isCurrent(socket, generation) && m_state.kind == ConnectionState::Kind::Connecting) {
        m_helloTimedOutGeneration = generation;
        socket->cancel(kCloseGoingAway);
    }
}

void SignalingClient::closeSocket(std::optional<std::uint64_t> generation)
{
    // Without a generation the current socket is closed, whichever it is. With one, a late caller
    // cannot hit a newer socket: closeSocket(4) returns here when socket 5 is current. The state
    // and the pending requests are left to the caller.
    if (generation && *generation != m_socketGeneration) {
        return;
    }
    if (m_task) {
        m_task->cancel(kCloseNormal);
        m_task.reset();
    }
    // Frames still queued for the closed socket fail in the writer (their socket is no longer current).
    m_parties.forgetSocket(m_socketGeneration);
}

QCoro::Task<SignalingClient::ReceivedEnvelope> SignalingClient::readEnvelope(std::shared_ptr<SignalingSocket> socket,
                                                                             std::uint64_t generation)
{
    QPointer self(this);
    if (!isCurrent(socket, generation)) {
        throw Failure::notConnected();
    }
    auto receiving = socket->receive();
    SignalingSocket::Message message = co_await std::move(receiving);
    if (!self) {
        throw CancelledError();
    }
    // Taken before decoding, so that the time spent parsing does not distort the clock samples.
    const Clock::WallTime receivedAt = m_clock->wallNow();
    // Checked a second time because the socket may have been closed or replaced during the wait;
    // its message is then dropped.
    if (!isCurrent(socket, generation)) {
        throw Failure::notConnected();
    }
    auto decoded = SignalEnvelope::decode(std::string_view(message.data.constData(), std::size_t(message.data.size())));
    // A message that cannot be decoded is thrown like a socket error, so in the run loop a single
    // one ends the connection and leads to a reconnect. The same goes for a wrong protocol version
    // below.
    if (!decoded) {
        throw std::move(decoded).error();
    }
    if (decoded->v != SignalEnvelope::kProtocolVersion) {
        throw SignalingSocketError(SignalingSocketError::Code::BadServerResponse,
                                   u"The server answered with protocol version %1."_s.arg(int(decoded->v)));
    }
    co_return ReceivedEnvelope{std::move(*decoded), receivedAt};
}

// Runs at the moment of writing rather than when the frame is queued, so the socket and join epoch
// are checked against the present state.
SignalingSocket::Message SignalingClient::frameMessage(const SignalEnvelope &envelope,
                                                       const std::shared_ptr<SignalingSocket> &socket,
                                                       std::uint64_t generation,
                                                       const std::optional<JoinEpochRequirement> &requiredJoinEpoch)
{
    if (!isCurrent(socket, generation)) {
        throw Failure::notConnected();
    }
    if (requiredJoinEpoch && !m_parties.isLatest(*requiredJoinEpoch)) {
        throw CancelledError(); // a newer join or abandon of the party has begun
    }
    std::string text;
    try {
        text = envelope.encode();
    } catch (const JSONEncodingError &encodingError) {
        // Text that cannot be encoded is reported as a bad reply; other encoding errors pass
        // through unchanged.
        if (encodingError.reason() == JSONEncodingError::Reason::InvalidText) {
            throw Failure::badReply();
        }
        throw;
    }
    // Noted at the write, not when the request was made, so time spent in the send queue does not
    // count as network delay in the clock sample.
    if (envelope.kind == SignalKind::Client::kPing) {
        m_replies.noteSent(envelope.seq, m_clock->wallNow());
    }
    return SignalingSocket::Message{SignalingSocket::Message::Type::Text, QByteArray::fromStdString(text)};
}

// The parameters are taken by value so that the coroutine owns them while it is suspended. A check
// that fails in frameMessage surfaces when the task is awaited.
QCoro::Task<void> SignalingClient::writeEnvelope(SignalEnvelope envelope,
                                                 std::shared_ptr<SignalingSocket> socket,
                                                 std::uint64_t generation,
                                                 std::optional<JoinEpochRequirement> requiredJoinEpoch)
{
    auto sending = socket->send(frameMessage(envelope, socket, generation, requiredJoinEpoch));
    co_await std::move(sending);
}

// Writes past the outbox and registers no pending reply. Unlike request, it needs a finished
// handshake and not just a socket.
QCoro::Task<void> SignalingClient::send(std::string kind, std::optional<JSONValue> payload)
{
    if (!isConnected() || !m_task) {
        throw SignalingSocketError(SignalingSocketError::Code::NotConnectedToInternet,
                                   u"The signaling channel is not connected."_s);
    }
    auto writing =
        writeEnvelope(SignalEnvelope::make(m_outbox.takeSeq(), std::move(kind), std::nullopt, std::move(payload)),
                      m_task,
                      m_socketGeneration,
                      std::nullopt);
    co_await std::move(writing);
}

// Hands the next envelope straight to the caller. It does not go through handleInbound, so it
// completes no pending request and produces no event.
QCoro::Task<SignalEnvelope> SignalingClient::receive()
{
    if (!m_task) {
        throw Failure::notConnected();
    }
    auto reading = readEnvelope(m_task, m_socketGeneration);
    auto received = co_await std::move(reading);
    co_return std::move(received.envelope);
}

// Opens a single connection without a run: no heartbeat is started and nothing reconnects if it
// drops.
QCoro::Task<std::uint64_t> SignalingClient::connect(std::optional<QString> accessToken)
{
    if (!accessToken) {
        throw Failure::notConnected();
    }
    auto opening = openWebSocket(*accessToken);
    co_return co_await std::move(opening);
}

// Leaves the run alone. A loop that is running takes the closed socket for a lost one and tries
// again, so ending a run takes stop.
void SignalingClient::disconnect()
{
    closeSocket(std::nullopt);
    m_replies.failAll(cancelled());
    setState(ConnectionState::idle());
}

// ---- requests ---------------------------------------------------------------------------------------------------

QCoro::Task<SignalEnvelope> SignalingClient::request(std::string kind,
                                                     std::optional<JSONValue> payload,
                                                     std::optional<JoinEpochRequirement> requiredJoinEpoch,
                                                     std::stop_token token)
{
    QPointer self(this);
    if (token.stop_requested()) {
        throw CancelledError();
    }
    // A socket is enough, even one still waiting for its hello. If that handshake fails,
    // openWebSocket fails the request together with the socket.
    if (!m_task) {
        throw Failure::notConnected();
    }
    const std::uint64_t seq = m_outbox.takeSeq();
    SignalEnvelope envelope = SignalEnvelope::make(seq, kind, std::nullopt, std::move(payload));
    const Clock::TimePoint startedAt = m_clock->now();

    // Registered before the frame is queued, so a reply can never arrive ahead of its entry.
    auto continuation = m_replies.add(seq, m_socketGeneration);
    // The last field marks a frame that expects a reply: the writer skips it if its request has
    // finished while it was queued.
    enqueueFrame(SignalingOutbox::Frame{std::move(envelope),
                                        m_task,
                                        m_socketGeneration,
                                        std::move(requiredJoinEpoch),
                                        m_clock->now(),
                                        true});
    // Counted from registration: time spent in the send queue counts against it. A write that already failed
    // has finished the request.
    m_replies.startTimeout(seq);

    // A stop may be requested from any thread and inside the caller's own code: the failure is posted.
    std::stop_callback onCancel(token, [self, seq] {
        QMetaObject::invokeMethod(
            self,
            [self, seq] {
                if (self) {
                    self->m_replies.fail(seq, cancelled());
                }
            },
            Qt::QueuedConnection);
    });

    auto waiting = continuation->wait();
    auto reply = co_await settled(waiting);
    // With the client gone, the outcome is passed on without reading m_clock or logging.
    if (!self) {
        co_return std::move(reply).get();
    }
    const long elapsed = wholeMilliseconds(m_clock->now() - startedAt);
    if (!reply) {
        qCInfo(lcSignaling,
               "ws %s failed ms=%ld error=%s",
               kind.c_str(),
               elapsed,
               qUtf8Printable(describe(reply.failure())));
        reply.rethrow();
    }
    qCInfo(lcSignaling, "ws %s -> %s ms=%ld", kind.c_str(), reply->kind.c_str(), elapsed);
    co_return std::move(reply).get();
}

// Keeps frames in the order they were queued: a direct write happens only while no writer is
// running, and otherwise the frame joins the queue, with a writer started if there is none.
void SignalingClient::enqueueFrame(SignalingOutbox::Frame frame)
{
    if (!m_outbox.writerRunning() && !frame.requiredJoinEpoch) {
        // Nothing waits ahead of it (the writer runs while anything is queued) and nothing is checked at the write:
        // a socket that takes it without a wait gets it in this call, with no writer task to start and end.
        if (auto socket = frame.socket.lock(); socket && socket->sendsWithoutWaiting()) {
            writeFrameNow(frame, socket);
            return;
        }
    }
    if (!m_outbox.push(std::move(frame))) {
        return; // the running writer takes it in turn
    }
    // Read from the queue because the local frame has been moved into it.
    if (!m_outbox.back().requiredJoinEpoch) {
        // Nothing is checked at the write, so it starts now: the socket hands the frame to the kernel on its next
        // turn anyway, and a turn more here would be one more wake-up of the event loop per request.
        detach(drainSendQueue());
        return;
    }
    // A frame of a join is checked against the party's latest join epoch just before it is written, on a later
    // turn: a newer join or abandon of the party that the caller begins in this same turn still stops it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            detach(drainSendQueue());
        },
        Qt::QueuedConnection);
}

void SignalingClient::writeFrameNow(const SignalingOutbox::Frame &frame, const std::shared_ptr<SignalingSocket> &socket)
{
    // An error fails the matching request instead of reaching the caller. A one-way frame has no
    // entry under its number, as only request registers one.
    try {
        socket->sendNow(frameMessage(frame.envelope, socket, frame.socketGeneration, frame.requiredJoinEpoch));
    } catch (...) {
        m_replies.fail(frame.envelope.seq, std::current_exception());
    }
}

// True means that there was a socket and the frame was handed over, not that it was written; a
// later write error is not reported to the caller.
bool SignalingClient::enqueueOneWay(std::string kind, std::optional<JSONValue> payload)
{
    if (!m_task) {
        return false;
    }
    enqueueFrame(SignalingOutbox::Frame{
        SignalEnvelope::make(m_outbox.takeSeq(), std::move(kind), std::nullopt, std::move(payload)),
        m_task,
        m_socketGeneration,
        std::nullopt,
        m_clock->now(),
        false});
    return true;
}

QCoro::Task<void> SignalingClient::drainSendQueue()
{
    QPointer self(this);
    // One writer handles the queue in order and waits for each write before it takes the next
    // frame, including frames queued during that wait.
    while (auto next = m_outbox.takeNext()) {
        SignalingOutbox::Frame frame = std::move(*next);
        // Copied first, because the envelope is moved into the write and a failure must still find
        // its request.
        const std::uint64_t seq = frame.envelope.seq;
        const auto queued = m_clock->now() - frame.enqueuedAt;
        if (queued > kQueueWarning) {
            qCInfo(lcSignaling,
                   "ws %s seq=%llu queuedMs=%ld",
                   frame.envelope.kind.c_str(),
                   static_cast<unsigned long long>(seq),
                   wholeMilliseconds(queued));
        }
        auto socket = frame.socket.lock();
        if (!socket) {
            continue; // left to the request's timeout or the other failure paths
        }
        if (frame.expectsReply && !m_replies.contains(seq)) {
            continue; // the request has already finished: its send was cancelled
        }
        auto writing = writeEnvelope(std::move(frame.envelope),
                                     std::move(socket),
                                     frame.socketGeneration,
                                     std::move(frame.requiredJoinEpoch));
        const auto written = co_await settled(writing);
        if (!self) {
            co_return;
        }
        // A failed write ends only its own request and the loop goes on; later frames of a closed
        // socket fail in the same way at the isCurrent check.
        if (!written) {
            m_replies.fail(seq, written.failure());
        }
    }
}

// Sorts out failures that come from the connection or a cancellation rather than from the request
// itself. A lost connection or a timeout gives true; a bad reply, or an exception of a type not
// listed, gives false.
bool SignalingClient::isTransientFailure(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return true;
    } catch (const SignalingFailure &failure) {
        return failure.kind() == SignalingFailure::Kind::NotConnected
               || failure.kind() == SignalingFailure::Kind::Timeout;
    } catch (const SignalingSocketError &socketError) {
        return socketError.code() == SignalingSocketError::Code::Cancelled
               || socketError.code() == SignalingSocketError::Code::NetworkConnectionLost
               || socketError.code() == SignalingSocketError::Code::TimedOut;
    } catch (...) {
        return false;
    }
}

// ---- heartbeat --------------------------------------------------------------------------------------------------

void SignalingClient::startHeartbeat(std::uint64_t generation)
{
    m_heartbeatTask.start([this, generation](std::stop_token token) {
        return heartbeatLoop(generation, token);
    });
}

QCoro::Task<void> SignalingClient::heartbeatLoop(std::uint64_t generation, std::stop_token token)
{
    QPointer self(this);
    while (true) {
        // The first ping goes out right after the hello, without waiting an interval, so a new
        // socket can be proven early and the backoff learns of it.
        if (token.stop_requested() || !self) {
            co_return;
        }
        auto pinging = ping(token);
        const auto pinged = co_await settled(pinging);
        if (!self) {
            co_return;
        }
        // Closing the socket is all the heartbeat does about a failure; the run loop notices it at
        // its read and takes care of the state and the reconnect.
        if (!pinged) {
            // Only this heartbeat's own socket: a newer socket is left alone.
            closeSocket(generation);
            co_return;
        }
        if (token.stop_requested()) {
            co_return;
        }
        try {
            // Counted from the answer to the last ping, so pings are one interval plus a round
            // trip apart.
            auto sleeping = sleepFor(kHeartbeatInterval, token, *m_clock);
            co_await std::move(sleeping);
        } catch (const CancelledError &) {
            co_return;
        }
    }
}

QCoro::Task<SignalEnvelope> SignalingClient::ping(std::stop_token token)
{
    const JSONValue payload =
        JSONObjectBuilder().set("t", JSONValue::number(secondsSinceEpoch(m_clock->wallNow()))).build();
    // During a run the loop is the only reader, so the pong has to come back through a pending
    // reply. A second reader here could take envelopes meant for the loop.
    if (m_runTask) {
        auto requesting = request(std::string(SignalKind::Client::kPing), payload, std::nullopt, std::move(token));
        co_return co_await std::move(requesting);
    }
    auto reading = pingWithoutRun();
    co_return co_await std::move(reading);
}

QCoro::Task<SignalEnvelope> SignalingClient::pingWithoutRun()
{
    // Nobody else reads the socket without a run, so the ping reads its own answer.
    QPointer self(this);
    const Clock::WallTime sentAt = m_clock->wallNow();
    const JSONValue payload = JSONObjectBuilder().set("t", JSONValue::number(secondsSinceEpoch(sentAt))).build();
    auto sending = send(std::string(SignalKind::Client::kPing), payload);
    co_await std::move(sending);
    if (!self) {
        throw CancelledError();
    }
    if (!m_task) {
        throw Failure::notConnected();
    }
    // Other envelopes may arrive ahead of the pong; they are read and dropped. A ring followed by
    // the pong returns on the second pass, while five envelopes without a pong end as a bad reply.
    for (int i = 0; i < 5; ++i) {
        auto reading = readEnvelope(m_task, m_socketGeneration);
        auto received = co_await std::move(reading);
        if (!self) {
            throw CancelledError();
        }
        if (received.envelope.kind == SignalKind::Server::kPong) {
            m_clockSamples.record(received.envelope, sentAt, received.receivedAt);
            co_return std::move(received.envelope);
        }
        if (!m_task) {
            throw Failure::notConnected();
        }
    }
    throw Failure::badReply();
}

// ---- inbound dispatch -------------------------------------------------------------------------------------------

void SignalingClient::handleInbound(const SignalEnvelope &envelope, Clock::WallTime receivedAt)
{
    std::optional<Clock::WallTime> sentAt;
    if (envelope.re) {
        // Taken for a reply of whatever kind, so a ping answered with an error does not leave its
        // send time behind.
        sentAt = m_replies.takeSentAt(*envelope.re);
    }
    // Needs only the noted send time, not a request that is still pending.
    if (envelope.kind == SignalKind::Server::kPong && sentAt) {
        m_clockSamples.record(envelope, *sentAt, receivedAt);
    }
    std::optional<SignalingReplies::Pending> pending;
    if (envelope.re) {
        // Taking the entry removes it, so a second envelope that answers the same number finds
        // nothing to complete.
        pending = m_replies.take(*envelope.re);
    }
    std::optional<PartyStatePayload> partyState;
    if (envelope.kind == SignalKind::Server::kPartyState) {
        // A payload that does not decode gives no event and is not counted; the envelope itself
        // still completes its request and reaches the feeds.
        if (auto decoded = envelope.decodePayload<PartyStatePayload>()) {
            partyState = std::move(*decoded);
        }
    }
    if (partyState) {
        // The sequence number is passed only for a party state that answers a pending request; one
        // the server sent on its own is counted without it.
        m_parties.countPartyState(pending ? std::optional(envelope.seq) : std::nullopt);
    }
    if (pending && envelope.kind == SignalKind::Server::kPong && pending->socketGeneration == m_socketGeneration
        && m_task) {
        // An answered ping proves the socket. Marked here, not when the pinger resumes: a close that arrived in
        // the same read is handled before that, and the backoff would then grow as if the socket had failed.
        m_reconnect.socketProven(pending->socketGeneration);
    }
    if (pending) {
        // The requester resumes on a later turn (the one-shot posts it), after this envelope's events below.
        if (envelope.kind == SignalKind::Server::kError) {
            // Stands in when the error has no payload or its "message" is missing or not a string.
            QString message = u"signaling error"_s;
            if (envelope.payload) {
                if (auto text = envelope.payload->find("message"); text && text->stringValue()) {
                    message = QString::fromStdString(*text->stringValue());
                }
            }
            pending->continuation->fail(Failure::server(message));
        } else {
            pending->continuation->resolve(envelope);
        }
    }
    if (partyState) {
        publishConnectionEvent(SignalingEvent{std::move(partyState->party)});
    }

    // A view into the envelope, which the caller keeps alive for the whole call.
    const std::string_view kind = envelope.kind;
    if (kind == SignalKind::Server::kRing) {
        if (auto ring = envelope.decodePayload<RingEventDTO>()) {
            publishConnectionEvent(SignalingEvent{std::move(*ring)});
        }
    } else if (kind == SignalKind::Server::kRingCancel) {
        if (auto cancel = envelope.decodePayload<RingCancelDTO>()) {
            publishConnectionEvent(SignalingEvent{std::move(*cancel)});
        }
    } else if (kind == SignalKind::Server::kRingState) {
        if (auto ringState = envelope.decodePayload<RingStateDTO>()) {
            publishConnectionEvent(SignalingEvent{std::move(*ringState)});
        }
    }
    // Routed whatever happened above, so the feeds also see replies and envelopes that were
    // already published as events.
    m_feeds.route(envelope);
}

// ---- event feed -------------------------------------------------------------------------------------------------

void SignalingClient::publishConnectionEvent(SignalingEvent event)
{
    // Tagged with the generation current at this moment, not that of the calling loop; runLoop
    // therefore compares the two before it reports a disconnect.
    m_feeds.publish(std::move(event), m_runGeneration);
}

} // namespace hv

#include "moc_SignalingClient.cpp"
