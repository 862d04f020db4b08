#pragma once

#include "Async/AsyncChannel.h"
#include "Networking/Signaling/SignalEnvelope.h"
#include "Networking/Signaling/SignalSinkTable.h"
#include "Networking/Signaling/SignalingEvent.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hv {

//! Where a signaling client hands on what arrives: the event feed (the newest 64) with its resynchronisation and
//! the latest connection edge, the feature feeds' groups, and the routes from inbound kinds to their handlers.
//! A feed that drops what cannot be rebuilt asks for a resynchronisation, once until it is acknowledged.
class SignalingFeeds
{
public:
    static constexpr std::size_t kEventFeedLimit = 64;
    using Route = std::function<void(const SignalEnvelope &)>;

    //! `ringLost` is called when the event feed dropped a ring event, which party state cannot restore: the client
    //! reconnects, and the server sends the ring state again.
    explicit SignalingFeeds(std::function<void()> ringLost);
    SignalingFeeds(const SignalingFeeds &) = delete;
    SignalingFeeds &operator=(const SignalingFeeds &) = delete;

    //! The current event feed; a stream taken before the client starts is ended by that start.
    AsyncChannel<SignalingEvent> eventStream() const { return m_events; }
    //! The consumer of the event feed has finished a resynchronisation.
    void acknowledgeResync();

    //! Feature feeds finished at stop and at every start, in the order added. Whoever adds a group removes it
    //! before the group dies.
    void addSinkGroup(SignalSinkGroup &group);
    void removeSinkGroup(SignalSinkGroup &group);
    //! Routes every inbound envelope of `kind` to `handler`, after any request it answers has been resumed.
    //! `owner` names the registrant for removeRoutes(); a handler that captures an object must be removed before
    //! that object dies.
    void addRoute(std::string kind, Route handler, const void *owner = nullptr);
    void removeRoutes(const void *owner);

    //! Puts `event` on the event feed; a connection edge is also told to the sink groups of run `runGeneration`.
    void publish(SignalingEvent event, std::uint64_t runGeneration);
    //! Hands `envelope` to the routes of its kind.
    void route(const SignalEnvelope &envelope) const;
    //! Ends the event feed and every sink group's streams.
    void finish();
    //! Ends every feed and opens a new event feed, with no edge or resynchronisation outstanding.
    void reset();

private:
    struct RouteEntry
    {
        const void *owner;
        Route handler;
    };

    void emitEvent(SignalingEvent event);

    std::function<void()> m_ringLost;
    AsyncChannel<SignalingEvent> m_events{Buffering::newest(kEventFeedLimit)};
    std::optional<SignalingEvent> m_latestConnectionEdge;
    bool m_resyncOutstanding = false;
    bool m_resyncDirty = false;
    std::vector<SignalSinkGroup *> m_sinkGroups;
    std::map<std::string, std::vector<RouteEntry>, std::less<>> m_routes;

    friend class SignalingClientTestAccess;
};

} // namespace hv
