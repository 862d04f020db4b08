/*
 * Scripted fakes of the REST and signaling interfaces the parties code talks to, so a test decides
 * what a request answers and when. A request method notes its name in calls, waits in passGate,
 * and then takes its answer from a script or a list of failures. The log therefore shows a request
 * while its outcome is still held back, and an answer may be queued until the gate lets the
 * request through. Nothing here is locked, so fakes and tests belong on one thread.
 */
#pragma once

#include "Async/AsyncChannel.h"
#include "Async/NextTurn.h"
#include "Networking/Rest/PartiesAPI.h"
#include "Networking/Signaling/SignalingConnecting.h"

#include <QCoreApplication>
#include <QStringList>

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <variant>

namespace hv::test {

//! A gate a test may close to hold answers in flight.
struct Gate
{
    // Waiting requests share this object, so setting it to true lets them go on at their next
    // turn.
    bool open = true;
};

// Takes the pointer by value: a request that is waiting keeps its own gate even when the fake is
// given another one or is destroyed.
inline QCoro::Task<void> passGate(std::shared_ptr<Gate> gate)
{
    // One turn passes even with an open gate, so an answer does not arrive inside the call that
    // asked for it.
    co_await nextTurn();
    // Looks once per turn, so a gate opened and closed again between two looks goes unnoticed.
    // Stop tokens are not consulted: a cancelled request stays here until the gate opens.
    while (!gate->open) {
        co_await nextTurn();
    }
}

//! Queued answers: values or failures; an empty script answers with `fallback`.
template <typename T> struct AnswerScript
{
    // Values and failures share one queue to keep their order: push(a), fail(e), push(b) gives a,
    // then throws e, then gives b.
    std::deque<std::variant<T, std::exception_ptr>> queue;
    std::function<T()> fallback;

    void push(T value) { queue.emplace_back(std::move(value)); }
    template <typename E> void fail(E error) { queue.emplace_back(std::make_exception_ptr(std::move(error))); }
    T next()
    {
        if (queue.empty()) {
            // With neither an answer nor a fallback, the awaiting code gets an exception, which it
            // may treat like a failed request.
            if (!fallback) {
                throw std::runtime_error("script: no answer queued");
            }
            return fallback();
        }
        // Taken off the queue before a failure is rethrown, so a failure is thrown once and a
        // retry gets the entry after it.
        auto item = std::move(queue.front());
        queue.pop_front();
        if (auto *error = std::get_if<std::exception_ptr>(&item)) {
            std::rethrow_exception(*error);
        }
        return std::get<T>(std::move(item));
    }
};

class FakePartiesAPI final : public PartiesAPI
{
public:
    // Mutable, like the scripts, because the interface's request methods are const.
    mutable QStringList calls;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    mutable AnswerScript<QList<PartyDTO>> listScript;
    // joinScript serves joinParty and answerRing alike, so their answers go out in the order in
    // which the two pass the gate.
    mutable AnswerScript<PartyDTO> fetchScript, createScript, joinScript, heartbeatScript, leaveScript, addScript;
    mutable AnswerScript<InviteDTO> inviteScript;
    mutable std::optional<QString> lastCountry;

    QCoro::Task<QList<PartyDTO>> parties(QString, std::stop_token) const override
    {
        calls << QStringLiteral("parties");
        co_await passGate(gate);
        co_return listScript.next();
    }
    QCoro::Task<PartyDTO> party(PartyID, QString, std::stop_token) const override
    {
        calls << QStringLiteral("party");
        co_await passGate(gate);
        co_return fetchScript.next();
    }
    QCoro::Task<PartyDTO> createParty(std::optional<QString>, QList<UserID>, QString, std::stop_token) const override
    {
        calls << QStringLiteral("createParty");
        co_await passGate(gate);
        co_return createScript.next();
    }
    QCoro::Task<PartyDTO> joinParty(PartyID, QString, std::stop_token) const override
    {
        calls << QStringLiteral("joinParty");
        co_await passGate(gate);
        co_return joinScript.next();
    }
    QCoro::Task<PartyDTO> answerRing(RingEventDTO, QString, std::stop_token) const override
    {
        calls << QStringLiteral("answerRing");
        co_await passGate(gate);
        co_return joinScript.next();
    }
    QCoro::Task<void> declineRing(RingEventDTO, QString, std::stop_token) const override
    {
        calls << QStringLiteral("declineRing");
        co_await passGate(gate);
        // No entry means the decline succeeds, so unlike the scripts this needs nothing queued.
        if (!declineFailures.isEmpty()) {
            std::rethrow_exception(declineFailures.takeFirst());
        }
    }
    //! Failures the next declines throw, in order.
    mutable QList<std::exception_ptr> declineFailures;
    QCoro::Task<PartyDTO> heartbeatParty(PartyID, QString, std::stop_token) const override
    {
        calls << QStringLiteral("heartbeat");
        co_await passGate(gate);
        co_return heartbeatScript.next();
    }
    QCoro::Task<PartyDTO> setPartyMute(PartyID, bool, QString, std::stop_token) const override
    {
        calls << QStringLiteral("mute");
        co_await passGate(gate);
        // There is no script for muting: the call is logged and then fails.
        throw std::runtime_error("not scripted");
    }
    QCoro::Task<PartyDTO> leaveParty(PartyID, QString, std::stop_token) const override
    {
        calls << QStringLiteral("leaveParty");
        co_await passGate(gate);
        co_return leaveScript.next();
    }
    QCoro::Task<PartyDTO> addPartyMember(PartyID, UserID, QString, std::stop_token) const override
    {
        calls << QStringLiteral("addMember");
        co_await passGate(gate);
        co_return addScript.next();
    }
    QCoro::Task<InviteDTO> createInvite(PartyID,
                                        std::optional<QString>,
                                        std::optional<QString>,
                                        std::optional<QString> country,
                                        QString,
                                        std::stop_token) const override
    {
        calls << QStringLiteral("createInvite");
        // Stored before the gate, so it can be read while the invite is in flight. None means
        // either no call yet or a call without a country; calls tells the two apart.
        lastCountry = country;
        co_await passGate(gate);
        co_return inviteScript.next();
    }
};

class FakeSignaling final : public SignalingConnecting
{
public:
    QStringList calls;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    AsyncChannel<SignalingEvent> events;
    std::uint64_t stateGeneration = 0;
    // Drives isConnected and connectionGeneration together: a value means connected with that
    // generation, none means disconnected, so the two cannot disagree. start and stop leave it
    // alone.
    std::optional<std::uint64_t> socket;
    int resyncAcks = 0;
    QList<PartyID> invalidated;
    AnswerScript<SignalingPartyResult> joinScript;
    AnswerScript<PartyDTO> leaveScript;

    AsyncChannel<SignalingEvent> eventStream() override { return events; }
    void acknowledgeResync() override { ++resyncAcks; }
    std::uint64_t partyStateGeneration() override { return stateGeneration; }
    void invalidatePartyBinding(const PartyID &party) override { invalidated << party; }
    void start(TokenProvider) override { calls << QStringLiteral("start"); }
    QCoro::Task<void> stop() override
    {
        calls << QStringLiteral("stop");
        // Does not pass the gate, so stopping works even while a test holds the other calls.
        co_return;
    }
    bool isConnected() override { return socket.has_value(); }
    std::optional<std::uint64_t> connectionGeneration() override { return socket; }

    QCoro::Task<PartyDTO> joinParty(PartyID party, std::stop_token token) override
    {
        // Goes through the versioned join, so it logs "join" once, uses one entry of joinScript
        // and drops what the result holds beside the party.
        auto joining = joinPartyVersioned(party, token);
        const SignalingPartyResult result = co_await joining;
        co_return result.party;
    }
    QCoro::Task<PartyDTO> answerRing(RingEventDTO, std::stop_token) override
    {
        calls << QStringLiteral("answerRing");
        co_await passGate(gate);
        co_return joinScript.next().party;
    }
    QCoro::Task<SignalingPartyResult> joinPartyVersioned(PartyID, std::stop_token) override
    {
        calls << QStringLiteral("join");
        co_await passGate(gate);
        co_return joinScript.next();
    }
    QCoro::Task<PartyDTO> leaveParty(PartyID, std::stop_token) override
    {
        calls << QStringLiteral("leave");
        co_await passGate(gate);
        co_return leaveScript.next();
    }
    QCoro::Task<PartyDTO> abandonParty(PartyID, std::stop_token) override
    {
        // Shares leaveScript with leaveParty, so the name in calls is what tells the two apart.
        calls << QStringLiteral("abandon");
        co_await passGate(gate);
        co_return leaveScript.next();
    }
    QCoro::Task<void> ringMember(PartyID, SessionID, UserID, std::stop_token) override
    {
        calls << QStringLiteral("ringMember");
        co_await passGate(gate);
        // An empty list lets the ring succeed.
        if (!ringFailures.isEmpty()) {
            std::rethrow_exception(ringFailures.takeFirst());
        }
    }
    //! Failures the next rings throw, in order.
    QList<std::exception_ptr> ringFailures;
    QCoro::Task<void> declineRing(RingEventDTO, std::stop_token) override
    {
        calls << QStringLiteral("declineRing");
        co_await passGate(gate);
        if (!declineFailures.isEmpty()) {
            std::rethrow_exception(declineFailures.takeFirst());
        }
    }
    //! Failures the next declines throw, in order.
    QList<std::exception_ptr> declineFailures;
};

} // namespace hv::test
