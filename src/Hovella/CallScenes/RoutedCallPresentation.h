#pragma once

#include "Features/Ports/CallWindowPresenting.h"

#include <QPointer>

namespace hv {

class CallPresentationCoordinator;
class WindowRouter;

//! The views' port to the call's window: the presentation coordinator's active surface, and its moves routed
//! through the window router with every caller's timeout. Either may be gone: the call then stays where it is.
class RoutedCallPresentation final : public CallWindowPresenting
{
public:
    RoutedCallPresentation(CallPresentationCoordinator *presentation, WindowRouter *router, QObject *parent = nullptr);

    bool isMiniCallActive() const override;
    QCoro::Task<bool> moveToMiniCall() override;
    void returnToMainWindow() override;

private:
    QPointer<CallPresentationCoordinator> m_presentation;
    QPointer<WindowRouter> m_router;
};

} // namespace hv
