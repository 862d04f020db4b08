// The chat views' sizes and spoken texts: table cases from the rules, including the edges (a kind spelled
// "Video", an empty body, a failure message with its own punctuation, a zero-length video).

#include "Features/ChatUI/ChatUiText.h"

#include <gtest/gtest.h>

namespace hv::chatui {
namespace {

using namespace Qt::StringLiterals;

TEST(ChatUiTextTest, BubbleSizesFollowTheAttachmentsAspect)
{
    struct Case
    {
        std::optional<qint64> width;
        std::optional<qint64> height;
        QSizeF expected;
    };
    // A wide picture gets a width of 220 and a height that follows its aspect, never under 80; any
    // other gets a height of 160 and a width that follows, never under 80. A size that is zero or
    // missing falls back to 200 by 140.
    const Case cases[] = {
        {4000, 1000, {220, 80}}, // 220 / 4 = 55 is raised to 80
        {1000, 1000, {160, 160}},
        {1375, 1000, {220, 160}}, // exactly 1.375 is not wide
        {1376, 1000, {220, 220 / 1.376}},
        {500, 2000, {80, 160}}, // 40 wide is raised to 80
        {0, 1000, {200, 140}},
        {1000, std::nullopt, {200, 140}},
        {std::nullopt, std::nullopt, {200, 140}},
    };
    for (const Case &c : cases) {
        // QSizeF compares with a small tolerance, so the computed 220 / 1.376, about 159.9, need
        // not match to the last bit. A missing side is printed as -1.
        EXPECT_EQ(attachmentBubbleSize(c.width, c.height), c.expected)
            << (c.width ? *c.width : -1) << "x" << (c.height ? *c.height : -1);
    }
}

// Without a kind the message has no attachment at all, which is not the same as one with an empty
// kind.
ChatMessageDTO chatMessage(const QString &body, std::optional<QString> attachmentKind)
{
    ChatMessageDTO message;
    message.senderDisplayName = u"Ann"_s;
    message.body = body;
    if (attachmentKind) {
        message.attachment = ChatAttachmentDTO{};
        message.attachment->kind = *attachmentKind;
    }
    return message;
}

TEST(ChatUiTextTest, RowAndToastLabelsSayWhatTheMessageCarries)
{
    struct Case
    {
        QString body;
        std::optional<QString> kind;
        QString rowLabel;
        QString toastPreview;
        QString toastLabel;
    };
    // The toast shows the body whenever there is one and names the attachment only for an empty
    // body, while the row's label tells both.
    const Case cases[] = {
        {u"hi"_s, std::nullopt, u"Ann: hi"_s, u"hi"_s, u"Ann: hi"_s},
        {u""_s, u"image"_s, u"Ann sent a photo"_s, u"Photo"_s, u"Ann: Photo"_s},
        {u"look"_s, u"image"_s, u"Ann sent a photo: look"_s, u"look"_s, u"Ann: look"_s},
        {u""_s, u"video"_s, u"Ann sent a video"_s, u"Video"_s, u"Ann: Video"_s},
        {u""_s, u"Video"_s, u"Ann sent a photo"_s, u"Photo"_s, u"Ann: Photo"_s}, // only exactly "video" is one
    };
    for (const Case &c : cases) {
        const ChatMessageDTO message = chatMessage(c.body, c.kind);
        EXPECT_EQ(messageAccessibilityLabel(message), c.rowLabel);
        EXPECT_EQ(toastPreview(message), c.toastPreview);
        EXPECT_EQ(toastAccessibilityLabel(message), c.toastLabel);
    }
}

TEST(ChatUiTextTest, PendingStagedAndRecentLabels)
{
    PendingChatSend pending;
    pending.body = u"on my way"_s;
    EXPECT_EQ(pendingAccessibilityLabel(pending), u"Sending: on my way"_s);
    pending.state = PendingChatSend::Failed{ChatStoreError::timeout()};
    EXPECT_EQ(pendingAccessibilityLabel(pending), u"Not sent: on my way"_s);

    StagedAttachment item;
    // A new item counts as uploading until a phase is set. The index starts at 0 and the spoken
    // number at 1.
    EXPECT_EQ(stagedAccessibilityLabel(item, 0), u"Attachment 1 uploading"_s);
    item.phase = StagedAttachment::Ready{};
    EXPECT_EQ(stagedAccessibilityLabel(item, 2), u"Attachment 3 ready"_s);
    item.phase = StagedAttachment::Failed{u"Upload failed (503)."_s};
    // The first full stop belongs to the failure message, the second to the label, which adds its
    // own without looking.
    EXPECT_EQ(stagedAccessibilityLabel(item, 1), u"Attachment 2 failed: Upload failed (503).. Tap to retry"_s);

    EXPECT_EQ(recentAccessibilityLabel(u"video"_s, 0), u"Recent video 1"_s);
}

TEST(ChatUiTextTest, DurationBadgesCountWholeSeconds)
{
    EXPECT_EQ(durationBadge(0), u"0:00"_s);
    // The fraction is dropped, not rounded: 75.9 counts as 75 seconds, 1:15. Minutes do not roll
    // over into hours, so 3725 is 62 minutes and 5 seconds, and a negative length reads as zero.
    EXPECT_EQ(durationBadge(75.9), u"1:15"_s);
    EXPECT_EQ(durationBadge(3725), u"62:05"_s);
    EXPECT_EQ(durationBadge(-3), u"0:00"_s);
}

} // namespace
} // namespace hv::chatui
