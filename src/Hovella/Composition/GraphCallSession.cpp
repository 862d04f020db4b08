/*
 * Builds the call session controller for a signed-in graph and gives it the parties store and the
 * incoming rings through one adapter. The factory checks what the graph offers, makes the session
 * and hands it over together with a pointer to its controller. From then on start, stop and state
 * changes pass straight to the controller, which reads and observes the store through the adapter.
 * The adapter must therefore exist before the controller and outlast it.
 */
#include "Hovella/Composition/GraphCallSession.h"

#include "Features/Parties/IncomingRings.h"
#include "Features/Parties/PartiesStore.h"
#include "Hovella/CallScenes/CallSceneCoordinator.h"
#include "Hovella/Common/Logging.h"
#include "Networking/Signaling/SignalingConnecting.h"

namespace hv {

//! The parties store seen by the call session controller: the store itself, and the ring half beside it for the
//! sessions whose media waits for an answer to settle.
class GraphCallSession::StoreAdapter final : public CallSessionStore
{
public:
    StoreAdapter(PartiesStore &store, IncomingRings &rings)
        : m_store(&store)
        , m_rings(&rings)
    { }

    std::optional<PartyDTO> current() const override { return m_store ? m_store->current() : std::nullopt; }
    std::optional<MediaReadiness> mediaReadiness() const override
    {
        return m_store ? m_store->socket().mediaReadiness() : std::nullopt;
    }
    QSet<SessionID> mediaActivationBlocks() const override
    {
        return m_rings ? m_rings->mediaActivationBlocks() : QSet<SessionID>{};
    }
    // The callback carries no detail of what changed, so it has to read the state again. Qt drops
    // these connections when the context is destroyed.
    void observe(QObject *context, std::function<void()> changed) override
    {
        if (m_store) {
            QObject::connect(m_store, &PartiesStore::currentChanged, context, changed);
            QObject::connect(&m_store->socket(), &PartySocketBinding::mediaReadinessChanged, context, changed);
        }
        QObject::connect(m_rings, &IncomingRings::mediaActivationBlocksChanged, context, changed);
    }
    QCoro::Task<void> runHeartbeatLoop(Clock::Duration interval, std::stop_token token) override
    {
        return m_store->runHeartbeatLoop(interval, token);
    }
    // The store numbers its own bindings; the controller unbinds by the token it chose.
    void bindSystemMute(SystemMuteBinding binding) override
    {
        if (!m_store) {
            return;
        }
        // Both tokens are kept as a pair, since the store knows only its own and the controller
        // only the other. A new binding overwrites the pair, so a late unbind with the earlier
        // controller token no longer matches and leaves the new binding in place.
        m_storeToken = m_store->mute().bindSystemMute(binding.sessionID, std::move(binding.handler));
        m_controllerToken = binding.token;
    }
    void unbindSystemMute(const QUuid &token) override
    {
        if (m_store && token == m_controllerToken) {
            m_store->mute().unbindSystemMute(m_storeToken);
            m_controllerToken = QUuid();
        }
    }
    void syncMuteToPeers(bool muted, const SessionID &session) override
    {
        if (m_store) {
            m_store->mute().syncMuteToPeers(muted, session);
        }
    }
    // The session is taken by value because a coroutine keeps its value parameters across the
    // await, where a reference could dangle.
    QCoro::Task<void> reportAppMute(bool muted, SessionID session) override
    {
        if (m_store) {
            co_await m_store->mute().reportAppMute(muted, std::move(session));
        }
    }

private:
    QPointer<PartiesStore> m_store;
    QPointer<IncomingRings> m_rings;
    QUuid m_storeToken;
    QUuid m_controllerToken;
};

GraphCallSession::Factory GraphCallSession::factory(CallSessionController::TransportFactoryMaker transports)
{
    return [transports](SignedInGraphFactories::CallSessionInputs inputs) -> BuiltCallSession {
        PartiesStore *store = inputs.partiesStore;
        IncomingRings *rings = inputs.rings;
        RtcSignaling *rtc = inputs.rtc;
        // One missing piece is enough to return an empty result, so the caller has to expect a
        // null controller.
        if (!store || !rings || !rtc || !inputs.callScenes) {
            qCWarning(lcShell, "call session not built: the graph has no parties store, WebRTC signaling or scenes");
            return {};
        }
        auto session = std::make_unique<GraphCallSession>(std::move(inputs), *store, *rings, rtc, transports);
        // Taken before the session is moved into the result. The move passes on ownership only, so
        // the pointer stays valid as long as the result's session lives.
        CallSessionController *controller = session->controller();
        BuiltCallSession built(std::move(session));
        built.controller = controller;
        return built;
    };
}

GraphCallSession::GraphCallSession(SignedInGraphFactories::CallSessionInputs inputs,
                                   PartiesStore &store,
                                   IncomingRings &rings,
                                   RtcSignaling *signaling,
                                   CallSessionController::TransportFactoryMaker transports)
    : m_store(std::make_unique<StoreAdapter>(store, rings))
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

GraphCallSession::~GraphCallSession()
{
    // The controller holds a raw pointer to the adapter. Reverse member order would already
    // destroy it first; the explicit reset keeps that true if the members are ever rearranged.
    m_controller.reset();
}

} // namespace hv
