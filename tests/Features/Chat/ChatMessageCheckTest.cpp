/*
 * Checks which chat messages and which attachment addresses ChatMessageCheck accepts, using two
 * tables of cases. The message table starts each row from a well-formed message made by one of the
 * two builders, applies the row's change and compares the verdict. The address table passes its
 * strings straight to isAssetBlobURL with one fixed asset. The builders must therefore keep
 * producing acceptable messages, or the refused rows would pass for the wrong reason.
 */
#include "Features/Chat/ChatMessageCheck.h"

#include <gtest/gtest.h>

#include <functional>

namespace hv {
namespace {

using namespace Qt::StringLiterals;

// Both tables build their absolute addresses from this host and pass it to the check as the
// expected one.
const QString kAssetHost = u"assets.example.net"_s;

ChatMessageDTO textMessage(const QString &body)
{
    ChatMessageDTO message;
    message.id = MessageID(QUuid::createUuid());
    message.kind = u"text"_s;
    message.body = body;
    message.revision = 1;
    return message;
}

// Kind is written to the message and to its attachment, because a mismatch between them is
// refused. Size, dimensions and token are values the check accepts, so a row only has to alter
// what it is about.
ChatMessageDTO mediaMessage(const QString &kind)
{
    ChatMessageDTO message = textMessage({});
    ChatAttachmentDTO attachment;
    attachment.assetID = AssetID(QUuid::createUuid());
    attachment.kind = kind;
    // Any kind other than image gets the video type, so a new kind of media would need its own
    // branch here.
    attachment.mime = kind == u"image"_s ? u"image/jpeg"_s : u"video/mp4"_s;
    attachment.bytes = 1000;
    attachment.width = 640;
    attachment.height = 480;
    // The path names the attachment's own id; an address that names another asset is refused, as
    // the second test shows.
    attachment.downloadURL = u"/v1/assets/"_s + attachment.assetID.description() + u"/blob"_s;
    attachment.downloadToken = u"token"_s;
    message.kind = kind;
    message.attachment = attachment;
    return message;
}

// One row of the message table: where to start, what to alter and the expected verdict.
struct CheckCase
{
    const char *name;
    // Selects the builder, and is not always the kind that gets checked: the row for an unknown
    // kind starts as text and replaces the kind in its change.
    QString kind;
    std::function<void(ChatMessageDTO &)> change;
    bool accepted;
};

TEST(ChatMessageCheckTest, OnlyWellFormedMessagesAreListed)
{
    // The return type is spelled out as a reference, since a deduced one would be a copy and the
    // edits would be lost. It dereferences the attachment unchecked, so only rows that start from
    // a media message may use it.
    const auto attachment = [](ChatMessageDTO &m) -> ChatAttachmentDTO & {
        return *m.attachment;
    };
    const CheckCase cases[] = {
        {"clean text",
         u"text"_s,
         [](ChatMessageDTO &m) {
             m.body = u"hello there"_s;
         },
         true},
        {"text with a trailing space",
         u"text"_s,
         [](ChatMessageDTO &m) {
             m.body = u"hello "_s;
         },
         false},
        {"text with a trailing newline",
         u"text"_s,
         [](ChatMessageDTO &m) {
             m.body = u"hello\n"_s;
         },
         false},
        {"empty text",
         u"text"_s,
         [](ChatMessageDTO &m) {
             m.body.clear();
         },
         false},
        {"whitespace text",
         u"text"_s,
         [](ChatMessageDTO &m) {
             m.body = u"  \n"_s;
         },
         false},
        {"text with an attachment",
         u"text"_s,
         [](ChatMessageDTO &m) {
             m.attachment = mediaMessage(u"image"_s).attachment;
             // A valid body is set as well, leaving the attachment as the only ground for refusal.
             m.body = u"hi"_s;
         },
         false},
        {"unknown kind",
         u"text"_s,
         [](ChatMessageDTO &m) {
             m.kind = u"sticker"_s;
             m.body = u"hi"_s;
         },
         false},
        {"image without caption", u"image"_s, [](ChatMessageDTO &) {}, true},
        {"image with caption",
         u"image"_s,
         [](ChatMessageDTO &m) {
             m.body = u"look"_s;
         },
         true},
        {"image with a whitespace caption",
         u"image"_s,
         [](ChatMessageDTO &m) {
             m.body = u" "_s;
         },
         false},
        {"image without attachment",
         u"image"_s,
         [](ChatMessageDTO &m) {
             m.attachment.reset();
         },
         false},
        {"attachment of another kind",
         u"image"_s,
         [&](ChatMessageDTO &m) {
             // The message still says image, so the two kinds now disagree.
             attachment(m).kind = u"video"_s;
         },
         false},
        {"no download token",
         u"image"_s,
         [&](ChatMessageDTO &m) {
             attachment(m).downloadToken.clear();
         },
         false},
        {"no size",
         u"image"_s,
         [&](ChatMessageDTO &m) {
             attachment(m).bytes.reset();
         },
         false},
        {"size 0",
         u"image"_s,
         [&](ChatMessageDTO &m) {
             // A size that is present but zero is a separate case from the absent one above.
             attachment(m).bytes = 0;
         },
         false},
        {"image of 25 MiB",
         u"image"_s,
         [&](ChatMessageDTO &m) {
             // 25 * 1024 * 1024 = 26,214,400, and the limit itself is still accepted; the next row
             // adds one byte.
             attachment(m).bytes = 26'214'400;
         },
         true},
        {"image a byte over",
         u"image"_s,
         [&](ChatMessageDTO &m) {
             attachment(m).bytes = 26'214'401;
         },
         false},
        {"video of 200 MiB",
         u"video"_s,
         [&](ChatMessageDTO &m) {
             // 200 * 1024 * 1024 = 209,715,200, again with the limit included. Videos have their
             // own, larger allowance.
             attachment(m).bytes = 209'715'200;
         },
         true},
        {"video a byte over",
         u"video"_s,
         [&](ChatMessageDTO &m) {
             attachment(m).bytes = 209'715'201;
         },
         false},
        {"png",
         u"image"_s,
         [&](ChatMessageDTO &m) {
             attachment(m).mime = u"image/png"_s;
         },
         true},
        {"gif",
         u"image"_s,
         [&](ChatMessageDTO &m) {
             attachment(m).mime = u"image/gif"_s;
         },
         false},
        {"mime in capitals",
         u"image"_s,
         [&](ChatMessageDTO &m) {
             // Types are matched by exact spelling, so the accepted image/jpeg is refused in
             // capitals.
             attachment(m).mime = u"IMAGE/JPEG"_s;
         },
         false},
        {"quicktime",
         u"video"_s,
         [&](ChatMessageDTO &m) {
             attachment(m).mime = u"video/quicktime"_s;
         },
         true},
        {"video mime on an image",
         u"image"_s,
         [&](ChatMessageDTO &m) {
             attachment(m).mime = u"video/mp4"_s;
         },
         false},
        {"image 2048 square",
         u"image"_s,
         [&](ChatMessageDTO &m) {
             // Both sides sit exactly on the limit for images; the next row goes one past it on
             // the width alone.
             attachment(m).width = attachment(m).height = 2048;
         },
         true},
        {"image 2049 wide",
         u"image"_s,
         [&](ChatMessageDTO &m) {
             attachment(m).width = 2049;
         },
         false},
        {"image 0 high",
         u"image"_s,
         [&](ChatMessageDTO &m) {
             attachment(m).height = 0;
         },
         false},
        {"image without dimensions",
         u"image"_s,
         [&](ChatMessageDTO &m) {
             // Images must state their dimensions, whereas a video may leave both out, as a later
             // row shows.
             attachment(m).width.reset();
             attachment(m).height.reset();
         },
         false},
        {"video 8192 square",
         u"video"_s,
         [&](ChatMessageDTO &m) {
             // Videos may reach 8192 a side, four times the limit for images.
             attachment(m).width = attachment(m).height = 8192;
         },
         true},
        {"video 8193 high",
         u"video"_s,
         [&](ChatMessageDTO &m) {
             attachment(m).height = 8193;
         },
         false},
        {"video without dimensions",
         u"video"_s,
         [&](ChatMessageDTO &m) {
             attachment(m).width.reset();
             attachment(m).height.reset();
         },
         true},
        {"video with only a width",
         u"video"_s,
         [&](ChatMessageDTO &m) {
             // Half a pair is refused even for a video: dimensions come together or not at all.
             // The next row covers the other half.
             attachment(m).height.reset();
         },
         false},
        {"video with only a height",
         u"video"_s,
         [&](ChatMessageDTO &m) {
             attachment(m).width.reset();
         },
         false},
        {"blob on the asset host",
         u"image"_s,
         [&](ChatMessageDTO &m) {
             // Puts scheme and host before the relative path from the builder, so the address
             // still names the right asset.
             attachment(m).downloadURL = u"https://"_s + kAssetHost + attachment(m).downloadURL;
         },
         true},
        {"blob elsewhere",
         u"image"_s,
         [&](ChatMessageDTO &m) {
             // The path stays correct, so the foreign host alone decides.
             attachment(m).downloadURL = u"https://evil.example"_s + attachment(m).downloadURL;
         },
         false},
    };
    for (const CheckCase &c : cases) {
        // Each row gets a fresh message, so no change leaks into the next one. Text rows start
        // with the body "x", which most of them overwrite.
        ChatMessageDTO message = c.kind == u"text"_s ? textMessage(u"x"_s) : mediaMessage(c.kind);
        c.change(message);
        // EXPECT lets the remaining rows run after a mismatch, and the name tells which row
        // failed.
        EXPECT_EQ(ChatMessageCheck::isAcceptableMessage(message, kAssetHost), c.accepted) << c.name;
    }
}

TEST(ChatMessageCheckTest, AttachmentAddressesAreAcceptedInOneSpellingOnly)
{
    // The one asset that the addresses are checked against; the row for another asset makes a new
    // id of its own.
    const AssetID asset(QUuid::createUuid());
    const QString path = u"/v1/assets/"_s + asset.description() + u"/blob"_s;
    // The accepted absolute form. The rows with a query or a fragment append to it, so they differ
    // from it only by that ending.
    const QString onHost = u"https://"_s + kAssetHost + path;
    const struct
    {
        const char *name;
        QString url;
        bool accepted;
    } cases[] = {
        {"relative path", path, true},
        {"relative path, id in capitals", u"/v1/assets/"_s + asset.description().toUpper() + u"/blob"_s, false},
        {"another asset", u"/v1/assets/"_s + AssetID(QUuid::createUuid()).description() + u"/blob"_s, false},
        {"https on the asset host", onHost, true},
        {"with a port", u"https://"_s + kAssetHost + u":443"_s + path, false},
        {"with an empty port", u"https://"_s + kAssetHost + u":"_s + path, false},
        {"with a query", onHost + u"?a=1"_s, false},
        {"with an empty query", onHost + u"?"_s, false},
        {"with a fragment", onHost + u"#x"_s, false},
        {"http", u"http://"_s + kAssetHost + path, false},
        {"scheme in capitals", u"HTTPS://"_s + kAssetHost + path, false},
        {"host in capitals", u"https://"_s + kAssetHost.toUpper() + path, false},
        {"user information", u"https://me@"_s + kAssetHost + path, false},
        {"user and password", u"https://me:pw@"_s + kAssetHost + path, false},
        {"another host", u"https://cdn.example.net"_s + path, false},
        {"trailing slash", path + u"/"_s, false},
        {"not a URL", u"::"_s, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ChatMessageCheck::isAssetBlobURL(c.url, asset, kAssetHost), c.accepted) << c.name;
    }
    EXPECT_FALSE(ChatMessageCheck::isAssetBlobURL(u"https://"_s + path, asset, {}))
        << "without an asset host no absolute address is trusted";
    // The relative form names no host, so it is accepted even when no asset host is given.
    EXPECT_TRUE(ChatMessageCheck::isAssetBlobURL(path, asset, {}));
}

} // namespace
} // namespace hv
