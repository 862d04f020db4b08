/*
 * Stands in for the ports the home controller depends on, so a test decides what each one answers
 * and when. State is held in members, and a setter stores the new value and emits the matching
 * signal at once, even if nothing changed. Asynchronous calls are recorded on the spot and then
 * handed to a static coroutine that waits at the fake's gate, so a test can look at the state
 * between call and answer. Closing a gate holds the calls made through that fake until it is
 * opened again.
 */
#pragma once

#include "Async/NextTurn.h"
#include "Features/Home/HomePorts.h"
#include "Networking/Rest/APIFailure.h"

#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

namespace hv::test {

//! Answers wait at a gate a test may hold closed; they always resume on a later loop turn.
struct HomeGate
{
    bool open = true;
};

// Polls the gate: a closed one is looked at again after each turn, so the coroutine ends only once
// someone opens it. The shared pointer is taken by value and keeps the gate alive in the
// coroutine's frame, even after the fake that made the call is gone.
inline QCoro::Task<void> passHomeGate(std::shared_ptr<HomeGate> gate)
{
    co_await nextTurn();
    while (!gate->open) {
        co_await nextTurn();
    }
}

class FakeHomeParties final : public home::HomeParties
{
public:
    struct StartCall
    {
        QSet<UserID> members;
        std::optional<PartyID> preferred;
    };

    const QList<PartyDTO> &parties() const override { return m_parties; }
    PartiesStore::ListState listState() const override { return m_state; }
    std::optional<PartyDTO> current() const override { return m_current; }
    bool isStartingSession() const override { return m_starting; }
    bool isRealtime() const override { return m_realtime; }
    std::optional<QString> actionError() const override { return m_actionError; }
    // Read straight from the flag a test sets; refresh() neither looks at it nor changes it, and
    // its task completes normally either way.
    bool lastRefreshFailed() const override { return refreshFails; }

    QCoro::Task<void> refresh() override
    {
        // Counted before the coroutine starts, so refreshCalls minus refreshesFinished is the
        // number still waiting.
        ++refreshCalls;
        return finish(gate, &refreshesFinished);
    }
    QCoro::Task<void> startParty(QList<UserID> members, std::optional<PartyID> preferred) override
    {
        startCalls.append({QSet<UserID>(members.begin(), members.end()), preferred});
        return finish(gate, nullptr);
    }
    QCoro::Task<void> join(PartyDTO party) override
    {
        joinCalls.append(party.id);
        return finish(gate, nullptr);
    }

    // Taken by value, so passing parties() back in copies the list before the member it refers to
    // is replaced.
    void setParties(QList<PartyDTO> parties)
    {
        m_parties = std::move(parties);
        Q_EMIT partiesChanged();
    }
    void setListState(PartiesStore::ListState state)
    {
        m_state = std::move(state);
        Q_EMIT listStateChanged();
    }
    void setCurrent(std::optional<PartyDTO> party)
    {
        m_current = std::move(party);
        Q_EMIT currentChanged();
    }
    void setStarting(bool starting)
    {
        m_starting = starting;
        Q_EMIT startingSessionChanged();
    }
    void setRealtime(bool realtime)
    {
        m_realtime = realtime;
        Q_EMIT realtimeChanged();
    }
    void setActionError(std::optional<QString> error)
    {
        m_actionError = std::move(error);
        Q_EMIT actionErrorChanged();
    }

    std::shared_ptr<HomeGate> gate = std::make_shared<HomeGate>();
    int refreshCalls = 0;
    int refreshesFinished = 0;
    bool refreshFails = false;
    QList<StartCall> startCalls;
    QList<PartyID> joinCalls;

private:
    // Static, so the coroutine holds no pointer to the fake itself, but a non-null counter points
    // into it: the fake must live until the answer has passed the gate.
    static QCoro::Task<void> finish(std::shared_ptr<HomeGate> gate, int *finished)
    {
        co_await passHomeGate(gate);
        if (finished) {
            ++*finished;
        }
    }

    QList<PartyDTO> m_parties;
    PartiesStore::ListState m_state = PartiesStore::ListState::loaded();
    std::optional<PartyDTO> m_current;
    bool m_starting = false;
    bool m_realtime = false;
    std::optional<QString> m_actionError;
};

class FakeHomeContacts final : public home::HomeContacts
{
public:
    const QList<ContactMatchDTO> &friends() const override { return m_friends; }
    QList<ContactMatchDTO> people() const override { return m_friends + m_suggested; }
    void startObserving() override { ++startObservingCalls; }
    QCoro::Task<void> sync() override
    {
        ++syncCalls;
        return finish(gate, &syncsFinished);
    }
    QCoro::Task<void> syncIfStale() override
    {
        ++syncIfStaleCalls;
        return finish(gate, nullptr);
    }

    void setFriends(QList<ContactMatchDTO> friends)
    {
        m_friends = std::move(friends);
        // people() is made from friends and suggestions, so a change of friends is a change of
        // both lists.
        Q_EMIT friendsChanged();
        Q_EMIT peopleChanged();
    }
    void setSuggested(QList<ContactMatchDTO> suggested)
    {
        m_suggested = std::move(suggested);
        Q_EMIT peopleChanged();
    }

    std::shared_ptr<HomeGate> gate = std::make_shared<HomeGate>();
    int startObservingCalls = 0;
    int syncCalls = 0;
    int syncsFinished = 0;
    int syncIfStaleCalls = 0;

private:
    static QCoro::Task<void> finish(std::shared_ptr<HomeGate> gate, int *finished)
    {
        co_await passHomeGate(gate);
        if (finished) {
            ++*finished;
        }
    }

    QList<ContactMatchDTO> m_friends;
    QList<ContactMatchDTO> m_suggested;
};

class FakeCreateRequests final : public home::HomeCreateRequests
{
public:
    std::optional<QUuid> pendingID() const override { return m_id; }
    std::optional<QSet<UserID>> consume(const QUuid &id) override
    {
        // With nothing pending the empty optional differs from any id, so that case returns here
        // too, as does an id already consumed.
        if (id != m_id) {
            return std::nullopt;
        }
        // Cleared before the signal, so a listener that reads pendingID() in its handler finds
        // nothing left to take.
        m_id.reset();
        Q_EMIT pendingChanged();
        return std::exchange(m_picks, {});
    }

    QUuid request(QSet<UserID> picks)
    {
        m_id = QUuid::createUuid();
        m_picks = std::move(picks);
        Q_EMIT pendingChanged();
        return *m_id;
    }

private:
    std::optional<QUuid> m_id;
    QSet<UserID> m_picks;
};

class FakeHomeAccount final : public home::HomeAccount
{
public:
    std::optional<QString> token() const override { return tokenValue; }
    QCoro::Task<void> signOut() override
    {
        ++signOutCalls;
        return wait(gate);
    }
    QCoro::Task<void> checkDeferredInvite(std::optional<QString> bearer) override
    {
        deferredChecks.append(bearer);
        return wait(gate);
    }
    QCoro::Task<FriendInviteDTO> createFriendInvite(std::optional<QString> bearer) override
    {
        ++createCalls;
        // The invite is copied now: setting nextInvite while this call waits affects only later
        // calls.
        return create(gate, bearer, nextInvite);
    }

    std::optional<QString> tokenValue = QStringLiteral("token-1");
    std::shared_ptr<HomeGate> gate = std::make_shared<HomeGate>();
    int signOutCalls = 0;
    QList<std::optional<QString>> deferredChecks;
    int createCalls = 0;
    //! The next invite made; none fails like the back end would.
    std::optional<FriendInviteDTO> nextInvite;

private:
    static QCoro::Task<void> wait(std::shared_ptr<HomeGate> gate) { co_await passHomeGate(gate); }
    static QCoro::Task<FriendInviteDTO>
    create(std::shared_ptr<HomeGate> gate, std::optional<QString> bearer, std::optional<FriendInviteDTO> invite)
    {
        co_await passHomeGate(gate);
        // The bearer is checked first, so a call with neither bearer nor invite fails with 401,
        // not 500. Both throw after the gate and so reach whoever awaits the task.
        if (!bearer) {
            throw APIFailure::status(401, QStringLiteral("unauthorized"));
        }
        if (!invite) {
            throw APIFailure::status(500, QStringLiteral("internal"));
        }
        co_return *invite;
    }
};

} // namespace hv::test
