/*
 * Passes inbound envelopes to handlers by kind, and events to a bounded feed that repairs itself
 * when it overflows. publish() records a connection edge, tells the sink groups and then calls
 * emitEvent(), which looks at what each insertion pushed out and queues a replacement or a
 * resynchronisation request. Two flags keep one request outstanding until acknowledgeResync(),
 * which issues another if more was lost meanwhile.
 */
#include "Networking/Signaling/SignalingFeeds.h"

#include <deque>
#include <utility>

namespace hv {

SignalingFeeds::SignalingFeeds(std::function<void()> ringLost)
    : m_ringLost(std::move(ringLost))
{ }

void SignalingFeeds::addSinkGroup(SignalSinkGroup &group)
{
    m_sinkGroups.push_back(&group);
}

void SignalingFeeds::removeSinkGroup(SignalSinkGroup &group)
{
    std::erase(m_sinkGroups, &group);
}

void SignalingFeeds::addRoute(std::string kind, Route handler, const void *owner)
{
    m_routes[std::move(kind)].push_back(RouteEntry{owner, std::move(handler)});
}

// Matches by pointer equality, so passing null removes the routes that were added without an
// owner.
void SignalingFeeds::removeRoutes(const void *owner)
{
    for (auto it = m_routes.begin(); it != m_routes.end();) {
        std::erase_if(it->second, [owner](const RouteEntry &route) {
            return route.owner == owner;
        });
        it = it->second.empty() ? m_routes.erase(it) : std::next(it);
    }
}

void SignalingFeeds::route(const SignalEnvelope &envelope) const
{
    if (auto route = m_routes.find(envelope.kind); route != m_routes.end()) {
        // Walks the stored list itself, so a handler must not remove routes or add one of its own
        // kind while it runs.
        for (const auto &entry : route->second) {
            entry.handler(envelope);
        }
    }
}

void SignalingFeeds::finish()
{
    m_events.finish();
    for (auto *group : m_sinkGroups) {
        group->finish();
    }
}

void SignalingFeeds::reset()
{
    // Must precede the replacement below: holders of the old feed are ended through m_events,
    // which afterwards refers to the new one. Sink groups and routes stay registered.
    finish();
    m_events = AsyncChannel<SignalingEvent>(Buffering::newest(kEventFeedLimit));
    m_latestConnectionEdge.reset();
    m_resyncOutstanding = false;
    m_resyncDirty = false;
}

void SignalingFeeds::publish(SignalingEvent event, std::uint64_t runGeneration)
{
    if (event.isConnectionEdge()) {
        // Stored before emitEvent(), which may have to queue the latest edge again; otherwise it
        // could put an outdated edge behind this one.
        m_latestConnectionEdge = event;
        for (auto *group : m_sinkGroups) {
            group->connectionEdge(runGeneration);
        }
    }
    emitEvent(std::move(event));
}

void SignalingFeeds::emitEvent(SignalingEvent event)
{
    // Repairs are themselves insertions into a full feed and can push out more. With 64 rings
    // buffered, a party state drops one ring and queues a resynchronisation, whose insertion drops
    // a second ring: m_ringLost runs twice, and the second loss only sets m_resyncDirty.
    std::deque<SignalingEvent> queue;
    queue.push_back(std::move(event));
    auto resyncStep = [this, &queue] {
        if (!m_resyncOutstanding) {
            m_resyncOutstanding = true;
            queue.push_back(SignalingEvent::resyncRequired());
        } else {
            m_resyncDirty = true;
        }
    };
    while (!queue.empty()) {
        SignalingEvent current = std::move(queue.front());
        queue.pop_front();
        // Read now because `current` is moved into the feed before the switch needs them.
        const auto currentKind = current.kind();
        const bool currentIsEdge = current.isConnectionEdge();
        auto result = m_events.yield(std::move(current));
        if (!result.isDropped()) {
            continue;
        }
        const SignalingEvent &dropped = *result.dropped;
        switch (dropped.kind()) {
        case SignalingEvent::Kind::Ring:
        case SignalingEvent::Kind::RingCancel:
        case SignalingEvent::Kind::RingState:
            m_ringLost();
            resyncStep();
            break;
        case SignalingEvent::Kind::PartyState:
            resyncStep();
            break;
        case SignalingEvent::Kind::ResyncRequired:
            // If the incoming event is itself such a request, it already replaces the dropped one.
            if (currentKind != SignalingEvent::Kind::ResyncRequired) {
                queue.push_back(SignalingEvent::resyncRequired());
            }
            break;
        case SignalingEvent::Kind::Connected:
        case SignalingEvent::Kind::Disconnected:
            // An incoming edge supersedes the dropped one; otherwise the newest known edge is
            // queued again so that the consumer still learns the connection's state.
            if (!currentIsEdge && m_latestConnectionEdge) {
                queue.push_back(*m_latestConnectionEdge);
            }
            break;
        }
    }
}

void SignalingFeeds::acknowledgeResync()
{
    if (!m_resyncOutstanding) {
        return;
    }
    if (m_resyncDirty) {
        // Cleared before emitting, since that insertion may drop something and set it again.
        // m_resyncOutstanding stays true for the new request, and several losses share this one.
        m_resyncDirty = false;
        emitEvent(SignalingEvent::resyncRequired());
        return;
    }
    m_resyncOutstanding = false;
}

} // namespace hv
