#pragma once

#include "Async/AsyncChannel.h"
#include "Async/OneShot.h"
#include "Networking/Rest/ChatAPI.h"
#include "Networking/Signaling/ChatSignaling.h"

#include <QList>

#include <memory>
#include <stdexcept>
#include <vector>

namespace hv::test {

//! History loads that the test answers one by one; the other requests are not the store's business yet.
class FakeChatAPI final : public ChatAPI
{
public:
    //! One per request, in order; the test resolves or fails them.
    mutable std::vector<std::shared_ptr<OneShot<ChatHistoryDTO>>> loads;

    QCoro::Task<ChatHistoryDTO> partyMessages(PartyID, QString bearer, std::stop_token stop) const override
    {
        bearers.append(bearer);
        auto load = std::make_shared<OneShot<ChatHistoryDTO>>();
        loads.push_back(load);
        co_return co_await load->wait(stop);
    }
    QCoro::Task<CreateAssetResponseDTO> createAsset(CreateAssetBody, QString, std::stop_token) const override
    {
        throw std::logic_error("createAsset");
    }
    QCoro::Task<AssetDTO>
    uploadAssetFile(QString, CreateAssetResponseDTO, QString, QString, int, std::stop_token) const override
    {
        throw std::logic_error("uploadAssetFile");
    }
    QCoro::Task<QByteArray> downloadAssetBlob(QString, QString, std::stop_token) const override
    {
        throw std::logic_error("downloadAssetBlob");
    }
    QCoro::Task<AssetDTO> assetMeta(AssetID, QString, std::stop_token) const override
    {
        throw std::logic_error("assetMeta");
    }
    QCoro::Task<void> removeAsset(AssetID, QString, std::stop_token) const override
    {
        throw std::logic_error("removeAsset");
    }
    std::optional<QUrl> assetURL(const QString &) const override { return std::nullopt; }

    mutable QList<QString> bearers;
};

//! The live chat feed that the test writes into.
class FakeChatSignaling final : public ChatSignaling
{
public:
    //! One per `chatSignals` call; the newest is the live one.
    QList<AsyncChannel<ChatSignal>> feeds;

    void push(ChatSignal signal) { feeds.last().yield(std::move(signal)); }

    //! One "chat_send" request waiting for the test's answer.
    struct Sent
    {
        QUuid operationID;
        QString body;
        QString kind;
        std::optional<AssetID> assetID;
        std::shared_ptr<OneShot<ChatMessageDTO>> reply;
    };
    std::vector<Sent> sent;

    QCoro::Task<ChatMessageDTO> sendChat(PartyID,
                                         QUuid operationID,
                                         QString body,
                                         QString kind,
                                         std::optional<AssetID> assetID,
                                         std::stop_token stop) override
    {
        auto reply = std::make_shared<OneShot<ChatMessageDTO>>();
        sent.push_back({operationID, body, kind, assetID, reply});
        co_return co_await reply->wait(stop);
    }
    //! One "chat_clear" request waiting for the test's answer.
    struct Clear
    {
        QUuid operationID;
        std::shared_ptr<OneShot<ChatClearedPayload>> reply;
    };
    std::vector<Clear> clears;

    QCoro::Task<ChatClearedPayload> clearChat(PartyID, QUuid operationID, std::stop_token stop) override
    {
        auto reply = std::make_shared<OneShot<ChatClearedPayload>>();
        clears.push_back({operationID, reply});
        co_return co_await reply->wait(stop);
    }
    AsyncChannel<ChatSignal> chatSignals() override
    {
        feeds.append(AsyncChannel<ChatSignal>());
        return feeds.last();
    }
};

} // namespace hv::test
