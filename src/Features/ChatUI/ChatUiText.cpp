/*
 * Works out the sizes, spoken labels and short texts the chat shows for messages, pending sends,
 * attachments and videos. The functions keep no state and depend only on their arguments; the
 * toast label builds on the toast preview, and a message's bubble size on the size rule for plain
 * dimensions.
 */
#include "Features/ChatUI/ChatUiText.h"

#include <algorithm>
#include <cmath>

namespace hv::chatui {

using namespace Qt::StringLiterals;

QSizeF attachmentBubbleSize(std::optional<qint64> width, std::optional<qint64> height)
{
    if (!width || !height || *width < 1 || *height < 1) {
        return {200, 140};
    }
    const double aspect = double(*width) / double(*height);
    // The limit is 220 / 160, so both branches meet at 220 by 160. A 1920 by 1080 picture becomes
    // 220 by 123.75, and a 1080 by 1920 one 90 by 160. The floor of 80 gives up the aspect for
    // extreme shapes: 4000 by 1000 would be 55 high and gets 80.
    if (aspect > 1.375) {
        return {220, std::max(80.0, 220 / aspect)};
    }
    return {std::max(80.0, aspect * 160), 160};
}

QSizeF attachmentBubbleSize(const ChatMessageDTO &message)
{
    if (!message.attachment) {
        return attachmentBubbleSize(std::nullopt, std::nullopt);
    }
    return attachmentBubbleSize(message.attachment->width, message.attachment->height);
}

bool isVideoKind(const QString &kind)
{
    return kind == u"video"_s;
}

QString messageAccessibilityLabel(const ChatMessageDTO &message)
{
    if (!message.attachment) {
        return message.senderDisplayName + u": "_s + message.body;
    }
    QString label =
        message.senderDisplayName + (isVideoKind(message.attachment->kind) ? u" sent a video"_s : u" sent a photo"_s);
    if (!message.body.isEmpty()) {
        label += u": "_s + message.body;
    }
    return label;
}

QString toastPreview(const ChatMessageDTO &message)
{
    if (!message.body.isEmpty() || !message.attachment) {
        return message.body;
    }
    return isVideoKind(message.attachment->kind) ? u"Video"_s : u"Photo"_s;
}

QString toastAccessibilityLabel(const ChatMessageDTO &message)
{
    return message.senderDisplayName + u": "_s + toastPreview(message);
}

QString pendingAccessibilityLabel(const PendingChatSend &pending)
{
    return (pending.isFailed() ? u"Not sent: "_s : u"Sending: "_s) + pending.body;
}

QString stagedAccessibilityLabel(const StagedAttachment &item, int position)
{
    QString phase;
    if (const auto *failed = std::get_if<StagedAttachment::Failed>(&item.phase)) {
        phase = u"failed: "_s + failed->message + u". Tap to retry"_s;
    } else if (item.isReady()) {
        phase = u"ready"_s;
    } else {
        phase = u"uploading"_s;
    }
    // The phase goes in last, so a percent sign in a failure message is not taken for a
    // placeholder.
    return u"Attachment %1 %2"_s.arg(position + 1).arg(phase);
}

QString recentAccessibilityLabel(const QString &kind, int position)
{
    return u"Recent %1 %2"_s.arg(kind).arg(position + 1);
}

QString durationBadge(double seconds)
{
    // Infinite and NaN durations are caught before the integer cast, which is undefined for them,
    // and show as 0:00, as negative ones do. Minutes do not roll into hours: 65.9 gives 1:05 and
    // 3725 gives 62:05.
    const qint64 whole = std::isfinite(seconds) ? std::max<qint64>(0, qint64(std::trunc(seconds))) : 0;
    return u"%1:%2"_s.arg(whole / 60).arg(whole % 60, 2, 10, QChar(u'0'));
}

} // namespace hv::chatui
