/*
 * Composes and runs what one signed-in user needs, with the parts built by plugged-in factories.
 * The constructor wires the parts together, start() launches a runner that bootstraps the parties
 * store beside a loop feeding it push rings, and shutdown() takes everything down in order. Store
 * events flow back through two handlers: a state change goes on to the call session, an ended
 * session stops that party's chat. Chat states are kept in a map with a parallel list ordered by
 * last use, which decides what is evicted. Work that can outlive the graph holds it weakly and
 * shares ownership of the store.
 */
#include "Hovella/Composition/SignedInGraph.h"

#include "Async/Cancellation.h"
#include "Async/NextTurn.h"
#include "Async/SystemClock.h"
#include "Async/TaskGroup.h"
#include "CoreModels/Instant.h"
#include "CoreModels/Notifying.h"
#include "Hovella/Common/Logging.h"
#include "Session/SessionController.h"

#include <algorithm>
#include <chrono>

namespace hv {

using namespace Qt::StringLiterals;

QString rawValue(SignedInGraphShutdownReason reason)
{
    return reason == SignedInGraphShutdownReason::SignOut ? u"signout"_s : u"identityChanged"_s;
}

// The inverse of rawValue(). The match is exact and case-sensitive, so "signOut" gives none where
// "signout" gives SignOut.
std::optional<SignedInGraphShutdownReason> signedInGraphShutdownReason(const QString &raw)
{
    if (raw == u"signout") {
        return SignedInGraphShutdownReason::SignOut;
    }
    if (raw == u"identityChanged") {
        return SignedInGraphShutdownReason::IdentityChanged;
    }
    return std::nullopt;
}

std::optional<QSet<UserID>> CreatePartyRequestBuffer::consume(const QUuid &requestID)
{
    // An empty `id` differs from every request, so a second consume of the same request gives
    // none.
    if (id != requestID) {
        return std::nullopt;
    }
    auto picks = std::exchange(initialPicks, {});
    id.reset();
    return picks;
}

// ---- PartyCallState ---------------------------------------------------------------------------------------

namespace {
// The chat is a by-value parameter, so the coroutine's frame keeps it alive until its run ends,
// even when the PartyCallState is already gone.
QCoro::Task<void> runChat(std::shared_ptr<ChatRunning> chat, std::stop_token token)
{
    auto running = chat->run(token);
    co_await running;
}
} // namespace

PartyCallState::PartyCallState(PartyID party, CallSceneCoordinator *callScenes, std::unique_ptr<ChatRunning> chat)
    : m_party(party)
    , m_callScenes(callScenes)
    , m_chat(std::move(chat))
{
    if (m_callScenes) {
        m_callScenes->controlIntent(m_party);
    }
}

CallControlIntent *PartyCallState::controlIntent() const
{
    return m_callScenes ? m_callScenes->controlIntent(m_party).get() : nullptr;
}

// Destroying the state drops m_runner but does not call the chat's own stop(), so owners call
// stop() before they let a state go.
PartyCallState::~PartyCallState() = default;

void PartyCallState::start()
{
    if (m_runner || !m_chat) {
        return;
    }
    m_runner = std::make_unique<TaskHandle>();
    m_runner->start([chat = m_chat](std::stop_token token) {
        return runChat(chat, token);
    });
}

// The chat is told to stop before its runner is cancelled. Clearing m_runner is also what lets a
// later start() run the chat again.
void PartyCallState::stop()
{
    if (m_chat) {
        m_chat->stop();
    }
    m_runner.reset();
}

// ---- SignedInGraph --------------------------------------------------------------------------------------------

namespace {
// The token is read from the session at each call, so holders of the provider see a renewed token,
// and none once the session is gone.
BearerProvider bearerFrom(SessionController *session)
{
    return [session = QPointer(session)]() -> std::optional<QString> {
        return session ? session->bearerToken() : std::nullopt;
    };
}
} // namespace

// The build order follows the dependencies: the telemetry sink goes into the quality centre, that
// into the parties store, and all of them into the call session. The factories are moved into
// m_factories first, so the body must read them from there and not from `inputs`. The call scenes
// are a QObject child and are therefore deleted after the graph's own members.
SignedInGraph::SignedInGraph(Inputs inputs, QObject *parent)
    : QObject(parent)
    , m_viewerID(inputs.viewerID)
    , m_api(std::move(inputs.api))
    , m_signaling(inputs.signaling)
    , m_rtc(inputs.rtc)
    , m_session(inputs.session)
    , m_reporter(std::move(inputs.reporter))
    , m_pushRings(std::move(inputs.pushRings))
    , m_clock(inputs.clock ? std::move(inputs.clock) : std::make_shared<SystemClock>())
    , m_windowRouter(inputs.windowRouter)
    , m_factories(std::move(inputs.factories))
    , m_bearerProvider(bearerFrom(inputs.session))
    , m_callScenes(new CallSceneCoordinator(this))
{
    // The sink keeps the token held now; a later token change does not reach it.
    if (const auto token = m_bearerProvider(); token && m_factories.telemetrySink) {
        m_telemetrySink = m_factories.telemetrySink(m_api, *token);
    }
    // The sink may be null here, namely when no token was held or no sink factory is set.
    if (m_factories.qualityCentre) {
        m_qos = m_factories.qualityCentre(m_telemetrySink);
    }
    m_thermal = m_factories.thermal;

    if (m_factories.partiesStore) {
        BuiltParties built =
            m_factories.partiesStore(SignedInGraphFactories::PartiesInputs{m_api,
                                                                           m_signaling,
                                                                           m_viewerID,
                                                                           m_reporter,
                                                                           inputs.settlePushRing,
                                                                           m_qos,
                                                                           bearerFrom(inputs.session)});
        m_store = std::move(built.driven);
        m_partiesStore = built.store;
        m_incomingRings = built.rings;
    }
    // A call session is built on the store, so without a store there is none, whatever the
    // factory.
    if (m_factories.callSession && m_store) {
        auto viewerName = [session = QPointer(inputs.session)]() -> QString {
            return session && session->currentUser() ? session->currentUser()->displayName : QString();
        };
        BuiltCallSession built = m_factories.callSession(SignedInGraphFactories::CallSessionInputs{m_store.get(),
                                                                                                   m_partiesStore,
                                                                                                   m_incomingRings,
                                                                                                   m_rtc,
                                                                                                   m_viewerID,
                                                                                                   viewerName,
                                                                                                   m_callScenes,
                                                                                                   m_qos,
                                                                                                   m_thermal});
        m_callSession = std::move(built.driven);
        m_callSessionController = built.controller;
    }
    if (m_factories.contacts) {
        m_contacts = m_factories.contacts(m_api, bearerFrom(inputs.session));
    }
    // The handlers hold the graph weakly because the store is shared with the runner's children
    // and may outlive it.
    if (m_store) {
        m_store->setSessionEndedHandler([self = QPointer(this)](PartyID party) {
            if (self) {
                self->sessionEnded(party);
            }
        });
        // The controller lives exactly as long as the graph, which the handler checks for it.
        m_store->setCallStateChangedHandler([self = QPointer(this)] {
            if (self && self->m_callSession) {
                self->m_callSession->storeStateChanged();
            }
        });
    }
    if (m_factories.configureMetrics) {
        m_factories.configureMetrics(m_viewerID, m_telemetrySink);
    }
}

// The runner goes first so that its tasks are cancelled while the store and the chat states still
// exist. After a shutdown() the map is already empty and the loop does nothing.
SignedInGraph::~SignedInGraph()
{
    m_runner.reset();
    for (auto &[party, state] : m_partyCallStates) {
        state->stop();
    }
}

void SignedInGraph::start()
{
    if (m_shutDown) {
        return;
    }
    // This comes before the runner check, so a repeated start() reaches the call session again but
    // not the runner.
    if (m_callSession) {
        m_callSession->start();
    }
    if (m_runner) {
        return; // also a runner that has ended: it is not started again
    }
    m_runner = std::make_unique<TaskHandle>();
    m_runner->start([this](std::stop_token token) {
        return run(token);
    });
}

QCoro::Task<void> SignedInGraph::run(std::stop_token token)
{
    // Taken before the first suspension, since the graph may be destroyed during it. Members may
    // be read only after the check below, and the children get copies of what they need.
    QPointer self(this);
    // The runner begins on a later turn, once start() has stored its handle.
    co_await nextTurn();
    if (!self || token.stop_requested()) {
        co_return;
    }
    TaskGroup children;
    if (std::shared_ptr<PartiesStoring> store = m_store) {
        children.add([store](std::stop_token childToken) {
            return bootstrapChild(store, childToken);
        });
    }
    children.add([self, rings = m_pushRings, clock = m_clock](std::stop_token childToken) {
        return pushRingLoop(self, rings, clock, childToken);
    });
    // Cancellation is passed on to the runner's handle. Any other standard exception ends the
    // runner with a warning, and the graph stays up without a push ring loop.
    try {
        auto waiting = children.wait(token);
        co_await waiting;
    } catch (const CancelledError &) {
        throw;
    } catch (const std::exception &error) {
        qCWarning(lcShell, "home runner ended: %s", error.what());
    }
}

QCoro::Task<void> SignedInGraph::bootstrapChild(std::shared_ptr<PartiesStoring> store, std::stop_token token)
{
    auto running = store->bootstrap(token);
    co_await running;
}

// Events are handled strictly one after another: the next is not read until the store has finished
// with the current one. The parameters are copies in the coroutine's frame, so the loop needs the
// graph only for its store.
QCoro::Task<void> SignedInGraph::pushRingLoop(QPointer<SignedInGraph> self,
                                              AsyncChannel<PushRingEvent> rings,
                                              std::shared_ptr<Clock> clock,
                                              std::stop_token token)
{
    for (;;) {
        // A stop detaches this reader and leaves the stream open for the next graph's runner.
        auto reading = rings.next(token);
        auto event = co_await reading;
        if (!event) {
            co_return; // the stream ended
        }
        if (token.stop_requested() || !self || !self->m_store) {
            co_return; // the event is dropped with the graph
        }
        // This copy keeps the store alive across the co_awaits below, even if the graph is
        // destroyed meanwhile.
        std::shared_ptr<PartiesStoring> store = self->m_store;
        if (const RingEventDTO *ring = event->asRing()) {
            // The wall clock is cut to whole milliseconds. At 5000.7 ms `now` is 5000, so a ring
            // expiring at 5001 is still handled, while one expiring at 5000 counts as expired and
            // its attempt is only marked resolved.
            const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(clock->wallNow());
            if (!(ring->expiresAt > now)) {
                store->markAttemptResolved(ring->attemptID);
                continue;
            }
            store->insertExternallyReported(ring->attemptID);
            auto handling = store->handleIncomingRing(*ring, true);
            co_await handling;
        } else if (const RingCancelDTO *cancel = event->asCancel()) {
            auto handling = store->handleRingCancel(*cancel);
            co_await handling;
        }
    }
}

// The flag is set first so that a start() arriving during the teardown does nothing. The store and
// the call session are stopped before the runner is cancelled, and each chat state is stopped
// before the map drops it. The map and the list are cleared together because trim() relies on
// every state having a list entry.
void SignedInGraph::shutdown(SignedInGraphShutdownReason reason)
{
    m_shutDown = true;
    if (m_store) {
        m_store->shutdown(rawValue(reason));
    }
    if (m_callSession) {
        m_callSession->stop();
    }
    m_runner.reset();
    for (auto &[party, state] : m_partyCallStates) {
        state->stop();
    }
    m_callScenes->reset();
    m_partyCallStates.clear();
    m_partyCallStateLRU.clear();
}

// The returned state belongs to the graph and is valid until it is evicted or the graph shuts
// down, so callers should not keep the pointer for long.
PartyCallState *SignedInGraph::callState(const PartyID &party, bool liveTextOnly)
{
    if (const auto found = m_partyCallStates.find(party); found != m_partyCallStates.end()) {
        touch(party);
        return found->second.get();
    }
    std::unique_ptr<ChatRunning> chat;
    if (m_factories.chat) {
        // The name is looked up in the store at each call, so the chat sees members who join
        // later.
        auto memberName = [self = QPointer(this)](UserID user) -> std::optional<QString> {
            return self && self->m_store ? self->m_store->currentMemberName(user) : std::nullopt;
        };
        chat = m_factories.chat(SignedInGraphFactories::ChatInputs{party,
                                                                   m_viewerID,
                                                                   m_api,
                                                                   m_signaling,
                                                                   m_bearerProvider,
                                                                   liveTextOnly,
                                                                   memberName});
    }
    auto state = std::make_unique<PartyCallState>(party, m_callScenes, std::move(chat));
    PartyCallState *result = state.get();
    m_partyCallStates.emplace(party, std::move(state));
    // Touching before trimming puts the new party at the back. At most two parties are exempt from
    // eviction, so among nine states an older one is found first and `result` stays valid.
    touch(party);
    trim();
    return result;
}

// The state is stopped but kept, so the party's screen can come back to it and start it again. A
// party without a state gets a list entry too.
void SignedInGraph::sessionEnded(const PartyID &party)
{
    if (const auto found = m_partyCallStates.find(party); found != m_partyCallStates.end()) {
        found->second->stop();
    }
    touch(party);
    trim();
}

// Moves the party to the back, the most recently used end, and keeps it there only once: touching
// A in [A, B, C] gives [B, C, A].
void SignedInGraph::touch(const PartyID &party)
{
    if (!m_partyCallStateLRU.empty() && m_partyCallStateLRU.back() == party) {
        return;
    }
    m_partyCallStateLRU.erase(std::remove(m_partyCallStateLRU.begin(), m_partyCallStateLRU.end(), party),
                              m_partyCallStateLRU.end());
    m_partyCallStateLRU.push_back(party);
}

void SignedInGraph::trim()
{
    while (m_partyCallStates.size() > kMaximumRetainedPartyCallStates) {
        const std::optional<PartyID> current = m_store ? m_store->currentPartyID() : std::nullopt;
        const std::optional<PartyID> leased = m_callScenes->activeLeaseParty();
        const auto victim = std::find_if(m_partyCallStateLRU.begin(), m_partyCallStateLRU.end(), [&](const PartyID &p) {
            return p != current && p != leased;
        });
        if (victim == m_partyCallStateLRU.end()) {
            return; // every retained party is protected: more than eight stay until the next trim
        }
        // Copied out because the erase invalidates the iterator.
        const PartyID party = *victim;
        m_partyCallStateLRU.erase(victim);
        // The state leaves the map before it is stopped and is destroyed with the node. A listed
        // party without a state yields an empty node, and the loop goes on to the next victim.
        if (auto node = m_partyCallStates.extract(party)) {
            node.mapped()->stop();
        }
    }
}

// A new request replaces a pending one: after requests A and B, consuming A gives none and B still
// gives its picks.
QUuid SignedInGraph::requestCreateParty(QSet<UserID> initialPicks)
{
    const QUuid id = QUuid::createUuid();
    setCreateRequest(CreatePartyRequestBuffer{id, std::move(initialPicks)});
    return id;
}

std::optional<QSet<UserID>> SignedInGraph::consumeCreateRequest(const QUuid &requestID)
{
    // Consuming works on a copy so that the change reaches m_createRequest through
    // setCreateRequest(), the one place that writes it and can notify. With the wrong id the copy
    // is written back unchanged.
    CreatePartyRequestBuffer buffer = m_createRequest;
    auto picks = buffer.consume(requestID);
    setCreateRequest(std::move(buffer));
    return picks;
}

void SignedInGraph::setCreateRequest(CreatePartyRequestBuffer buffer)
{
    hv::setNotifying(m_createRequest, std::move(buffer), this, &SignedInGraph::createRequestChanged);
}

} // namespace hv

#include "moc_SignedInGraph.cpp"
