/*
 * Fills in the factories' telemetry members, so that each graph later makes its own sink and
 * quality centre while sharing the forwarder, the clock and the thermal governor. Nothing is built
 * during the call itself: the lambdas run when the graph uses them.
 */
#include "Hovella/Composition/GraphTelemetry.h"

#include "Hovella/Composition/SignedInGraph.h"
#include "Networking/Rest/APIClient.h"
#include "Performance/CallQoSCenter.h"
#include "Performance/MetricsForwarder.h"
#include "Performance/TelemetrySink.h"
#include "Performance/ThermalGovernor.h"

#include <QPointer>

namespace hv {

void useTelemetry(SignedInGraphFactories &factories,
                  MetricsForwarder *forwarder,
                  std::shared_ptr<ThermalGovernor> thermal,
                  std::shared_ptr<const Clock> clock)
{
    factories.telemetrySink = [](std::shared_ptr<APIClient> api, QString token) -> std::shared_ptr<TelemetrySink> {
        if (!api) {
            return nullptr;
        }
        return std::make_shared<BackendTelemetrySink>(*api, std::move(token));
    };
    factories.qualityCentre = [clock](std::shared_ptr<TelemetrySink> sink) {
        // The centre reads the clock by reference: its owner keeps the clock alive with it.
        return std::shared_ptr<CallQoSCenter>(new CallQoSCenter(std::move(sink), *clock),
                                              [clock](CallQoSCenter *centre) {
                                                  // The deleter's captured clock is released only
                                                  // after this delete, so the centre's destructor can
                                                  // still use its reference.
                                                  delete centre;
                                              });
    };
    // The guarded pointer turns null if the forwarder is destroyed first, and configuring then
    // does nothing.
    factories.configureMetrics = [forwarder = QPointer(forwarder)](std::optional<UserID> identity,
                                                                   std::shared_ptr<TelemetrySink> sink) {
        if (forwarder) {
            forwarder->configure(identity ? std::optional(identity->rawValue()) : std::nullopt, std::move(sink));
        }
    };
    factories.thermal = std::move(thermal);
}

} // namespace hv
