/*
 * Builds the adapters that the home screen works through and hands them to a HomeController. The
 * adapters wrap the stack's parties store, contacts engine and create requests, plus the session
 * and the invite model; they relay change signals upward and pass reads and commands down. The
 * binding owns the three adapters the controller holds by raw pointer, while the account adapter
 * is shared with it. The controller must therefore be built after those adapters and destroyed
 * before them.
 */
#include "Features/Home/HomeBinding.h"

#include "ContactsKit/ContactsSyncEngine.h"
#include "Features/Onboarding/FullAppInviteModel.h"
#include "Features/Shell/HomePartiesStore.h"
#include "Features/Shell/HomeStack.h"
#include "Session/SessionController.h"

#include <QPointer>

namespace hv::home {
namespace {

// Relays the store's signals and forwards calls to it. The store is not owned: reads check the
// guard each time, and commands hand a copy of it to a static coroutine.
class StoreParties final : public HomeParties
{
public:
    explicit StoreParties(PartiesStore *store)
        : m_store(store)
    {
        connect(store, &PartiesStore::partiesChanged, this, &HomeParties::partiesChanged);
        connect(store, &PartiesStore::stateChanged, this, &HomeParties::listStateChanged);
        connect(store, &PartiesStore::currentChanged, this, &HomeParties::currentChanged);
        connect(store, &PartiesStore::startingSessionChanged, this, &HomeParties::startingSessionChanged);
        connect(store, &PartiesStore::realtimeChanged, this, &HomeParties::realtimeChanged);
        connect(store, &PartiesStore::actionErrorChanged, this, &HomeParties::actionErrorChanged);
    }

    // Returns a reference, so the fallback has to be a list that lives as long as the adapter.
    const QList<PartyDTO> &parties() const override { return m_store ? m_store->parties() : m_empty; }
    PartiesStore::ListState listState() const override
    {
        // A store that is gone reads as loading, so an empty list is not taken for a loaded one.
        return m_store ? m_store->state() : PartiesStore::ListState::loading();
    }
    std::optional<PartyDTO> current() const override { return m_store ? m_store->current() : std::nullopt; }
    bool isStartingSession() const override { return m_store && m_store->isStartingSession(); }
    bool isRealtime() const override { return m_store && m_store->isRealtime(); }
    std::optional<QString> actionError() const override { return m_store ? m_store->actionError() : std::nullopt; }

    QCoro::Task<void> refresh() override { return refreshImpl(m_store); }
    QCoro::Task<void> startParty(QList<UserID> members, std::optional<PartyID> preferred) override
    {
        return startImpl(m_store, std::move(members), std::move(preferred));
    }
    QCoro::Task<void> join(PartyDTO party) override { return joinImpl(m_store, std::move(party)); }

private:
    // The coroutines are static and take their arguments by value: everything they need sits in
    // their own frame, and the adapter may be destroyed while they wait.
    static QCoro::Task<void> refreshImpl(QPointer<PartiesStore> store)
    {
        if (store) {
            auto refresh = store->refresh();
            co_await std::move(refresh);
        }
    }
    static QCoro::Task<void>
    startImpl(QPointer<PartiesStore> store, QList<UserID> members, std::optional<PartyID> preferred)
    {
        if (store) {
            // Members and the preferred party are moved on from the frame's own copies, so neither
            // may be used after this call.
            auto start = store->startParty(std::move(members), std::move(preferred));
            co_await std::move(start);
        }
    }
    static QCoro::Task<void> joinImpl(QPointer<PartiesStore> store, PartyDTO party)
    {
        if (store) {
            auto join = store->join(std::move(party), std::nullopt);
            co_await std::move(join);
        }
    }

    QPointer<PartiesStore> m_store;
    QList<PartyDTO> m_empty;
};

// Shares ownership of the engine, unlike the store adapter with its guard. A null engine is
// allowed: nothing is connected, the lists are empty and a sync finishes at once.
class EngineContacts final : public HomeContacts
{
public:
    explicit EngineContacts(std::shared_ptr<ContactsSyncEngine> engine)
        : m_engine(std::move(engine))
    {
        if (m_engine) {
            connect(m_engine.get(), &ContactsSyncEngine::friendsChanged, this, &HomeContacts::friendsChanged);
            // The same signal feeds both notifications. Direct connections run in the order they
            // were made, so friendsChanged goes out before peopleChanged.
            connect(m_engine.get(), &ContactsSyncEngine::friendsChanged, this, &HomeContacts::peopleChanged);
            connect(m_engine.get(), &ContactsSyncEngine::suggestedUsersChanged, this, &HomeContacts::peopleChanged);
        }
    }

    const QList<ContactMatchDTO> &friends() const override { return m_engine ? m_engine->friends() : m_empty; }
    QList<ContactMatchDTO> people() const override { return m_engine ? m_engine->people() : m_empty; }
    void startObserving() override
    {
        if (m_engine) {
            m_engine->startObserving();
        }
    }
    QCoro::Task<void> sync() override { return syncImpl(m_engine, false); }
    QCoro::Task<void> syncIfStale() override { return syncImpl(m_engine, true); }

private:
    // The copied shared pointer keeps the engine alive until the sync is over, whatever happens to
    // the adapter.
    static QCoro::Task<void> syncImpl(std::shared_ptr<ContactsSyncEngine> engine, bool onlyWhenStale)
    {
        if (!engine) {
            co_return;
        }
        auto sync = onlyWhenStale ? engine->syncIfStale() : engine->sync();
        co_await std::move(sync);
    }

    std::shared_ptr<ContactsSyncEngine> m_engine;
    QList<ContactMatchDTO> m_empty;
};

// Passes on the stack's pending create request. A listener hears pendingChanged, reads pendingID
// and takes the request by handing that id to consume.
class StackCreateRequests final : public HomeCreateRequests
{
public:
    explicit StackCreateRequests(HomeStack *stack)
        : m_stack(stack)
    {
        connect(stack, &HomeStack::createRequestChanged, this, &HomeCreateRequests::pendingChanged);
    }

    std::optional<QUuid> pendingID() const override { return m_stack ? m_stack->createRequest().id : std::nullopt; }
    // The id goes to the stack, which decides what the request yields; without a stack the answer
    // is nullopt, which is distinct from an empty set of users.
    std::optional<QSet<UserID>> consume(const QUuid &id) override
    {
        return m_stack ? m_stack->consumeCreateRequest(id) : std::nullopt;
    }

private:
    QPointer<HomeStack> m_stack;
};

// Guards both objects and owns neither. The binding gives it out as a shared pointer, so it can
// outlive the binding; each call checks that its object still exists.
class SessionAccount final : public HomeAccount
{
public:
    SessionAccount(SessionController *session, onboarding::FullAppInviteModel *invite)
        : m_session(session)
        , m_invite(invite)
    { }

    std::optional<QString> token() const override { return m_session ? m_session->bearerToken() : std::nullopt; }
    QCoro::Task<void> signOut() override { return signOutImpl(m_session); }
    QCoro::Task<void> checkDeferredInvite(std::optional<QString> bearer) override
    {
        return checkImpl(m_invite, std::move(bearer));
    }
    QCoro::Task<FriendInviteDTO> createFriendInvite(std::optional<QString> bearer) override
    {
        return createImpl(m_invite, std::move(bearer));
    }

private:
    static QCoro::Task<void> signOutImpl(QPointer<SessionController> session)
    {
        if (session) {
            auto signOut = session->signOut();
            co_await std::move(signOut);
        }
    }
    static QCoro::Task<void> checkImpl(QPointer<onboarding::FullAppInviteModel> invite, std::optional<QString> bearer)
    {
        if (invite) {
            auto check = invite->checkDeferredInvite(std::move(bearer));
            co_await std::move(check);
        }
    }
    static QCoro::Task<FriendInviteDTO> createImpl(QPointer<onboarding::FullAppInviteModel> invite,
                                                   std::optional<QString> bearer)
    {
        // There is no neutral invite to return, so a missing model ends the task with an
        // exception, whereas signOutImpl and checkImpl simply finish.
        if (!invite) {
            throw std::runtime_error("the invite model is gone");
        }
        auto create = invite->createFriendInvite(std::move(bearer));
        co_return co_await std::move(create);
    }

    QPointer<SessionController> m_session;
    QPointer<onboarding::FullAppInviteModel> m_invite;
};

} // namespace

// The stack is read directly here and must not be null. The adapters are made first because the
// dependencies take their addresses.
HomeBinding::HomeBinding(UserDTO user,
                         SessionController *session,
                         HomeStack *stack,
                         onboarding::FullAppInviteModel *invite,
                         std::shared_ptr<Clock> clock,
                         QObject *parent)
    : QObject(parent)
{
    auto *partiesStore = dynamic_cast<HomePartiesStore *>(stack->store());
    m_parties = std::make_unique<StoreParties>(partiesStore ? &partiesStore->store() : nullptr);
    m_contacts = std::make_unique<EngineContacts>(stack->contacts());
    m_requests = std::make_unique<StackCreateRequests>(stack);
    HomeController::Dependencies deps;
    deps.user = std::move(user);
    // These are plain pointers that carry no ownership: the adapters stay with the binding and
    // have to outlive the controller.
    deps.parties = m_parties.get();
    deps.contacts = m_contacts.get();
    deps.createRequests = m_requests.get();
    deps.presentation = stack->callScenes()->presentation();
    deps.router = stack->windowRouter();
    // Shared instead of kept in a member, so the account lives as long as the last holder of the
    // pointer.
    deps.account = std::make_shared<SessionAccount>(session, invite);
    deps.clock = std::move(clock);
    m_controller = new HomeController(std::move(deps), this);
}

// Although the controller is a child of the binding, QObject deletes children only in its own
// destructor, which runs after the binding's members are gone. Deleting it here reverses that
// order, and a deleted child leaves its parent's list, so it is not deleted twice.
HomeBinding::~HomeBinding()
{
    delete m_controller; // before the adapters it reads through
}

} // namespace hv::home
