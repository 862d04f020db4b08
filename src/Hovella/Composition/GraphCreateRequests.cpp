#include "Hovella/Composition/StackCreateRequests.h"

#include "Hovella/Composition/HomeStack.h"

namespace hv {

StackCreateRequests::StackCreateRequests(HomeStack *stack, QObject *parent)
    : CreatePartyRequests(parent)
    , m_stack(stack)
{
    if (stack) {
        connect(stack, &HomeStack::createRequestChanged, this, &CreatePartyRequests::pendingChanged);
    }
}

std::optional<QUuid> StackCreateRequests::pendingID() const
{
    return m_stack ? m_stack->createRequest().id : std::nullopt;
}

std::optional<QSet<UserID>> StackCreateRequests::consume(const QUuid &id)
{
    return m_stack ? m_stack->consumeCreateRequest(id) : std::nullopt;
}

} // namespace hv
