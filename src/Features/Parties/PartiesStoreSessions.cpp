#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Async/NextTurn.h"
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

QCoro::Task<bool> PartiesStore::join(PartyDTO party, std::optional<RingEventDTO> ring, std::stop_token token)
{
    if (token.stop_requested()) {
        co_return false;
    }
    const std::optional<QString> bearer = m_deps.bearer();
    if (!bearer || m_isStartingSession || m_isLeaving) {
        co_return false;
    }
    QPointer self(this);
    if (m_current && m_current->id != party.id) {
        auto leaving = leave(false, token);
        const bool left = co_await leaving;
        if (!self) {
            co_return false;
        }
        if (!left) {
            if (!m_actionError) {
                setActionError(tr("Couldn't leave the current party"));
            }
            co_return false;
        }
    }
    if (m_isStartingSession || m_isLeaving) {
        co_return false;
    }

    setStartingSession(true);
    ++m_generations.list;
    const int generation = ++m_generations.session;
    const std::uint64_t pushCount = m_generations.socketPartyPush.value(party.id);
    setActionError(std::nullopt);
    setLastJoinStatus(std::nullopt);
    setTerminalSessionStatus(std::nullopt);
    std::optional<QUuid> operation;
    if (m_deps.qos) {
        operation = m_deps.qos->begin(party.id);
    }
    m_qos.operationID = operation;

    SignalingConnecting *signaling = this->signaling();
    std::optional<PartyDTO> answered;
    std::optional<std::uint64_t> answerGeneration;
    bool overSignaling = false;
    std::optional<std::uint64_t> joinSocket;
    bool answeredRing = false;
    std::exception_ptr error;
    try {
        throwIfCancelled(token);
        bool viaREST = true;
        if (m_realtime && signaling) {
            joinSocket = signaling->connectionGeneration();
            std::exception_ptr signalingError;
            try {
                // Not tied to the caller's cancellation: a join the server accepted must be seen through.
                if (ring) {
                    auto answering = signaling->answerRing(*ring, {});
                    answered = co_await answering;
                    answeredRing = true;
                } else {
                    auto joining = signaling->joinPartyVersioned(party.id, {});
                    const SignalingPartyResult result = co_await joining;
                    answered = result.party;
                    answerGeneration = result.stateGeneration;
                }
                overSignaling = true;
                viaREST = false;
            } catch (...) {
                signalingError = std::current_exception();
            }
            if (signalingError && !PartyErrorText::isConnectivityError(signalingError)) {
                std::rethrow_exception(signalingError);
            }
            if (!self) {
                co_return false;
            }
        }
        if (viaREST) {
            if (ring) {
                auto answering = m_deps.api->answerRing(*ring, *bearer, token);
                answered = co_await answering;
            } else {
                auto joining = m_deps.api->joinParty(party.id, *bearer, token);
                answered = co_await joining;
            }
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) {
        co_return false;
    }
    if (error) {
        auto failing = finishJoinFailure(error, generation, operation);
        co_await failing;
        co_return false;
    }

    signaling = this->signaling();
    if (answeredRing) {
        answerGeneration = receivedPartyStateGeneration().value_or(0);
    }
    const std::optional<std::uint64_t> received = receivedPartyStateGeneration();
    const std::optional<std::uint64_t> socketNow = connectedSocketGeneration();
    if (m_generations.session != generation || token.stop_requested()) {
        if (overSignaling && m_socket.bound != party.id) {
            clearSocketBinding();
        }
        finishQoSOperation(false, operation);
        setStartingSession(false);
        co_return false;
    }
    const bool bindingHolds = overSignaling && m_realtime && joinSocket && socketNow && joinSocket == socketNow;
    const bool fresh = !answerGeneration || (signaling && answerGeneration == received)
                       || m_generations.socketPartyPush.value(party.id) == pushCount;
    if (fresh) {
        endCurrentSession(*answered, u"party_switch"_s);
    } else {
        // A push of this party arrived during the join and is newer than the answer: the listed copy holds.
        const PartyID id = party.id;
        const auto listed = std::find_if(m_parties.begin(), m_parties.end(), [&id](const PartyDTO &p) {
            return p.id == id;
        });
        if (listed != m_parties.end() && PartyListing::isInLiveSession(*listed, m_deps.viewerID)) {
            endCurrentSession(*listed, u"party_switch"_s);
        } else {
            clearSocketBinding();
            if (signaling) {
                signaling->invalidatePartyBinding(party.id);
            }
            finishQoSOperation(false, operation);
            setStartingSession(false);
            co_return false;
        }
    }

    setActionError(std::nullopt);
    setLastJoinStatus(std::nullopt);
    if (m_deps.qos) {
        m_deps.qos->mark(CallQoSCenter::Mark::Seated,
                         party.id,
                         m_current && m_current->liveSession ? std::optional(m_current->liveSession->id)
                                                             : std::nullopt);
    }
    if (!overSignaling) {
        clearSocketBinding();
        auto binding = bindSocket(party.id, generation);
        co_await binding;
        if (!self) {
            co_return false;
        }
    } else if (bindingHolds) {
        publishMediaReadiness(party.id);
    } else {
        clearSocketBinding();
        requestResync(party.id, generation, false);
    }
    // Dismissing a ring of the joined party belongs to the ring half, which watches `current`.
    setStartingSession(false);
    co_return true;
}

QCoro::Task<void>
PartiesStore::finishJoinFailure(std::exception_ptr error, int generation, std::optional<QUuid> operation)
{
    if (!isCancellation(error) && m_generations.session == generation) {
        const std::optional<APIFailure> status = statusFailure(error);
        if (status && isGuestEndStatus(status->httpStatus()) && m_deps.guestParty) {
            setTerminalSessionStatus(status->httpStatus());
        }
        setLastJoinStatus(status ? std::optional(status->httpStatus()) : std::nullopt);
        setActionError(PartyErrorText::describeError(error));
    }
    finishQoSOperation(false, operation);
    setStartingSession(false);
    co_return;
}

// ---- creating ----

QCoro::Task<void> PartiesStore::createParty(std::optional<QString> name, QList<UserID> memberIDs, std::stop_token token)
{
    const std::optional<QString> bearer = m_deps.bearer();
    if (!bearer) {
        co_return;
    }
    if (m_isStartingSession || m_isLeaving) {
        setActionError(tr("Another party is already opening"));
        co_return;
    }
    QPointer self(this);
    setStartingSession(true);
    const int generation = ++m_generations.session;
    setActionError(std::nullopt);
    std::optional<QUuid> operation;
    if (m_deps.qos) {
        operation = m_deps.qos->begin(std::nullopt);
    }
    m_qos.operationID = operation;
    qCInfo(lcParties, "create: requested");

    std::optional<PartyDTO> created;
    std::exception_ptr error;
    try {
        auto creating = m_deps.api->createParty(name, memberIDs, *bearer, token);
        created = co_await creating;
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (error) {
        if (!isCancellation(error) && m_generations.session == generation) {
            setActionError(PartyErrorText::describeError(error));
        }
        finishQoSOperation(false, operation);
        setStartingSession(false);
        co_return;
    }
    if (m_generations.session != generation || token.stop_requested()) {
        finishQoSOperation(false, operation);
        setStartingSession(false);
        co_return;
    }
    qCInfo(lcParties, "create: seated (REST returned)");
    auto upserting = upsertParty(*created, false);
    co_await upserting;
    if (!self) {
        co_return;
    }
    setActionError(std::nullopt);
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
    setStartingSession(false);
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
    if (token.stop_requested() || m_isLeaving) {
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
    setLeaving(true);
    setActionError(std::nullopt);
    qCInfo(lcParties, "leave: requested");

    SignalingConnecting *signaling = this->signaling();
    std::optional<PartyDTO> answer;
    std::exception_ptr error;
    try {
        throwIfCancelled(token);
        bool viaREST = true;
        if (m_realtime && m_socket.bound == partyID && signaling) {
            std::exception_ptr signalingError;
            try {
                auto leaving = signaling->leaveParty(partyID, token);
                answer = co_await leaving;
                viaREST = false;
            } catch (...) {
                signalingError = std::current_exception();
            }
            if (signalingError && !PartyErrorText::isConnectivityError(signalingError)) {
                std::rethrow_exception(signalingError);
            }
            if (!self) {
                co_return false;
            }
        }
        if (viaREST) {
            auto leaving = m_deps.api->leaveParty(partyID, *bearer, token);
            answer = co_await leaving;
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) {
        co_return false;
    }
    if (error) {
        if (isCancellation(error)) {
            if (m_generations.session == generation) {
                setLeaving(false);
            }
            co_return false;
        }
        if (m_generations.session != generation) {
            co_return false;
        }
        const std::optional<APIFailure> status = statusFailure(error);
        if (status && isGuestEndStatus(status->httpStatus()) && m_deps.guestParty) {
            setTerminalSessionStatus(status->httpStatus());
            auto removing = removeCurrentAuthoritatively(status->httpStatus() == 410 ? u"expired"_s : u"revoked"_s);
            co_await removing;
            if (self) {
                setLeaving(false);
            }
            co_return true;
        }
        setLeaving(false);
        setActionError(PartyErrorText::describeError(error));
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
    setLeaving(false);
    setActionError(std::nullopt);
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
    if (!m_realtime) {
        auto refreshing = refresh(token);
        co_await refreshing;
    }
    co_return true;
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
        if (m_heartbeats.running.first() == loop && m_current && m_socket.bound != m_current->id) {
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
    if (m_isLeaving) {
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
    std::optional<PartyDTO> answer;
    std::exception_ptr error;
    try {
        auto beating = m_deps.api->heartbeatParty(partyID, *bearer, token);
        answer = co_await beating;
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    const std::optional<std::uint64_t> after = receivedPartyStateGeneration();
    const bool currentUnchanged = m_current && m_current->id == partyID;
    if (!error) {
        if (token.stop_requested() || m_isLeaving || m_generations.session != generation || !currentUnchanged
            || m_generations.socketPush != pushGeneration || after != before) {
            co_return;
        }
        if (PartyListing::isInLiveSession(answer, m_deps.viewerID)) {
            endCurrentSession(*answer, u"party_switch"_s);
        } else {
            auto removing = removeCurrentAuthoritatively(u"authoritative_removal"_s);
            co_await removing;
        }
        co_return;
    }
    const std::optional<APIFailure> status = statusFailure(error);
    if (!status) {
        co_return; // transport, decoding and anything else: the next pass tries again
    }
    if (status->httpStatus() == 409) {
        // The server no longer has the viewer in the session.
        if (!m_isLeaving && m_generations.session == generation && currentUnchanged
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
        setTerminalSessionStatus(status->httpStatus());
        auto removing = removeCurrentAuthoritatively(status->httpStatus() == 410 ? u"expired"_s : u"revoked"_s);
        co_await removing;
    }
}

} // namespace hv
