#pragma once

#include "Features/Ports/CreatePartyRequests.h"

#include <QPointer>

namespace hv {

class HomeStack;

//! The create requests of a signed-in graph; none once the graph is gone.
class StackCreateRequests final : public CreatePartyRequests
{
public:
    explicit StackCreateRequests(HomeStack *stack, QObject *parent = nullptr);

    std::optional<QUuid> pendingID() const override;
    std::optional<QSet<UserID>> consume(const QUuid &id) override;

private:
    QPointer<HomeStack> m_stack;
};

} // namespace hv
