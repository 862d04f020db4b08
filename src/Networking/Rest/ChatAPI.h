#pragma once

#include "Networking/Rest/RequestBodies.h"
#include "Networking/Rest/WireRecords.h"

#include <QCoroTask>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <stop_token>

namespace hv {

//! What the chat store needs of the REST interface; implemented by APIClient.
class ChatAPI
{
public:
    virtual ~ChatAPI() = default;

    virtual QCoro::Task<ChatHistoryDTO>
    partyMessages(PartyID partyID, QString bearer, std::stop_token stop = {}) const = 0;
    virtual QCoro::Task<CreateAssetResponseDTO>
    createAsset(CreateAssetBody body, QString bearer, std::stop_token stop = {}) const = 0;
    virtual QCoro::Task<AssetDTO> uploadAssetFile(QString filePath,
                                                  CreateAssetResponseDTO declaration,
                                                  QString kind,
                                                  QString mimeType,
                                                  int partConcurrency,
                                                  std::stop_token stop = {}) const = 0;
    virtual QCoro::Task<QByteArray>
    downloadAssetBlob(QString downloadURL, QString token, std::stop_token stop = {}) const = 0;
    virtual QCoro::Task<AssetDTO> assetMeta(AssetID assetID, QString bearer, std::stop_token stop = {}) const = 0;
    virtual QCoro::Task<void> removeAsset(AssetID assetID, QString bearer, std::stop_token stop = {}) const = 0;
    //! The address resolved against the API server when it passes the asset address rule; synchronous.
    virtual std::optional<QUrl> assetURL(const QString &address) const = 0;
};

} // namespace hv
