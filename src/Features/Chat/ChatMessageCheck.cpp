#include "Features/Chat/ChatMessageCheck.h"

#include "CoreModels/ChatTextValidation.h"

namespace hv::ChatMessageCheck {

using namespace Qt::StringLiterals;

namespace {

//! Text that passes the check as it stands, with nothing to trim.
bool isCleanText(const QString &body)
{
    const ChatTextValidation::Result result = ChatTextValidation::validate(body);
    return result && *result == body;
}

bool withinSide(const std::optional<qint64> &side, qint64 largest)
{
    return side && *side >= 1 && *side <= largest;
}

bool isAcceptableAttachment(const ChatMessageDTO &message, bool image, const QString &assetHost)
{
    if (!message.attachment) {
        return false;
    }
    const ChatAttachmentDTO &attachment = *message.attachment;
    if (attachment.kind != message.kind || !isAssetBlobURL(attachment.downloadURL, attachment.assetID, assetHost)
        || attachment.downloadToken.isEmpty()) {
        return false;
    }
    const qint64 largest = image ? maxImageBytes : maxVideoBytes;
    if (!attachment.bytes || *attachment.bytes <= 0 || *attachment.bytes > largest) {
        return false;
    }
    const bool mimeAccepted = image ? (attachment.mime == u"image/jpeg"_s || attachment.mime == u"image/png"_s)
                                    : (attachment.mime == u"video/mp4"_s || attachment.mime == u"video/quicktime"_s);
    if (!mimeAccepted) {
        return false;
    }
    if (!hasAcceptableDimensions(image, attachment.width, attachment.height)) {
        return false;
    }
    return message.body.isEmpty() || isCleanText(message.body);
}

} // namespace

bool hasAcceptableDimensions(bool image, const std::optional<qint64> &width, const std::optional<qint64> &height)
{
    if (!width && !height) {
        return !image;
    }
    const qint64 side = image ? maxImageSide : maxVideoSide;
    return withinSide(width, side) && withinSide(height, side);
}

bool isAcceptableMessage(const ChatMessageDTO &message, const QString &assetHost)
{
    if (message.kind == u"text"_s) {
        return !message.attachment && isCleanText(message.body);
    }
    if (message.kind == u"image"_s || message.kind == u"video"_s) {
        return isAcceptableAttachment(message, message.kind == u"image"_s, assetHost);
    }
    return false;
}

bool isAssetBlobURL(const QString &url, const AssetID &assetID, const QString &assetHost)
{
    const QString path = u"/v1/assets/"_s + assetID.description() + u"/blob"_s;
    if (url == path) {
        return true;
    }
    // Compared as written rather than through a URL parser, which would lower-case the scheme and host, decode
    // escapes and drop an empty port: only the one spelling is accepted. No asset host means none is trusted.
    return !assetHost.isEmpty() && url == u"https://"_s + assetHost + path;
}

} // namespace hv::ChatMessageCheck
