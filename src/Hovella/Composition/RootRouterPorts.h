#pragma once

#include "Features/Onboarding/RootRouter.h"

namespace hv {

class AppServices;

//! What the main window's root router asks of `services`: its start, its session reconciling, and the signed-in
//! graph it builds (its create requests and contacts engine).
onboarding::RootRouter::Ports rootRouterPorts(AppServices *services);

} // namespace hv
