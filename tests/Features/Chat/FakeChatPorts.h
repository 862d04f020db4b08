#pragma once

#include "Async/AsyncChannel.h"
#include "Async/OneShot.h"
#include "Networking/Rest/APIFailure.h"
#include "Networking/Rest/AssetsAPI.h"
#include "Networking/Rest/ChatAPI.h"
#include "Networking/Signaling/ChatSignaling.h"

#include <QFileInfo>
#include <QList>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace hv::test {

//! History loads that the test answers one by one, and the asset store answering at once.
class FakeChatAPI final : public ChatAPI, public AssetsAPI
{
public:
    //! One per request, in order; the test resolves or fails them.
    mutable std::vector<std::shared_ptr<OneShot<ChatHistoryDTO>>> loads;

    QCoro::Task<ChatHistoryDTO> partyMessages(PartyID, QString bearer, std::stop_token stop) const override
    {
        bearers.append(bearer);
        auto load = std::make_shared<OneShot<ChatHistoryDTO>>();
        loads.push_back(load);
        // The wait holds the outcome, not the one-shot: when the fake goes, the one-shot fails it.
        return load->wait(stop);
    }
    // The asset side answers at once from what the test set up.
    mutable QList<CreateAssetBody> declarations;
    mutable int uploads = 0;
    mutable QList<AssetID> removed;
    std::optional<QString> failUploadWith; //!< "transport" or a status number
    std::optional<AssetDTO> storedAsset; //!< what assetMeta answers; none: 404
    AssetID declaredID{QUuid::createUuid()};

    //! When set, a declaration's reply waits for it; the reply then arrives whether or not its request was stopped.
    std::shared_ptr<OneShot<void>> declarationGate;

    QCoro::Task<CreateAssetResponseDTO> createAsset(CreateAssetBody body, QString, std::stop_token) const override
    {
        declarations.append(body);
        if (const std::shared_ptr<OneShot<void>> gate = declarationGate) {
            co_await gate->wait();
        }
        CreateAssetResponseDTO response;
        response.asset.id = declaredID;
        response.asset.kind = body.kind;
        response.asset.mime = body.mime;
        response.asset.state = QStringLiteral("pending");
        response.uploadURL = response.downloadURL = QStringLiteral("/v1/assets/%1/blob").arg(declaredID.description());
        response.uploadToken = QStringLiteral("up");
        response.downloadToken = QStringLiteral("down");
        co_return response;
    }
    QCoro::Task<AssetDTO> uploadAssetFile(QString filePath,
                                          CreateAssetResponseDTO declaration,
                                          QString kind,
                                          QString mime,
                                          int partConcurrency,
                                          std::stop_token) const override
    {
        ++uploads;
        lastPartConcurrency = partConcurrency;
        if (failUploadWith == QStringLiteral("transport")) {
            throw APIFailure::transport(QStringLiteral("connection reset"));
        }
        if (failUploadWith) {
            throw APIFailure::status(failUploadWith->toInt());
        }
        AssetDTO asset = declaration.asset;
        asset.kind = kind;
        asset.mime = mime;
        asset.bytes = QFileInfo(filePath).size();
        asset.state = QStringLiteral("ready");
        co_return asset;
    }
    //! Answers downloads: bytes, or throws what it throws. Every call is recorded as (address, token).
    std::function<QByteArray(const QString &url, const QString &token)> download;
    mutable QList<std::pair<QString, QString>> downloads;

    QCoro::Task<QByteArray> downloadAssetBlob(QString url, QString token, std::stop_token stop) const override
    {
        return downloadAssetBlobWithin(std::move(url), std::move(token), kAssetReplyLimitForTests, std::move(stop));
    }
    //! Refuses a body past the cap as the real transfer does, and records the cap it was asked for.
    QCoro::Task<QByteArray>
    downloadAssetBlobWithin(QString url, QString token, qint64 maxBytes, std::stop_token) const override
    {
        downloads.append({url, token});
        downloadLimits.append(maxBytes);
        if (!download) {
            throw APIFailure::status(404);
        }
        QByteArray bytes = download(url, token);
        if (bytes.size() > maxBytes) {
            throw APIFailure::replyTooLarge(QStringLiteral("the reply is larger than the most this request accepts"));
        }
        co_return bytes;
    }
    mutable QList<qint64> downloadLimits;
    static constexpr qint64 kAssetReplyLimitForTests = qint64(1) << 40;
    QCoro::Task<AssetDTO> uploadAssetBlob(QByteArray, QString, QString, QString, std::stop_token) const override
    {
        throw APIFailure::status(501); // the chat uploads files only
    }
    QCoro::Task<AssetDTO> assetMeta(AssetID, QString, std::stop_token) const override
    {
        if (!storedAsset) {
            throw APIFailure::status(404);
        }
        co_return *storedAsset;
    }
    QCoro::Task<void> removeAsset(AssetID asset, QString, std::stop_token) const override
    {
        removed.append(asset);
        co_return;
    }
    mutable int lastPartConcurrency = 0;
    //! Trusts the API server's asset paths only.
    std::optional<QUrl> assetURL(const QString &address) const override
    {
        if (!address.startsWith(QStringLiteral("/v1/assets/"))) {
            return std::nullopt;
        }
        return QUrl(QStringLiteral("http://127.0.0.1:8000")).resolved(QUrl(address));
    }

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
        return reply->wait(stop);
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
        return reply->wait(stop);
    }
    AsyncChannel<ChatSignal> chatSignals() override
    {
        feeds.append(AsyncChannel<ChatSignal>());
        return feeds.last();
    }
};

} // namespace hv::test
