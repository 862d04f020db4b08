#pragma once

#include "Async/Clock.h"

#include <memory>

namespace hv {

struct SignedInGraphFactories;
class MetricsForwarder;
class ThermalGovernor;

//! Switches on the telemetry of every signed-in graph built from `factories`: one sink posting to the back end
//! with the access token held when the graph is built, a call quality centre over it on `clock`, the metrics
//! forwarder told who is signed in and where to post (and nobody at sign-out), and the thermal governor that the
//! call engines follow. A graph built while no token is held gets no sink: its beacons are kept but not posted.
void useTelemetry(SignedInGraphFactories &factories,
                  MetricsForwarder *forwarder,
                  std::shared_ptr<ThermalGovernor> thermal,
                  std::shared_ptr<const Clock> clock);

} // namespace hv
