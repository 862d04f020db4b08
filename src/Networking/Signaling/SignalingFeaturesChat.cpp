/*
 * Sends a chat message or clears a party's chat, and hands back the server's answer once it has
 * been checked against the request. Both calls build a JSON payload, wait for the client's reply
 * and decode it as the one kind that answers them. After the wait they work from the reply and
 * their own parameters alone.
 */
#include "Networking/Signaling/SignalKind.h"
#include "Networking/Signaling/SignalingFeatures.h"
#include "Networking/Signaling/SignalingFeatures_p.h"

using namespace hv::signalingfeatures;

namespace hv {

namespace {

// Text is compared as text: a precomposed and a decomposed spelling of the same words are the same message.
bool sameText(const QString &a, const QString &b)
{
    // The plain comparison comes first, so identical strings skip normalization. Otherwise both
    // sides go to NFC: "é" as U+00E9 equals "e" followed by U+0301, while a difference in case or
    // spacing still counts.
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

} // namespace

QCoro::Task<ChatMessageDTO> SignalingFeatures::sendChat(PartyID party,
                                                        QUuid operationID,
                                                        QString body,
                                                        QString kind,
                                                        std::optional<AssetID> assetID,
                                                        std::stop_token token)
{
    JSONObjectBuilder builder;
    builder.set("party_id", id(party.rawValue()))
        .set("operation_id", id(operationID))
        .set("body", text(body))
        .set("kind", text(kind))
        .setIfPresent("asset_id", assetID, [](const AssetID &asset) {
            return id(asset.rawValue());
        });
    auto sending = m_client->request(std::string(SignalKind::Client::kChatSend), builder.build(), std::nullopt, token);
    const SignalEnvelope reply = co_await std::move(sending);
    auto message = replyPayload<ChatMessagePayload>(reply, SignalKind::Server::kChatMessage).message;
    requireThat(message.partyID == party);
    requireThat(message.kind == kind);
    requireThat(sameText(message.body, body));
    // The attachment must mirror the request both ways: with an asset, the message has to carry
    // that same asset under the kind that was sent; without one, any attachment makes the reply
    // fail.
    if (assetID) {
        requireThat(message.attachment && message.attachment->assetID == *assetID && message.attachment->kind == kind);
    } else {
        requireThat(!message.attachment);
    }
    co_return message;
}

QCoro::Task<ChatClearedPayload> SignalingFeatures::clearChat(PartyID party, QUuid operationID, std::stop_token token)
{
    auto payload =
        JSONObjectBuilder().set("party_id", id(party.rawValue())).set("operation_id", id(operationID)).build();
    auto sending = m_client->request(std::string(SignalKind::Client::kChatClear), payload, std::nullopt, token);
    const SignalEnvelope reply = co_await std::move(sending);
    auto cleared = replyPayload<ChatClearedPayload>(reply, SignalKind::Server::kChatCleared);
    requireThat(cleared.partyId == party);
    co_return cleared;
}

} // namespace hv
