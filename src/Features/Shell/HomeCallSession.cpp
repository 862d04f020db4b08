#include "Features/Shell/HomeCallSession.h"

#include "Features/Parties/PartiesStore.h"
#include "Features/Shell/CallSceneCoordinator.h"
#include "Features/Shell/HomePartiesStore.h"
#include "Features/Shell/Logging.h"
#include "Networking/Signaling/SignalingConnecting.h"

namespace hv {

//! The parties store seen by the call session controller. The store does not yet keep activation blocks, the
//! system mute binding or the peer mute sync (they come with the ringing half of the store): until then no
//! session is blocked, the binding is kept here, and mute changes are not sent to the other members.
class HomeCallSession::StoreAdapter final : public CallSessionStore
{
public:
    explicit StoreAdapter(PartiesStore &store)
        : m_store(&store)
    { }

    std::optional<PartyDTO> current() const override { return m_store ? m_store->current() : std::nullopt; }
    std::optional<MediaReadiness> mediaReadiness() const override
    {
        return m_store ? m_store->mediaReadiness() : std::nullopt;
    }
    QSet<SessionID> mediaActivationBlocks() const override { return {}; } // TODO(#20): the store's answer blocks
    void observe(QObject *context, std::function<void()> changed) override
    {
        QObject::connect(m_store, &PartiesStore::currentChanged, context, changed);
        QObject::connect(m_store, &PartiesStore::mediaReadinessChanged, context, changed);
    }
    QCoro::Task<void> runHeartbeatLoop(Clock::Duration interval, std::stop_token token) override
    {
        return m_store->runHeartbeatLoop(interval, token);
    }
    void bindSystemMute(SystemMuteBinding binding) override { m_binding = std::move(binding); }
    void unbindSystemMute(const QUuid &token) override
    {
        if (m_binding && m_binding->token == token) {
            m_binding.reset();
        }
    }
    void syncMuteToPeers(bool, const SessionID &) override { } // TODO(#20): the store's peer mute sync
    QCoro::Task<void> reportAppMute(bool, SessionID) override { co_return; } // TODO(#20): the store's mute mirror

private:
    QPointer<PartiesStore> m_store;
    std::optional<SystemMuteBinding> m_binding;
};

HomeCallSession::Factory HomeCallSession::factory(CallSessionController::TransportFactoryMaker transports)
{
    return [transports](HomeStackFactories::CallSessionInputs inputs) -> std::unique_ptr<CallSessionControlling> {
        auto *parties = dynamic_cast<HomePartiesStore *>(inputs.store);
        auto *rtc = dynamic_cast<RtcSignaling *>(inputs.signaling);
        if (!parties || !rtc || !inputs.callScenes) {
            qCWarning(lcShell, "call session not built: the graph has no parties store, WebRTC signaling or scenes");
            return nullptr;
        }
        return std::make_unique<HomeCallSession>(std::move(inputs), parties->store(), rtc, transports);
    };
}

HomeCallSession::HomeCallSession(HomeStackFactories::CallSessionInputs inputs,
                                 PartiesStore &store,
                                 RtcSignaling *signaling,
                                 CallSessionController::TransportFactoryMaker transports)
    : m_store(std::make_unique<StoreAdapter>(store))
{
    CallSessionController::Dependencies deps;
    deps.store = m_store.get();
    deps.signaling = signaling;
    deps.viewerID = inputs.viewerID;
    deps.viewerName = std::move(inputs.viewerName);
    deps.scenes = inputs.callScenes;
    deps.qos = std::move(inputs.qos);
    deps.thermal = std::move(inputs.thermal);
    deps.transports = std::move(transports);
    m_controller = std::make_unique<CallSessionController>(std::move(deps));
}

HomeCallSession::~HomeCallSession()
{
    m_controller.reset();
}

} // namespace hv
