/*
 * Mints invites and adds members over REST, and replaces or clears the current party. Each
 * coroutine here that touches the store after an await first checks a QPointer to it, since the
 * store may be destroyed while the request is out. Adding a member also compares generation
 * counters read before the request with those on return, and drops an answer that something newer
 * overtook. Changes of the current party made here go through endCurrentSession, which does its
 * teardown only when the party id really changes.
 */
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

// ---- invites and members ----

QCoro::Task<std::optional<InviteDTO>> PartiesStore::mintInvite(std::optional<QString> targetName,
                                                               std::optional<QString> targetPhone)
{
    const std::optional<QString> bearer = m_deps.bearer();
    if (!bearer || !m_current || m_deps.guestParty) {
        co_return std::nullopt;
    }
    QPointer self(this);
    const PartyID partyID = m_current->id;
    const QString region = QLocale::territoryToCode(QLocale().territory());
    const std::optional<QString> country = region.isEmpty() ? std::nullopt : std::optional(region);
    auto creating = m_deps.api->createInvite(partyID, targetName, targetPhone, country, *bearer, {});
    auto invite = co_await settled(creating);
    if (!self) {
        // The server has already made the invite, so the caller still gets it when the store is
        // gone; a failure then has nowhere to be shown.
        co_return invite ? std::optional(std::move(invite).value()) : std::nullopt;
    }
    if (!invite) {
        m_actions.setActionError(PartyErrorText::describeError(invite.failure()));
        co_return std::nullopt;
    }
    m_actions.setActionError(std::nullopt);
    co_return std::move(invite).value();
}

QCoro::Task<void> PartiesStore::addMember(UserID userID, std::stop_token token)
{
    const std::optional<QString> bearer = m_deps.bearer();
    if (!bearer || !m_current) {
        co_return;
    }
    QPointer self(this);
    const PartyID partyID = m_current->id;
    const int generation = m_generations.session;
    // These counters must be read before the request suspends: they are the baseline the answer is
    // checked against.
    const std::uint64_t pushGeneration = m_generations.socketPush;
    const std::optional<std::uint64_t> before = receivedPartyStateGeneration();
    m_actions.setActionError(std::nullopt);
    auto adding = m_deps.api->addPartyMember(partyID, userID, *bearer, token);
    const auto updated = co_await settled(adding);
    if (!self) {
        co_return;
    }
    if (!updated) {
        // A cancelled request, or one from an earlier session, must not put its error on whatever
        // the user is doing now.
        if (!updated.cancelled() && m_generations.session == generation) {
            m_actions.setActionError(PartyErrorText::describeError(updated.failure()));
        }
        co_return;
    }
    const std::optional<std::uint64_t> after = receivedPartyStateGeneration();
    // The answer is a whole party, so seating it over a later push would roll that push back. With
    // socketPush at 7 before the request and 8 after, the answer is dropped even though the server
    // accepted the member.
    if (m_generations.session != generation || m_actions.isLeaving() || !m_current || m_current->id != partyID
        || token.stop_requested() || m_generations.socketPush != pushGeneration || after != before) {
        co_return;
    }
    endCurrentSession(*updated, u"party_switch"_s);
    m_actions.setActionError(std::nullopt);
    if (!updated->liveSession) {
        co_return;
    }
    const auto member =
        std::find_if(updated->members.begin(), updated->members.end(), [&userID](const PartyMemberDTO &m) {
            return m.userID == userID;
        });
    if (member == updated->members.end()) {
        co_return;
    }
    // Shown as ringing until the server's ring state for the party replaces it.
    const Instant expires =
        std::chrono::time_point_cast<std::chrono::milliseconds>(m_deps.clock->wallNow()) + std::chrono::seconds(30);
    // The expiry is wall time cut to whole milliseconds plus 30 s: 1000.4567 s gives 1030.456 s.
    const RingEntryDTO ringing(userID, member->displayName, u"ringing"_s, QUuid::createUuid(), 1, expires);
    m_outgoing.showRinging(partyID, ringing);
}

QCoro::Task<void> PartiesStore::applyServerParty(PartyDTO party)
{
    // A copy that arrives after the user left or switched party is dropped, so it cannot disturb
    // the present one.
    if (m_actions.isLeaving() || !m_current || m_current->id != party.id) {
        co_return;
    }
    QPointer self(this);
    auto upserting = upsertParty(std::move(party), true);
    co_await upserting;
    if (self) {
        m_actions.setActionError(std::nullopt);
    }
}

// ---- current party ----

void PartiesStore::endCurrentSession(std::optional<PartyDTO> party, const QString &reason)
{
    // Both ids are taken first, because setCurrent consumes the new party and replaces the old
    // one.
    const std::optional<PartyID> previous = m_current ? std::optional(m_current->id) : std::nullopt;
    const std::optional<PartyID> next = party ? std::optional(party->id) : std::nullopt;
    setCurrent(std::move(party));
    notifyCallStateChanged();
    // A to A is a mere update and none to B ends nothing, so both stop here; A to B and A to none
    // go on to close A.
    if (!previous || next == previous) {
        return;
    }
    if (m_deps.qos) {
        m_deps.qos->end(*previous, reason);
    }
    m_qos.operationID.reset();
    if (m_qos.pendingReconnectPartyID == previous) {
        m_qos.pendingReconnectPartyID.reset();
    }
    if (m_hooks.sessionEnded) {
        m_hooks.sessionEnded(*previous);
    }
}

// Drops the current party without asking the server, for callers that already have its verdict,
// such as a heartbeat answered with 409. Ids needed later are copied before endCurrentSession
// clears the party.
QCoro::Task<void> PartiesStore::removeCurrentAuthoritatively(QString reason)
{
    const bool wasLeaving = m_actions.isLeaving();
    // Only the generic reason becomes "left" during a leave; "expired" stays "expired" and still
    // shows its text below.
    const QString effective = wasLeaving && reason == u"authoritative_removal" ? u"left"_s : reason;
    std::optional<PartyID> unbind =
        m_current ? std::optional(m_current->id) : (m_socket.bound() ? m_socket.bound() : m_socket.binding());
    const std::optional<SessionID> session =
        m_current && m_current->liveSession ? std::optional(m_current->liveSession->id) : std::nullopt;
    // The bump makes pending joins and heartbeats stale. A running leave has made its own bump,
    // and a second would make it discard its own answer.
    if (!wasLeaving) {
        ++m_generations.session;
    }
    const bool hadCurrent = m_current.has_value();
    m_socket.setBinding(std::nullopt);
    clearSocketBinding();
    endCurrentSession(std::nullopt, effective);
    if (hadCurrent && effective != u"left" && !m_deps.guestParty) {
        // The server ended the hang without the user asking (often after an outage): say so, rather than
        // leaving them to find the party's "Join Hang" where their call was.
        m_actions.setActionError(PartyErrorText::hangEndedText(effective));
    }
    if (SignalingConnecting *channel = signaling(); unbind && channel) {
        channel->invalidatePartyBinding(*unbind);
    }
    // The id is reset before the await, so a second removal meanwhile cannot report the same
    // call's end again.
    if (session && session == m_systemCallSessionID) {
        m_systemCallSessionID.reset();
        auto ending = endSystemCall(session, wasLeaving);
        co_await ending;
    }
}

} // namespace hv
