/*
 * Passes the graph's pending create request and its consumption through to the create-party
 * screen's port, and relays its change signal; once the graph is destroyed the guarded pointer is
 * null and both calls answer nullopt.
 */
#include "Hovella/Composition/GraphCreateRequests.h"

#include "Hovella/Composition/SignedInGraph.h"

namespace hv {

GraphCreateRequests::GraphCreateRequests(SignedInGraph *stack, QObject *parent)
    : CreatePartyRequests(parent)
    , m_stack(stack)
{
    if (stack) {
        connect(stack, &SignedInGraph::createRequestChanged, this, &CreatePartyRequests::pendingChanged);
    }
}

std::optional<QUuid> GraphCreateRequests::pendingID() const
{
    return m_stack ? m_stack->createRequest().id : std::nullopt;
}

std::optional<QSet<UserID>> GraphCreateRequests::consume(const QUuid &id)
{
    return m_stack ? m_stack->consumeCreateRequest(id) : std::nullopt;
}

} // namespace hv
