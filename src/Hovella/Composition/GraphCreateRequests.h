#pragma once

#include "Features/Ports/CreatePartyRequests.h"

#include <QPointer>

namespace hv {

class SignedInGraph;

//! The create requests of a signed-in graph; none once the graph is gone.
class GraphCreateRequests final : public CreatePartyRequests
{
public:
    explicit GraphCreateRequests(SignedInGraph *stack, QObject *parent = nullptr);

    std::optional<QUuid> pendingID() const override;
    std::optional<QSet<UserID>> consume(const QUuid &id) override;

private:
    QPointer<SignedInGraph> m_stack;
};

} // namespace hv
