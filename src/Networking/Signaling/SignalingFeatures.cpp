#include "Networking/Signaling/SignalingFeatures.h"

#include "Networking/Signaling/SignalKind.h"

namespace hv {

namespace {

SignalSinkPolicy<RtcPayload> rtcOfferPolicy()
{
    SignalSinkPolicy<RtcPayload> policy;
    // A renegotiation offer is only worth answering while it is the newest; nobody listening means nobody cares.
    policy.streamCapacity = 1;
    policy.hold = SignalSinkPolicy<RtcPayload>::Hold::Nothing;
    return policy;
}

SignalSinkPolicy<ChatSignal> chatPolicy()
{
    SignalSinkPolicy<ChatSignal> policy;
    policy.streamCapacity = SignalingFeatures::kChatFeedLimit;
    policy.hold = SignalSinkPolicy<ChatSignal>::Hold::Newest;
    policy.holdLimit = SignalingFeatures::kChatFeedLimit;
    // A chat consumer that lost messages reloads the history rather than showing a gap.
    policy.lossMarker = ChatSignal::resyncRequired();
    policy.isLossMarker = [](const ChatSignal &signal) {
        return signal.kind() == ChatSignal::Kind::ResyncRequired;
    };
    policy.connectionEdgeSignal = ChatSignal::resyncRequired();
    return policy;
}

template <typename Signal> SignalSinkPolicy<Signal> latestOnlyPolicy()
{
    SignalSinkPolicy<Signal> policy;
    policy.streamCapacity = SignalingFeatures::kGameFeedLimit;
    // Each game state is whole: an older one is of no use once a newer one exists.
    policy.hold = SignalSinkPolicy<Signal>::Hold::Latest;
    return policy;
}

SignalSinkPolicy<DrawingSignal> drawingPolicy()
{
    SignalSinkPolicy<DrawingSignal> policy;
    policy.streamCapacity = SignalingFeatures::kDrawingFeedLimit;
    policy.hold = SignalSinkPolicy<DrawingSignal>::Hold::Newest;
    policy.holdLimit = SignalingFeatures::kDrawingFeedLimit;
    return policy;
}

} // namespace

const PartyID &MusicSignal::party() const
{
    if (const auto *state = std::get_if<MusicStatePayload>(&value)) {
        return state->partyId;
    }
    return std::get<MusicCommandPayload>(value).partyID;
}

SignalingFeatures::SignalingFeatures(SignalingClient &client)
    : QObject(&client)
    , m_client(&client)
    , m_rtcOffers(this, rtcOfferPolicy())
    , m_chat(this, chatPolicy())
    , m_games(this, latestOnlyPolicy<GameSignal>())
    , m_drawing(this, drawingPolicy())
    , m_arcade(this, latestOnlyPolicy<ArcadeSignal>())
    , m_music(this, [this] {
        SignalSinkPolicy<MusicSignal, PartyID> policy;
        policy.streamCapacity = kGameFeedLimit;
        // Commands are instants: one that nobody hears is lost. The latest state of each party is kept for
        // whoever subscribes to that party later, whatever its revision.
        policy.hold = SignalSinkPolicy<MusicSignal, PartyID>::Hold::Nothing;
        policy.filterOf = [](const MusicSignal &signal) {
            return signal.party();
        };
        policy.observe = [this](const MusicSignal &signal) {
            if (const auto *state = std::get_if<MusicStatePayload>(&signal.value)) {
                m_latestMusicStates.insert(state->partyId, *state);
            }
        };
        policy.replayExtra = [this](const std::optional<PartyID> &party) {
            std::vector<MusicSignal> replay;
            if (party) {
                if (auto it = m_latestMusicStates.constFind(*party); it != m_latestMusicStates.cend()) {
                    replay.push_back(MusicSignal{*it});
                }
            }
            return replay;
        };
        policy.clearExtra = [this] {
            m_latestMusicStates.clear();
        };
        return policy;
    }())
{
    // Finished at stop and at every start, in this order.
    for (SignalSinkGroup *group : sinkGroups()) {
        client.feeds().addSinkGroup(*group);
    }
    installRoutes();
}

SignalingFeatures::~SignalingFeatures()
{
    // The client keeps plain references to the feeds and to handlers that capture this object. When the client
    // itself is going (this object is its child), it is already unusable and never dispatches again.
    if (m_client) {
        for (SignalSinkGroup *group : sinkGroups()) {
            m_client->feeds().removeSinkGroup(*group);
        }
        m_client->feeds().removeRoutes(this);
    }
    // Consumers still reading a feed learn that it has ended instead of waiting for nothing.
    for (SignalSinkGroup *group : sinkGroups()) {
        group->finish();
    }
}

std::array<SignalSinkGroup *, 6> SignalingFeatures::sinkGroups()
{
    return {&m_rtcOffers, &m_chat, &m_games, &m_drawing, &m_arcade, &m_music};
}

void SignalingFeatures::installRoutes()
{
    using Server = SignalKind::Server;
    // Registered under this object, so that the destructor can take them back.
    struct Registrar
    {
        SignalingClient &client;
        const SignalingFeatures *owner;
        void addRoute(std::string kind, std::function<void(const SignalEnvelope &)> handler) const
        {
            client.feeds().addRoute(std::move(kind), std::move(handler), owner);
        }
    } client{*m_client, this};
    const auto run = [this] {
        return m_client->runGeneration();
    };
    // An offer that answers our own request belongs to that request only.
    client.addRoute(std::string(Server::kRtcOffer), [this, run](const SignalEnvelope &envelope) {
        if (envelope.re) {
            return;
        }
        if (auto offer = envelope.decodePayload<RtcPayload>()) {
            m_rtcOffers.deliver(std::move(*offer), run());
        }
    });
    client.addRoute(std::string(Server::kChatMessage), [this, run](const SignalEnvelope &envelope) {
        if (auto payload = envelope.decodePayload<ChatMessagePayload>()) {
            m_chat.deliver(ChatSignal{std::move(payload->message)}, run());
        }
    });
    client.addRoute(std::string(Server::kChatCleared), [this, run](const SignalEnvelope &envelope) {
        if (auto payload = envelope.decodePayload<ChatClearedPayload>()) {
            m_chat.deliver(ChatSignal{std::move(*payload)}, run());
        }
    });
    client.addRoute(std::string(Server::kChatResyncRequired), [this, run](const SignalEnvelope &) {
        m_chat.deliver(ChatSignal::resyncRequired(), run());
    });
    client.addRoute(std::string(Server::kGameState), [this, run](const SignalEnvelope &envelope) {
        if (auto payload = envelope.decodePayload<GameStatePayload>()) {
            m_games.deliver(GameSignal{payload->partyId, std::move(payload->game)}, run());
        }
    });
    client.addRoute(std::string(Server::kDrawingState), [this, run](const SignalEnvelope &envelope) {
        if (auto payload = envelope.decodePayload<DrawingStatePayload>()) {
            m_drawing.deliver(DrawingSignal{DrawingSignal::State{payload->partyId, std::move(payload->game)}}, run());
        }
    });
    client.addRoute(std::string(Server::kDrawingStroke), [this, run](const SignalEnvelope &envelope) {
        if (auto payload = envelope.decodePayload<DrawingStrokesPayload>()) {
            m_drawing.deliver(DrawingSignal{std::move(*payload)}, run());
        }
    });
    client.addRoute(std::string(Server::kArcadeState), [this, run](const SignalEnvelope &envelope) {
        if (auto payload = envelope.decodePayload<ArcadeStatePayload>()) {
            m_arcade.deliver(ArcadeSignal{payload->partyId, std::move(payload->game)}, run());
        }
    });
    client.addRoute(std::string(Server::kFriendAdded), [this](const SignalEnvelope &) {
        Q_EMIT friendAdded();
    });
    client.addRoute(std::string(Server::kMusicState), [this, run](const SignalEnvelope &envelope) {
        if (auto payload = envelope.decodePayload<MusicStatePayload>()) {
            m_music.deliver(MusicSignal{std::move(*payload)}, run());
        }
    });
    client.addRoute(std::string(Server::kMusicCommand), [this, run](const SignalEnvelope &envelope) {
        if (auto payload = envelope.decodePayload<MusicCommandPayload>()) {
            m_music.deliver(MusicSignal{std::move(*payload)}, run());
        }
    });
}

AsyncChannel<RtcPayload> SignalingFeatures::rtcOffers()
{
    return m_rtcOffers.registerSink(m_client->runGeneration());
}

AsyncChannel<ChatSignal> SignalingFeatures::chatSignals()
{
    return m_chat.registerSink(m_client->runGeneration());
}

AsyncChannel<GameSignal> SignalingFeatures::gameSignals()
{
    return m_games.registerSink(m_client->runGeneration());
}

AsyncChannel<DrawingSignal> SignalingFeatures::drawingSignals()
{
    return m_drawing.registerSink(m_client->runGeneration());
}

AsyncChannel<ArcadeSignal> SignalingFeatures::arcadeSignals()
{
    return m_arcade.registerSink(m_client->runGeneration());
}

AsyncChannel<MusicSignal> SignalingFeatures::musicSignals(PartyID party)
{
    return m_music.registerSink(m_client->runGeneration(), std::move(party));
}

} // namespace hv

#include "moc_SignalingFeatures.cpp"
