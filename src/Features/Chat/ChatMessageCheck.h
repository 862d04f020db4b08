#pragma once

#include "CoreModels/ChatRecords.h"

#include <QString>

namespace hv {

//! Whether a received chat message is well formed enough to list: clean text and nothing else, or a photo or
//! video on the asset server within the sizes, types and dimensions the store downloads and shows. Pure; a
//! message that fails is dropped by its caller without a word.
namespace ChatMessageCheck {

constexpr qint64 maxImageBytes = 26'214'400;
constexpr qint64 maxVideoBytes = 209'715'200;
constexpr qint64 maxImageSide = 2048;
constexpr qint64 maxVideoSide = 8192;

//! Whether an attachment's width and height pass the check: each from 1 to the kind's largest side, and both
//! given; a video may also come with neither (its sender could not read them), an image never.
bool hasAcceptableDimensions(bool image, const std::optional<qint64> &width, const std::optional<qint64> &height);

//! `assetHost`: the one host besides the API server that attachments may be served from (empty: none).
bool isAcceptableMessage(const ChatMessageDTO &message, const QString &assetHost);

//! "/v1/assets/<id in lower case>/blob", relative to the API server, or that path over https on the asset host.
//! The address must be written exactly so: no port, user, query or fragment, and no other spelling of scheme,
//! host or path.
bool isAssetBlobURL(const QString &url, const AssetID &assetID, const QString &assetHost);

} // namespace ChatMessageCheck
} // namespace hv
