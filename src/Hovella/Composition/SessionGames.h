#pragma once

#include "Async/Clock.h"
#include "CoreModels/Identifier.h"
#include "Features/Ports/GameStoreHost.h"

#include <memory>
#include <vector>

namespace hv {

class AppServices;

//! The game families an in-call screen of `viewer` hosts, each over the user's signaling channel: one maker per
//! family, in no particular order (the screen orders them for its stage). Empty without a channel.
std::vector<GameStoreMaker>
sessionGameMakers(const AppServices &services, const UserID &viewer, const std::shared_ptr<Clock> &clock);

} // namespace hv
