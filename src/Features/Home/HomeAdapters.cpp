/*
 * Connects the home's ports to the parties store, the contacts engine, the session and the invite
 * model. Changes flow up as signals relayed from those objects; reads go straight down to them and
 * fall back to an empty or neutral value when the object is gone. Commands go through the free
 * coroutines at the top, which hold their own guarded or shared pointer and so do not depend on
 * the adapter while they wait. StoreParties also reloads the list when a ring names a party the
 * list lacks.
 */
#include "Features/Home/HomeAdapters.h"

#include "Async/Detach.h"
#include "ContactsKit/ContactsSyncEngine.h"
#include "Features/Onboarding/FullAppInviteModel.h"
#include "Session/SessionController.h"

#include <algorithm>
#include <stdexcept>

namespace hv::home {
namespace {

// The guard is taken by value so that it is stored in the coroutine's frame; a reference could
// dangle once the task is suspended. The store is not touched again after the wait.
QCoro::Task<void> refreshStore(QPointer<PartiesStore> store)
{
    if (store) {
        auto refresh = store->refresh();
        co_await std::move(refresh);
    }
}

QCoro::Task<void> startInStore(QPointer<PartiesStore> store, QList<UserID> members, std::optional<PartyID> preferred)
{
    if (store) {
        auto start = store->startParty(std::move(members), std::move(preferred));
        co_await std::move(start);
    }
}

QCoro::Task<void> joinInStore(QPointer<PartiesStore> store, PartyDTO party)
{
    if (store) {
        auto join = store->join(std::move(party), std::nullopt);
        co_await std::move(join);
    }
}

// Holding the shared pointer in the frame keeps the engine alive until the sync ends, even if the
// adapter is destroyed meanwhile.
QCoro::Task<void> syncEngine(std::shared_ptr<ContactsSyncEngine> engine, bool onlyWhenStale)
{
    if (!engine) {
        co_return;
    }
    auto sync = onlyWhenStale ? engine->syncIfStale() : engine->sync();
    co_await std::move(sync);
}

QCoro::Task<void> signOutSession(QPointer<SessionController> session)
{
    if (session) {
        auto signOut = session->signOut();
        co_await std::move(signOut);
    }
}

QCoro::Task<void> checkInvite(QPointer<onboarding::FullAppInviteModel> invite, std::optional<QString> bearer)
{
    if (invite) {
        auto check = invite->checkDeferredInvite(std::move(bearer));
        co_await std::move(check);
    }
}

// This task has to produce an invite, so unlike the other helpers it cannot just finish when its
// object is gone. The exception reaches whoever awaits the task.
QCoro::Task<FriendInviteDTO> createInvite(QPointer<onboarding::FullAppInviteModel> invite,
                                          std::optional<QString> bearer)
{
    if (!invite) {
        throw std::runtime_error("the invite model is gone");
    }
    auto create = invite->createFriendInvite(std::move(bearer));
    co_return co_await std::move(create);
}

} // namespace

// Without a store no signals are connected, and the getters answer with their fallbacks. Some
// signals come from parts of the store (its actions, socket and outgoing rings), so each is
// connected at its own sender.
StoreParties::StoreParties(PartiesStore *store)
    : m_store(store)
{
    if (!store) {
        return;
    }
    connect(store, &PartiesStore::partiesChanged, this, &HomeParties::partiesChanged);
    connect(store, &PartiesStore::stateChanged, this, &HomeParties::listStateChanged);
    connect(store, &PartiesStore::currentChanged, this, &HomeParties::currentChanged);
    connect(&store->actions(), &PartyActionState::startingSessionChanged, this, &HomeParties::startingSessionChanged);
    connect(&store->socket(), &PartySocketBinding::realtimeChanged, this, &HomeParties::realtimeChanged);
    connect(&store->actions(), &PartyActionState::actionErrorChanged, this, &HomeParties::actionErrorChanged);
    connect(&store->outgoingRings(), &PartyOutgoingRings::changed, this, &StoreParties::catchUpOnRungParties);
}

// The channel carries party states only for the party a socket is bound to; a hang a friend starts with the user
// arrives as ring states for a party the list does not hold yet. The list is loaded again then, so that the
// hang shows live at once rather than after the next manual refresh.
void StoreParties::catchUpOnRungParties()
{
    // One reload at a time: ring changes that arrive while one is running return here.
    if (!m_store || m_catchingUp) {
        return;
    }
    const QList<PartyDTO> &parties = m_store->parties();
    const QHash<PartyID, QList<RingEntryDTO>> &rung = m_store->outgoingRings().entries();
    for (auto it = rung.cbegin(); it != rung.cend(); ++it) {
        const PartyID &party = it.key();
        const bool listed = std::any_of(parties.begin(), parties.end(), [&](const PartyDTO &p) {
            return p.id == party;
        });
        if (!listed) {
            // Set before the task is made, because a QCoro task starts running at once. If the
            // refresh finished without suspending, catchUp would clear the flag first, and setting
            // it afterwards would block later reloads.
            m_catchingUp = true;
            detach(catchUp(this, m_store));
            // One refresh loads the whole list, so further missing parties need no task of their
            // own. Leaving also avoids using the iterator and the list reference after the refresh
            // may have changed them.
            return;
        }
    }
}

// Static, with the adapter passed as a guard, because the adapter may be destroyed during the
// wait; its flag is touched only if it still exists.
QCoro::Task<void> StoreParties::catchUp(QPointer<StoreParties> self, QPointer<PartiesStore> store)
{
    if (store) {
        auto refresh = store->refresh();
        co_await std::move(refresh);
    }
    if (self) {
        self->m_catchingUp = false;
    }
}

const QList<PartyDTO> &StoreParties::parties() const
{
    // The fallback is a member because the port returns a reference, which a temporary list could
    // not back.
    return m_store ? m_store->parties() : m_empty;
}

PartiesStore::ListState StoreParties::listState() const
{
    // Without a store the list reads as still loading, not as loaded and empty.
    return m_store ? m_store->state() : PartiesStore::ListState::loading();
}

std::optional<PartyDTO> StoreParties::current() const
{
    return m_store ? m_store->current() : std::nullopt;
}

bool StoreParties::isStartingSession() const
{
    return m_store && m_store->actions().isStartingSession();
}

bool StoreParties::isRealtime() const
{
    return m_store && m_store->socket().isRealtime();
}

std::optional<QString> StoreParties::actionError() const
{
    return m_store ? m_store->actions().actionError() : std::nullopt;
}

bool StoreParties::lastRefreshFailed() const
{
    return m_store && m_store->lastRefreshFailed();
}

QCoro::Task<void> StoreParties::refresh()
{
    return refreshStore(m_store);
}

QCoro::Task<void> StoreParties::startParty(QList<UserID> members, std::optional<PartyID> preferred)
{
    return startInStore(m_store, std::move(members), std::move(preferred));
}

QCoro::Task<void> StoreParties::join(PartyDTO party)
{
    return joinInStore(m_store, std::move(party));
}

EngineContacts::EngineContacts(std::shared_ptr<ContactsSyncEngine> engine)
    : m_engine(std::move(engine))
{
    if (!m_engine) {
        return;
    }
    connect(m_engine->results(), &ContactsSyncResults::friendsChanged, this, &HomeContacts::friendsChanged);
    // A change of friends is announced twice, as friends and as people; a change of suggestions
    // below touches only people.
    connect(m_engine->results(), &ContactsSyncResults::friendsChanged, this, &HomeContacts::peopleChanged);
    connect(m_engine->results(), &ContactsSyncResults::suggestedUsersChanged, this, &HomeContacts::peopleChanged);
}

const QList<ContactMatchDTO> &EngineContacts::friends() const
{
    return m_engine ? m_engine->results()->friends() : m_empty;
}

QList<ContactMatchDTO> EngineContacts::people() const
{
    return m_engine ? m_engine->results()->people() : m_empty;
}

void EngineContacts::startObserving()
{
    if (m_engine) {
        m_engine->startObserving();
    }
}

QCoro::Task<void> EngineContacts::sync()
{
    // The flag chooses between an unconditional sync and, in syncIfStale, one the engine may
    // decide against.
    return syncEngine(m_engine, false);
}

QCoro::Task<void> EngineContacts::syncIfStale()
{
    return syncEngine(m_engine, true);
}

SessionAccount::SessionAccount(SessionController *session, onboarding::FullAppInviteModel *invite)
    : m_session(session)
    , m_invite(invite)
{ }

// Asks the session each time and keeps no copy, so a token that changes is seen on the next call.
std::optional<QString> SessionAccount::token() const
{
    return m_session ? m_session->bearerToken() : std::nullopt;
}

QCoro::Task<void> SessionAccount::signOut()
{
    return signOutSession(m_session);
}

QCoro::Task<void> SessionAccount::checkDeferredInvite(std::optional<QString> bearer)
{
    return checkInvite(m_invite, std::move(bearer));
}

// With the invite model gone the returned task fails with an exception, so callers must be ready
// to catch it.
QCoro::Task<FriendInviteDTO> SessionAccount::createFriendInvite(std::optional<QString> bearer)
{
    return createInvite(m_invite, std::move(bearer));
}

} // namespace hv::home
