#pragma once

#include "Features/Call/CallSessionController.h"
#include "Features/Shell/HomePorts.h"
#include "Features/Shell/HomeStack.h"

#include <memory>

namespace hv {

class HomePartiesStore;

class PartiesStore;

//! The call session controller as the signed-in graph drives it, over the graph's parties store.
class HomeCallSession final : public CallSessionControlling
{
public:
    using Factory = std::function<std::unique_ptr<CallSessionControlling>(HomeStackFactories::CallSessionInputs)>;

    //! The graph's factory: builds a controller whose engines make their transports with `transports`. Builds
    //! nothing when the graph's store is not the parties store or the signaling carries no WebRTC.
    static Factory factory(CallSessionController::TransportFactoryMaker transports);

    HomeCallSession(HomeStackFactories::CallSessionInputs inputs,
                    HomePartiesStore &parties,
                    RtcSignaling *signaling,
                    CallSessionController::TransportFactoryMaker transports);
    ~HomeCallSession() override;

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
