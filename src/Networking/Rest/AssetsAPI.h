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

//! The back end's asset store as the upload engine and the chat's attachments use it; implemented by APIClient.
class AssetsAPI
{
public:
    virtual ~AssetsAPI() = default;

    virtual QCoro::Task<CreateAssetResponseDTO>
    createAsset(CreateAssetBody body, QString bearer, std::stop_token stop = {}) const = 0;
    virtual QCoro::Task<AssetDTO> uploadAssetBlob(QByteArray content,
                                                  QString uploadURL,
                                                  QString token,
                                                  QString contentType,
                                                  std::stop_token stop = {}) const = 0;
    virtual QCoro::Task<AssetDTO> uploadAssetFile(QString filePath,
                                                  CreateAssetResponseDTO declaration,
                                                  QString kind,
                                                  QString mimeType,
                                                  int partConcurrency,
                                                  std::stop_token stop = {}) const = 0;
    virtual QCoro::Task<QByteArray>
    downloadAssetBlob(QString downloadURL, QString token, std::stop_token stop = {}) const = 0;
    //! As `downloadAssetBlob`, refused as soon as the body passes `maxBytes` while it arrives, whether or not the
    //! server declared its length: no more than that is ever held.
    virtual QCoro::Task<QByteArray>
    downloadAssetBlobWithin(QString downloadURL, QString token, qint64 maxBytes, std::stop_token stop = {}) const = 0;
    virtual QCoro::Task<AssetDTO> assetMeta(AssetID assetID, QString bearer, std::stop_token stop = {}) const = 0;
    virtual QCoro::Task<void> removeAsset(AssetID assetID, QString bearer, std::stop_token stop = {}) const = 0;
};

} // namespace hv
