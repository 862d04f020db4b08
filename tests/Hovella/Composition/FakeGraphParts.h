/*
 * Test doubles for the parties store and the chat of a signed-in graph, which show what the graph
 * asks of them and when it lets them go. Their long-running tasks wait on a one-shot that nothing
 * fires, so only the stop token passed in ends them.
 */
#pragma once

#include "Async/Cancellation.h"
#include "Async/OneShot.h"
#include "Hovella/Composition/SignedInGraphPorts.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace hv::test {

//! A parties store that records what the graph asks of it as short lines; its bootstrap runs until stopped.
class FakePartiesStore final : public PartiesStoring
{
public:
    QCoro::Task<void> bootstrap(std::stop_token token) override
    {
        ++bootstraps;
        auto forever = std::make_shared<OneShot<void>>();
        try {
            auto waiting = forever->wait(token);
            co_await waiting;
        } catch (const CancelledError &) {
            // Counted and then rethrown, so the awaiting code still sees the cancellation. While
            // bootstraps is the larger count, a bootstrap is still running.
            ++bootstrapsStopped;
            throw;
        }
    }
    void shutdown(QString reason) override { log.append(u"shutdown " + reason); }
    std::optional<PartyID> currentPartyID() const override { return current; }
    std::optional<QString> currentMemberName(UserID) const override { return std::nullopt; }
    void markAttemptResolved(QUuid attemptID) override { log.append(u"resolved " + text(attemptID)); }
    void insertExternallyReported(QUuid attemptID) override { log.append(u"external " + text(attemptID)); }
    QCoro::Task<void> handleIncomingRing(RingEventDTO ring, bool viaPush) override
    {
        // A pushed ring logs as "ring", the attempt's id without braces, then "push"; other rings
        // lack the last word.
        log.append(u"ring " + text(ring.attemptID) + (viaPush ? QStringLiteral(" push") : QString()));
        co_return;
    }
    QCoro::Task<void> handleRingCancel(RingCancelDTO cancel) override
    {
        log.append(u"cancel " + text(cancel.attemptID) + u' ' + cancel.reason);
        co_return;
    }
    void setSessionEndedHandler(std::function<void(PartyID)> handler) override { sessionEnded = std::move(handler); }
    void setCallStateChangedHandler(std::function<void()> handler) override { callStateChanged = std::move(handler); }

    static QString text(const QUuid &id) { return id.toString(QUuid::WithoutBraces); }

    QStringList log;
    int bootstraps = 0;
    int bootstrapsStopped = 0;
    std::optional<PartyID> current;
    // Both handlers are public so that a test can fire them itself. They are empty until the graph
    // sets them, and calling an empty one throws.
    std::function<void(PartyID)> sessionEnded;
    std::function<void()> callStateChanged;
};

//! A chat whose run lasts until stopped; what happens to it is counted in `stats`, which outlives it.
class FakeChat final : public ChatRunning
{
public:
    struct Stats
    {
        // FakeChat never writes this; it stays false unless code sharing the Stats sets it.
        bool liveTextOnly = false;
        int runs = 0;
        int stops = 0;
        bool destroyed = false;
    };

    // The stats must not be null, as even the destructor writes to them.
    explicit FakeChat(std::shared_ptr<Stats> stats)
        : m_stats(std::move(stats))
    { }
    ~FakeChat() override { m_stats->destroyed = true; }
    QCoro::Task<void> run(std::stop_token token) override
    {
        ++m_stats->runs;
        auto forever = std::make_shared<OneShot<void>>();
        auto waiting = forever->wait(token);
        co_await waiting;
    }
    // Only counts the call: run() goes on waiting until its token is stopped.
    void stop() override { ++m_stats->stops; }

private:
    std::shared_ptr<Stats> m_stats;
};

} // namespace hv::test
