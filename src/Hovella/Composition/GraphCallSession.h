#pragma once

#include "Features/Call/CallSessionController.h"
#include "Hovella/Composition/SignedInGraph.h"
#include "Hovella/Composition/SignedInGraphPorts.h"

#include <memory>

namespace hv {

class IncomingRings;
class PartiesStore;

//! The call session controller as the signed-in graph drives it, over the graph's parties store.
class GraphCallSession final : public CallSessionControlling
{
public:
    using Factory = std::function<BuiltCallSession(SignedInGraphFactories::CallSessionInputs)>;

    //! The graph's factory: builds a controller whose engines make their transports with `transports`. Builds
    //! nothing when the graph has no parties list and ring half or the signaling carries no WebRTC.
    static Factory factory(CallSessionController::TransportFactoryMaker transports);

    GraphCallSession(SignedInGraphFactories::CallSessionInputs inputs,
                     PartiesStore &store,
                     IncomingRings &rings,
                     RtcSignaling *signaling,
                     CallSessionController::TransportFactoryMaker transports);
    ~GraphCallSession() override;

    void start() override { m_controller->start(); }
    void stop() override { m_controller->stop(); }
    void storeStateChanged() override { m_controller->storeStateChanged(); }

    CallSessionController *controller() const { return m_controller.get(); }

private:
    class StoreAdapter;
    // The controller uses the adapter until it is destroyed, so it goes first.
    std::unique_ptr<StoreAdapter> m_store;
    std::unique_ptr<CallSessionController> m_controller;
};

} // namespace hv
