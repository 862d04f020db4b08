#pragma once

#include "Async/AsyncChannel.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

namespace hv {

//! What every feature feed offers the client's lifecycle: finishing on stop and at a new run, and a hook for the
//! connection's edges.
class SignalSinkGroup
{
public:
    virtual ~SignalSinkGroup() = default;
    //! Ends every registered stream and forgets what was held for later consumers.
    virtual void finish() = 0;
    //! A socket connected or was lost.
    virtual void connectionEdge(std::uint64_t runGeneration) { (void)runGeneration; }
};

//! How one feature's feed behaves. Each feature states its numbers and rules here; the table does the rest.
template <typename Signal, typename Filter = std::monostate> struct SignalSinkPolicy
{
    //! How many undelivered signals each consumer's stream keeps (newest).
    std::size_t streamCapacity = 16;

    //! What happens to a signal that no live consumer takes.
    enum class Hold { Nothing, Newest, Latest };
    Hold hold = Hold::Nothing;
    //! For Hold::Newest: how many are kept.
    std::size_t holdLimit = 0;

    //! The filter a signal belongs to (for example its party); a sink registered with a filter is live only for
    //! signals of that filter. Unset: every sink is live for every signal.
    std::function<Filter(const Signal &)> filterOf;

    //! Marks loss: when a consumer's full stream drops a signal, this signal is yielded in its place, so the
    //! consumer learns that it must reload. Unset: the loss is silent.
    std::optional<Signal> lossMarker;
    std::function<bool(const Signal &)> isLossMarker;

    //! Given to every live sink (never held) when the connection connects or is lost. Unset: nothing.
    std::optional<Signal> connectionEdgeSignal;

    //! Sees every delivered signal before it is routed (music keeps the latest state per party here).
    std::function<void(const Signal &)> observe;
    //! Signals replayed to a new sink after the held ones (music replays its party's latest state).
    std::function<std::vector<Signal>(const std::optional<Filter> &)> replayExtra;
    //! Forgets what `observe` kept, when the feed is finished.
    std::function<void()> clearExtra;
};

//! The consumers of one feature feed: registration under a key and a run generation, delivery to every live
//! sink, holding while there is none, replay on registration, removal when a consumer goes away, and finishing.
//! A sink is live while its run generation is the client's current one. Lives on its owner's thread.
template <typename Signal, typename Filter = std::monostate> class SignalSinkTable final : public SignalSinkGroup
{
public:
    using Policy = SignalSinkPolicy<Signal, Filter>;

    //! `owner` is the object whose thread the table lives on; removals are posted to it and dropped once it is gone.
    SignalSinkTable(QObject *owner, Policy policy)
        : m_owner(owner)
        , m_policy(std::move(policy))
    { }

    //! A new stream for one consumer. Held signals are replayed to it at once, in order, and then forgotten.
    AsyncChannel<Signal> registerSink(std::uint64_t runGeneration, std::optional<Filter> filter = std::nullopt)
    {
        const QUuid key = QUuid::createUuid();
        AsyncChannel<Signal> channel(Buffering::newest(m_policy.streamCapacity));
        m_sinks.emplace(key, Sink{runGeneration, filter, channel});
        for (auto &held : std::exchange(m_held, {})) {
            yieldTo(channel, std::move(held));
        }
        if (m_policy.replayExtra) {
            for (auto &extra : m_policy.replayExtra(filter)) {
                yieldTo(channel, std::move(extra));
            }
        }
        QPointer<QObject> owner(m_owner);
        std::weak_ptr<int> alive = m_lifetime;
        // The handler may run on any thread and inside the channel's own calls: the removal is posted, and
        // dropped when the table (or its owner) is gone by then.
        channel.setOnTermination([this, owner, alive, key](Termination) {
            if (owner) {
                QMetaObject::invokeMethod(
                    owner,
                    [this, alive, key] {
                        if (alive.lock()) {
                            m_sinks.erase(key);
                        }
                    },
                    Qt::QueuedConnection);
            }
        });
        return channel;
    }

    //! Delivers to every live sink, or holds the signal as the policy says when there is none.
    void deliver(Signal signal, std::uint64_t runGeneration)
    {
        if (m_policy.observe) {
            m_policy.observe(signal);
        }
        std::vector<AsyncChannel<Signal>> live;
        for (auto &[key, sink] : m_sinks) {
            if (isLive(sink, signal, runGeneration)) {
                live.push_back(sink.channel);
            }
        }
        if (live.empty()) {
            hold(std::move(signal));
            return;
        }
        for (auto &channel : live) {
            yieldTo(channel, signal);
        }
    }

    void connectionEdge(std::uint64_t runGeneration) override
    {
        if (!m_policy.connectionEdgeSignal) {
            return;
        }
        for (auto &[key, sink] : m_sinks) {
            if (sink.runGeneration == runGeneration) {
                yieldTo(sink.channel, *m_policy.connectionEdgeSignal);
            }
        }
    }

    void finish() override
    {
        auto sinks = std::exchange(m_sinks, {});
        m_held.clear();
        if (m_policy.clearExtra) {
            m_policy.clearExtra();
        }
        for (auto &[key, sink] : sinks) {
            sink.channel.finish();
        }
    }

    std::size_t sinkCount() const { return m_sinks.size(); }
    const std::deque<Signal> &held() const { return m_held; }

private:
    struct Sink
    {
        std::uint64_t runGeneration;
        std::optional<Filter> filter;
        AsyncChannel<Signal> channel;
    };

    bool isLive(const Sink &sink, const Signal &signal, std::uint64_t runGeneration) const
    {
        if (sink.runGeneration != runGeneration) {
            return false;
        }
        if (sink.filter && m_policy.filterOf) {
            return *sink.filter == m_policy.filterOf(signal);
        }
        return true;
    }

    void hold(Signal signal)
    {
        switch (m_policy.hold) {
        case Policy::Hold::Nothing:
            return;
        case Policy::Hold::Latest:
            m_held.clear();
            m_held.push_back(std::move(signal));
            return;
        case Policy::Hold::Newest:
            m_held.push_back(std::move(signal));
            while (m_held.size() > m_policy.holdLimit) {
                m_held.pop_front();
            }
            return;
        }
    }

    // A full stream drops its oldest signal; with a loss marker the consumer gets the marker in its place. A
    // consumer that reads nothing ends up holding only markers, and the loop stops there.
    void yieldTo(AsyncChannel<Signal> &channel, Signal signal)
    {
        std::deque<Signal> queue;
        queue.push_back(std::move(signal));
        while (!queue.empty()) {
            Signal next = std::move(queue.front());
            queue.pop_front();
            const bool nextIsMarker = m_policy.isLossMarker && m_policy.isLossMarker(next);
            auto result = channel.yield(std::move(next));
            if (!result.isDropped() || !m_policy.lossMarker) {
                continue;
            }
            const bool droppedIsMarker = m_policy.isLossMarker && m_policy.isLossMarker(*result.dropped);
            if (!(nextIsMarker && droppedIsMarker)) {
                queue.push_back(*m_policy.lossMarker);
            }
        }
    }

    QObject *m_owner;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
    Policy m_policy;
    std::map<QUuid, Sink> m_sinks;
    std::deque<Signal> m_held;
};

} // namespace hv
