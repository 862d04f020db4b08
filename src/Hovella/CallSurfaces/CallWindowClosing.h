#pragma once

#include "Hovella/Windows/WindowRouter.h"

#include <QCoroTask>

#include <QPointer>

namespace hv {

class AppServices;
class CallPresentationCoordinator;

//! Whether closing `closing`'s window may go ahead. Outside a hang, or when the call is not on that window,
//! yes at once; when it is, the call first moves to the other window (3 s at most) and the answer is whether
//! that move succeeded, so a hang never loses its last window.
QCoro::Task<bool> callWindowMayClose(QPointer<AppServices> services, WindowDestination closing);
//! The same decision for a hang whose presentation is `presentation` (none outside a hang).
QCoro::Task<bool> callWindowMayClose(QPointer<CallPresentationCoordinator> presentation,
                                     QPointer<WindowRouter> router,
                                     WindowDestination closing);

} // namespace hv
