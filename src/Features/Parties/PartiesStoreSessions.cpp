#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Async/NextTurn.h"
#include "Async/Settled.h"
#include "Async/Sleep.h"
#include "Async/TaskGroup.h"
#include "CoreModels/Notifying.h"
#include "Features/Parties/Logging.h"
#include "Features/Parties/PartiesStore.h"
#include "Features/Parties/PartiesStore_p.h"
#include "Features/Parties/PartyErrorText.h"
#include "Features/Parties/PartyListing.h"
#include "Networking/Rest/APIFailure.h"
#include "Networking/Rest/PartiesAPI.h"
#include "Networking/Signaling/SignalingConnecting.h"
#include "Networking/Signaling/SignalingErrors.h"
#include "Performance/CallQoSCenter.h"
#include "Session/SystemCallReporting.h"

#include <QCoreApplication>
#include <QHash>
#include <QLocale>
#include <QPointer>
#include <QScopeGuard>

#include <algorithm>
#include <coroutine>
#include <utility>

namespace hv {

using namespace Qt::StringLiterals;
using namespace parties_store;

namespace {

//! A request over the socket with REST behind it: the socket's answer, or none when the socket is out of reach (the
//! caller then asks REST). Any other failure is the request's own and is thrown; so is a store gone meanwhile.
template <typename T>
QCoro::Task<std::optional<T>> overSocketUnlessUnreachable(QCoro::Task<T> asking, QPointer<PartiesStore> self)
{
    auto answer = co_await settled(asking);
    if (!answer && !PartyErrorText::isConnectivityError(answer.failure())) {
        answer.rethrow();
    }
    if (!self) {
        throw CancelledError();
    }
    if (!answer) {
        co_return std::nullopt;
    }
    co_return std::move(answer).value();
}

} // namespace

// ---- opening and joining ----

QCoro::Task<void>
PartiesStore::startParty(QList<UserID> memberIDs, std::optional<PartyID> preferredPartyID, std::stop_token token)
{
    std::optional<PartyDTO> target = PartyListing::partyToJoin(m_parties, memberIDs, preferredPartyID, m_deps.viewerID);
    if (target) {
        auto joining = join(std::move(*target), std::nullopt, token);
        co_await joining;
        co_return;
    }
    auto creating = createParty(std::nullopt, std::move(memberIDs), token);
    co_await creating;
}

//! What a join claimed when it began: the party and the ring it answers, the session generation its results are
//! checked against, the party's push count then (a push since makes the answer stale) and its call-quality
//! operation.
struct PartiesStore::JoinPlan
{
    PartyDTO party;
    std::optional<RingEventDTO> ring;
    QString bearer;
    int generation = 0;
    std::uint64_t pushCount = 0;
    std::optional<QUuid> operation;
};

//! How the server answered a join.
enum class PartiesStore::JoinRoute { Rest, SignalingJoin, SignalingRing };

struct PartiesStore::JoinAnswer
{
    JoinRoute route = JoinRoute::Rest;
    PartyDTO party;
    //! The party-state generation the answer stands at; none over REST.
    std::optional<std::uint64_t> stateGeneration;
    //! The socket connection a request over signaling went out on.
    std::optional<std::uint64_t> socket;
};

//! How the joined party comes to be carried on the socket: bound now (the join went over REST), already bound
//! by the join on the socket still connected, or bound again by a resynchronisation (the socket reconnected).
enum class PartiesStore::JoinBinding { BindSocket, Holds, Resync };

// A join runs in stages, each a function below, in this order: whether one may start (`mayJoin`), leaving another
// party first (`leaveOtherPartyFor`), claiming the session for it (`beginJoin`, which makes its `JoinPlan`),
// asking the server (`askToJoin`: over the socket, or over REST when the socket is out of reach), seating the
// answer unless another join or a newer pushed state overtook it (`seatJoined`), and binding the socket to the
// party (`bindJoined`). A failure of the ask ends it through `finishJoinFailure`.
QCoro::Task<bool> PartiesStore::join(PartyDTO party, std::optional<RingEventDTO> ring, std::stop_token token)
{
    const std::optional<QString> bearer = mayJoin(token);
    if (!bearer) {
        co_return false;
    }
    QPointer self(this);
    auto clearing = leaveOtherPartyFor(party.id, token);
    const bool clear = co_await clearing;
    if (!self || !clear) {
        co_return false;
    }
    const JoinPlan plan = beginJoin(std::move(party), std::move(ring), *bearer);

    auto asking = askToJoin(plan.party.id, plan.ring, plan.bearer, token);
    auto answer = co_await settled(asking);
    if (!self) {
        co_return false;
    }
    if (!answer) {
        auto failing = finishJoinFailure(answer.failure(), plan.generation, plan.operation);
        co_await failing;
        co_return false;
    }

    const std::optional<JoinBinding> seated = seatJoined(plan, std::move(*answer), token);
    if (!seated) {
        co_return false;
    }
    auto binding = bindJoined(plan.party.id, plan.generation, *seated);
    co_await binding;
    if (!self) {
        co_return false;
    }
    // Dismissing a ring of the joined party belongs to the ring half, which watches `current`.
    m_actions.setStartingSession(false);
    co_return true;
}

std::optional<QString> PartiesStore::mayJoin(const std::stop_token &token) const
{
    if (token.stop_requested()) {
        return std::nullopt;
    }
    std::optional<QString> bearer = m_deps.bearer();
    if (m_actions.isStartingSession() || m_actions.isLeaving()) {
        return std::nullopt;
    }
    return bearer;
}

QCoro::Task<bool> PartiesStore::leaveOtherPartyFor(PartyID partyID, std::stop_token token)
{
    QPointer self(this);
    if (m_current && m_current->id != partyID) {
        auto leaving = leave(false, token);
        const bool left = co_await leaving;
        if (!self) {
            co_return false;
        }
        if (!left) {
            if (!m_actions.actionError()) {
                m_actions.setActionError(tr("Couldn't leave the current party"));
            }
            co_return false;
        }
    }
    // A leave gives the main loop away: another join or a leave may have started meanwhile.
    co_return !m_actions.isStartingSession() && !m_actions.isLeaving();
}

PartiesStore::JoinPlan PartiesStore::beginJoin(PartyDTO party, std::optional<RingEventDTO> ring, QString bearer)
{
    m_actions.setStartingSession(true);
    ++m_generations.list;
    JoinPlan plan;
    plan.generation = ++m_generations.session;
    plan.pushCount = m_generations.socketPartyPush.value(party.id);
    m_actions.setActionError(std::nullopt);
    m_actions.setLastJoinStatus(std::nullopt);
    m_actions.setTerminalSessionStatus(std::nullopt);
    if (m_deps.qos) {
        plan.operation = m_deps.qos->begin(party.id);
    }
    m_qos.operationID = plan.operation;
    plan.party = std::move(party);
    plan.ring = std::move(ring);
    plan.bearer = std::move(bearer);
    return plan;
}

QCoro::Task<PartiesStore::JoinAnswer>
PartiesStore::askToJoin(PartyID partyID, std::optional<RingEventDTO> ring, QString bearer, std::stop_token token)
{
    throwIfCancelled(token);
    QPointer self(this);
    if (SignalingConnecting *signaling = this->signaling(); m_socket.isRealtime() && signaling) {
        auto asking = overSocketUnlessUnreachable(askOverSignaling(signaling, partyID, ring), self);
        if (std::optional<JoinAnswer> answer = co_await asking) {
            co_return std::move(*answer);
        }
        // The socket is out of reach: REST takes the join.
    }
    JoinAnswer answer;
    if (ring) {
        auto answering = m_deps.api->answerRing(*ring, bearer, token);
        answer.party = co_await answering;
    } else {
        auto joining = m_deps.api->joinParty(partyID, bearer, token);
        answer.party = co_await joining;
    }
    co_return answer;
}

QCoro::Task<PartiesStore::JoinAnswer>
PartiesStore::askOverSignaling(SignalingConnecting *signaling, PartyID partyID, std::optional<RingEventDTO> ring)
{
    JoinAnswer answer;
    answer.socket = signaling->connectionGeneration();
    // Not tied to the caller's cancellation: a join the server accepted must be seen through.
    if (ring) {
        auto answering = signaling->answerRing(*ring, {});
        answer.party = co_await answering;
        answer.route = JoinRoute::SignalingRing;
    } else {
        auto joining = signaling->joinPartyVersioned(partyID, {});
        const SignalingPartyResult result = co_await joining;
        answer.party = result.party;
        answer.stateGeneration = result.stateGeneration;
        answer.route = JoinRoute::SignalingJoin;
    }
    co_return answer;
}

std::optional<PartiesStore::JoinBinding>
PartiesStore::seatJoined(const JoinPlan &plan, JoinAnswer answer, const std::stop_token &token)
{
    const PartyID &id = plan.party.id;
    SignalingConnecting *signaling = this->signaling();
    if (answer.route == JoinRoute::SignalingRing) {
        // An answered ring carries no state generation: it stands at the states received when it came.
        answer.stateGeneration = receivedPartyStateGeneration().value_or(0);
    }
    const std::optional<std::uint64_t> received = receivedPartyStateGeneration();
    const std::optional<std::uint64_t> socketNow = connectedSocketGeneration();
    if (m_generations.session != plan.generation || token.stop_requested()) {
        // Another join, a leave or the caller overtook this one.
        if (answer.route != JoinRoute::Rest && m_socket.bound() != id) {
            clearSocketBinding();
        }
        finishQoSOperation(false, plan.operation);
        m_actions.setStartingSession(false);
        return std::nullopt;
    }
    JoinBinding binding = JoinBinding::BindSocket;
    if (answer.route != JoinRoute::Rest) {
        // A join over the socket bound the party there, unless the socket reconnected meanwhile.
        const bool holds = m_socket.isRealtime() && answer.socket && socketNow && answer.socket == socketNow;
        binding = holds ? JoinBinding::Holds : JoinBinding::Resync;
    }
    const std::optional<PartyDTO> state = stateToSeat(plan, answer, signaling != nullptr, received);
    if (!state) {
        clearSocketBinding();
        if (signaling) {
            signaling->invalidatePartyBinding(id);
        }
        finishQoSOperation(false, plan.operation);
        m_actions.setStartingSession(false);
        return std::nullopt;
    }
    endCurrentSession(*state, u"party_switch"_s);
    m_actions.setActionError(std::nullopt);
    m_actions.setLastJoinStatus(std::nullopt);
    if (m_deps.qos) {
        m_deps.qos->mark(CallQoSCenter::Mark::Seated,
                         id,
                         m_current && m_current->liveSession ? std::optional(m_current->liveSession->id)
                                                             : std::nullopt);
    }
    return binding;
}

std::optional<PartyDTO> PartiesStore::stateToSeat(const JoinPlan &plan,
                                                  const JoinAnswer &answer,
                                                  bool hasSignaling,
                                                  std::optional<std::uint64_t> received) const
{
    const bool fresh = !answer.stateGeneration || (hasSignaling && answer.stateGeneration == received)
                       || m_generations.socketPartyPush.value(plan.party.id) == plan.pushCount;
    if (fresh) {
        return answer.party;
    }
    // A push of this party arrived during the join and is newer than the answer: the listed copy holds, while it
    // still has the viewer in its live session.
    const PartyID &id = plan.party.id;
    const auto listed = std::find_if(m_parties.begin(), m_parties.end(), [&id](const PartyDTO &p) {
        return p.id == id;
    });
    if (listed == m_parties.end() || !PartyListing::isInLiveSession(*listed, m_deps.viewerID)) {
        return std::nullopt;
    }
    return *listed;
}

QCoro::Task<void> PartiesStore::bindJoined(PartyID partyID, int generation, JoinBinding binding)
{
    switch (binding) {
    case JoinBinding::BindSocket: {
        clearSocketBinding();
        auto bound = bindSocket(std::move(partyID), generation);
        co_await bound;
        co_return;
    }
    case JoinBinding::Holds:
        publishMediaReadiness(partyID);
        co_return;
    case JoinBinding::Resync:
        clearSocketBinding();
        requestResync(partyID, generation, false);
        co_return;
    }
}

QCoro::Task<void>
PartiesStore::finishJoinFailure(std::exception_ptr error, int generation, std::optional<QUuid> operation)
{
    if (!isCancellation(error) && m_generations.session == generation) {
        const std::optional<APIFailure> status = statusFailure(error);
        if (status && isGuestEndStatus(status->httpStatus()) && m_deps.guestParty) {
            m_actions.setTerminalSessionStatus(status->httpStatus());
        }
        m_actions.setLastJoinStatus(status ? std::optional(status->httpStatus()) : std::nullopt);
        m_actions.setActionError(PartyErrorText::describeError(error));
    }
    finishQoSOperation(false, operation);
    m_actions.setStartingSession(false);
    co_return;
}

// ---- creating ----

QCoro::Task<void> PartiesStore::createParty(std::optional<QString> name, QList<UserID> memberIDs, std::stop_token token)
{
    const std::optional<QString> bearer = m_deps.bearer();
    if (!bearer) {
        co_return;
    }
    if (m_actions.isStartingSession() || m_actions.isLeaving()) {
        m_actions.setActionError(tr("Another party is already opening"));
        co_return;
    }
    QPointer self(this);
    m_actions.setStartingSession(true);
    const int generation = ++m_generations.session;
    m_actions.setActionError(std::nullopt);
    std::optional<QUuid> operation;
    if (m_deps.qos) {
        operation = m_deps.qos->begin(std::nullopt);
    }
    m_qos.operationID = operation;
    qCInfo(lcParties, "create: requested");

    auto creating = m_deps.api->createParty(name, memberIDs, *bearer, token);
    const auto created = co_await settled(creating);
    if (!self) {
        co_return;
    }
    if (!created) {
        if (!created.cancelled() && m_generations.session == generation) {
            m_actions.setActionError(PartyErrorText::describeError(created.failure()));
        }
        finishQoSOperation(false, operation);
        m_actions.setStartingSession(false);
        co_return;
    }
    if (m_generations.session != generation || token.stop_requested()) {
        finishQoSOperation(false, operation);
        m_actions.setStartingSession(false);
        co_return;
    }
    qCInfo(lcParties, "create: seated (REST returned)");
    auto upserting = upsertParty(*created, false);
    co_await upserting;
    if (!self) {
        co_return;
    }
    m_actions.setActionError(std::nullopt);
    clearSocketBinding();
    if (operation && m_deps.qos) {
        m_deps.qos->attachParty(*operation, created->id);
    }
    endCurrentSession(*created, u"party_switch"_s);
    if (m_deps.qos) {
        m_deps.qos->mark(CallQoSCenter::Mark::Seated,
                         created->id,
                         created->liveSession ? std::optional(created->liveSession->id) : std::nullopt);
    }
    auto binding = bindSocket(created->id, generation);
    co_await binding;
    if (!self) {
        co_return;
    }
    qCInfo(lcParties, "create: socket bind finished");
    m_actions.setStartingSession(false);
}

void PartiesStore::finishQoSOperation(bool seated, std::optional<QUuid> operationID)
{
    if (seated || !operationID) {
        return;
    }
    if (m_deps.qos) {
        m_deps.qos->cancel(*operationID);
    }
    if (m_qos.operationID == operationID) {
        m_qos.operationID.reset();
    }
}

// ---- leaving and heartbeat ----

QCoro::Task<bool> PartiesStore::leave(bool fromSystem, std::stop_token token)
{
    if (token.stop_requested() || m_actions.isLeaving()) {
        co_return false;
    }
    const std::optional<QString> bearer = m_deps.bearer();
    if (!bearer || !m_current) {
        co_return false;
    }
    QPointer self(this);
    const PartyID partyID = m_current->id;
    const std::optional<SessionID> sessionID =
        m_current->liveSession ? std::optional(m_current->liveSession->id) : std::nullopt;
    const int generation = ++m_generations.session;
    m_actions.setLeaving(true);
    m_actions.setActionError(std::nullopt);
    qCInfo(lcParties, "leave: requested");

    auto asking = askToLeave(partyID, *bearer, token);
    const auto answer = co_await settled(asking);
    if (!self) {
        co_return false;
    }
    if (!answer) {
        const std::exception_ptr &error = answer.failure();
        if (answer.cancelled()) {
            if (m_generations.session == generation) {
                m_actions.setLeaving(false);
            }
            co_return false;
        }
        if (m_generations.session != generation) {
            co_return false;
        }
        const std::optional<APIFailure> status = statusFailure(error);
        if (status && isGuestEndStatus(status->httpStatus()) && m_deps.guestParty) {
            m_actions.setTerminalSessionStatus(status->httpStatus());
            auto removing = removeCurrentAuthoritatively(status->httpStatus() == 410 ? u"expired"_s : u"revoked"_s);
            co_await removing;
            if (self) {
                m_actions.setLeaving(false);
            }
            co_return true;
        }
        m_actions.setLeaving(false);
        m_actions.setActionError(PartyErrorText::describeError(error));
        co_return false;
    }
    if (m_generations.session != generation) {
        co_return false;
    }
    qCInfo(lcParties, "leave: server confirmed");
    auto upserting = upsertParty(*answer, false);
    co_await upserting;
    if (!self) {
        co_return false;
    }
    clearSocketBinding();
    endCurrentSession(std::nullopt, u"left"_s);
    if (SignalingConnecting *channel = this->signaling()) {
        channel->invalidatePartyBinding(partyID);
    }
    m_actions.setLeaving(false);
    m_actions.setActionError(std::nullopt);
    if (sessionID && sessionID == m_systemCallSessionID) {
        m_systemCallSessionID.reset();
        if (!fromSystem) {
            auto ending = endSystemCall(sessionID, true);
            co_await ending;
            if (!self) {
                co_return true;
            }
        }
    }
    if (!m_socket.isRealtime()) {
        auto refreshing = refresh(token);
        co_await refreshing;
    }
    co_return true;
}

QCoro::Task<PartyDTO> PartiesStore::askToLeave(PartyID partyID, QString bearer, std::stop_token token)
{
    throwIfCancelled(token);
    QPointer self(this);
    if (SignalingConnecting *signaling = this->signaling();
        m_socket.isRealtime() && m_socket.bound() == partyID && signaling) {
        auto leaving = overSocketUnlessUnreachable(signaling->leaveParty(partyID, token), self);
        if (std::optional<PartyDTO> left = co_await leaving) {
            co_return std::move(*left);
        }
        // The socket is out of reach: REST takes the leave.
    }
    auto leaving = m_deps.api->leaveParty(partyID, bearer, token);
    co_return co_await leaving;
}

QCoro::Task<void> PartiesStore::endSystemCall(std::optional<SessionID> session, bool leaving)
{
    if (!session) {
        co_return;
    }
    if (std::shared_ptr<SystemCallReporting> reporter = m_deps.reporter) {
        auto ending =
            reporter->reportEnded(*session, leaving ? CallEndReason::LocalHangup : CallEndReason::RemoteHangup);
        co_await ending;
    }
}

QCoro::Task<void> PartiesStore::runHeartbeatLoop(Clock::Duration interval, std::stop_token token)
{
    QPointer self(this);
    // The call session and the in-call screen each run a loop during a hang; only the oldest running loop sends,
    // so the server gets one heartbeat per interval, and a standing-by loop takes over when that one ends.
    const quint64 loop = ++m_heartbeats.last;
    m_heartbeats.running.append(loop);
    const auto unregister = qScopeGuard([self, loop] {
        if (self) {
            self->m_heartbeats.running.removeOne(loop);
        }
    });
    while (self && !token.stop_requested()) {
        if (m_heartbeats.running.first() == loop && m_current && m_socket.bound() != m_current->id) {
            auto sending = sendHeartbeat(token);
            co_await sending;
            if (!self) {
                co_return;
            }
        }
        try {
            auto sleeping = sleepFor(interval, token, *m_deps.clock);
            co_await sleeping;
        } catch (const CancelledError &) { }
    }
}

QCoro::Task<void> PartiesStore::sendHeartbeat(std::stop_token token)
{
    if (m_actions.isLeaving()) {
        co_return;
    }
    const std::optional<QString> bearer = m_deps.bearer();
    if (!bearer || !m_current) {
        co_return;
    }
    QPointer self(this);
    const PartyID partyID = m_current->id;
    const int generation = m_generations.session;
    const std::uint64_t pushGeneration = m_generations.socketPush;
    const std::optional<std::uint64_t> before = receivedPartyStateGeneration();
    auto beating = m_deps.api->heartbeatParty(partyID, *bearer, token);
    const auto answer = co_await settled(beating);
    if (!self) {
        co_return;
    }
    const std::optional<std::uint64_t> after = receivedPartyStateGeneration();
    const bool currentUnchanged = m_current && m_current->id == partyID;
    if (answer) {
        if (token.stop_requested() || m_actions.isLeaving() || m_generations.session != generation || !currentUnchanged
            || m_generations.socketPush != pushGeneration || after != before) {
            co_return;
        }
        if (PartyListing::isInLiveSession(*answer, m_deps.viewerID)) {
            endCurrentSession(*answer, u"party_switch"_s);
        } else {
            auto removing = removeCurrentAuthoritatively(u"authoritative_removal"_s);
            co_await removing;
        }
        co_return;
    }
    const std::optional<APIFailure> status = statusFailure(answer.failure());
    if (!status) {
        co_return; // transport, decoding and anything else: the next pass tries again
    }
    if (status->httpStatus() == 409) {
        // The server no longer has the viewer in the session.
        if (!m_actions.isLeaving() && m_generations.session == generation && currentUnchanged
            && m_generations.socketPush == pushGeneration && after == before) {
            auto removing = removeCurrentAuthoritatively(u"expired"_s);
            co_await removing;
            if (self) {
                auto refreshing = refresh(token);
                co_await refreshing;
            }
        }
        co_return;
    }
    if (isGuestEndStatus(status->httpStatus()) && m_deps.guestParty && m_generations.session == generation
        && currentUnchanged) {
        m_actions.setTerminalSessionStatus(status->httpStatus());
        auto removing = removeCurrentAuthoritatively(status->httpStatus() == 410 ? u"expired"_s : u"revoked"_s);
        co_await removing;
    }
}

} // namespace hv
