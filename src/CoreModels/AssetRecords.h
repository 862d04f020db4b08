#pragma once

#include "CoreModels/Identifier.h"
#include "CoreModels/Instant.h"
#include "CoreModels/JSONCoding.h"

#include <QString>

#include <optional>

namespace hv {

//! One stored photo or video.
struct AssetDTO
{
    AssetID id;
    QString kind; //!< "image" or "video"
    QString mime;
    std::optional<qint64> bytes;
    std::optional<QString> sha256;
    std::optional<QString> blurhash;
    std::optional<qint64> width;
    std::optional<qint64> height;
    QString state; //!< "ready" once the content is usable
    Instant createdAt;

    //! Exactly "ready", case-sensitive; anything else (the empty state too) is still processing or failed.
    bool isReady() const { return state == u"ready"; }

    bool operator==(const AssetDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("id", &AssetDTO::id),
                      field("kind", &AssetDTO::kind),
                      field("mime", &AssetDTO::mime),
                      field("bytes", &AssetDTO::bytes),
                      field("sha256", &AssetDTO::sha256),
                      field("blurhash", &AssetDTO::blurhash),
                      field("width", &AssetDTO::width),
                      field("height", &AssetDTO::height),
                      field("state", &AssetDTO::state),
                      field("created_at", &AssetDTO::createdAt));
    }
};

//! The back end's offer to take an asset's content in parts.
struct MultipartUploadConfigurationDTO
{
    QString createURL;
    qint64 thresholdBytes = 0;
    qint64 partSize = 0;
    qint64 maxParts = 0;

    bool operator==(const MultipartUploadConfigurationDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("create_url", &MultipartUploadConfigurationDTO::createURL),
                      field("threshold_bytes", &MultipartUploadConfigurationDTO::thresholdBytes),
                      field("part_size", &MultipartUploadConfigurationDTO::partSize),
                      field("max_parts", &MultipartUploadConfigurationDTO::maxParts));
    }
};

//! The reply to declaring an asset: where its content goes and comes from, with the credentials for both.
struct CreateAssetResponseDTO
{
    AssetDTO asset;
    QString uploadURL;
    QString downloadURL;
    QString uploadToken;
    QString downloadToken;
    std::optional<MultipartUploadConfigurationDTO> multipart;

    bool operator==(const CreateAssetResponseDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("asset", &CreateAssetResponseDTO::asset),
                      field("multipart", &CreateAssetResponseDTO::multipart),
                      field("upload_url", &CreateAssetResponseDTO::uploadURL),
                      field("download_url", &CreateAssetResponseDTO::downloadURL),
                      field("upload_token", &CreateAssetResponseDTO::uploadToken),
                      field("download_token", &CreateAssetResponseDTO::downloadToken));
    }
};

//! An opened multipart upload.
struct MultipartUploadSessionDTO
{
    QString uploadID;
    qint64 partSize = 0;
    qint64 partCount = 0;

    bool operator==(const MultipartUploadSessionDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("upload_id", &MultipartUploadSessionDTO::uploadID),
                      field("part_size", &MultipartUploadSessionDTO::partSize),
                      field("part_count", &MultipartUploadSessionDTO::partCount));
    }
};

//! One part the back end has stored; the list of them is sent back to complete the upload.
struct MultipartUploadedPartDTO
{
    qint64 partNumber = 0; //!< from 1
    QString etag;

    bool operator==(const MultipartUploadedPartDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("part_number", &MultipartUploadedPartDTO::partNumber),
                      field("etag", &MultipartUploadedPartDTO::etag));
    }
};

} // namespace hv

// Compiled once, in CoreModels/RecordCodings.cpp (see JSONCoding.h).
HV_JSON_EXTERN_RECORD(hv::AssetDTO);
HV_JSON_EXTERN_RECORD(hv::MultipartUploadConfigurationDTO);
HV_JSON_EXTERN_RECORD(hv::CreateAssetResponseDTO);
HV_JSON_EXTERN_RECORD(hv::MultipartUploadSessionDTO);
HV_JSON_EXTERN_RECORD(hv::MultipartUploadedPartDTO);
