#pragma once

#include "CoreModels/ChatRecords.h"
#include "Features/Chat/ChatStoreRecords.h"

#include <QSizeF>
#include <QString>

#include <optional>

namespace hv::chatui {

//! The tile of an attachment in points, from its pixel size: 200 × 140 without a usable size; wider than
//! 1.375 is 220 wide (at least 80 high); anything narrower is 160 high (at least 80 wide).
QSizeF attachmentBubbleSize(std::optional<qint64> width, std::optional<qint64> height);
QSizeF attachmentBubbleSize(const ChatMessageDTO &message);

//! Only exactly "video" is a video; every other kind is shown as a photo.
bool isVideoKind(const QString &kind);

//! What a screen reader reads for a message row: "Ann sent a photo: hi", "Ann sent a video", "Ann: hi".
QString messageAccessibilityLabel(const ChatMessageDTO &message);
//! The toast's text: the body, else "Video" or "Photo" for an attachment, else the empty body.
QString toastPreview(const ChatMessageDTO &message);
//! The toast's spoken label: the sender, ": " and the preview.
QString toastAccessibilityLabel(const ChatMessageDTO &message);
//! "Sending: <body>" or "Not sent: <body>".
QString pendingAccessibilityLabel(const PendingChatSend &pending);
//! "Attachment 2 uploading", "Attachment 1 failed: <message>. Tap to retry"; `position` counts from 0.
QString stagedAccessibilityLabel(const StagedAttachment &item, int position);
//! "Recent video 3"; `position` counts from 0.
QString recentAccessibilityLabel(const QString &kind, int position);
//! A video's length on its badge: whole minutes and seconds, "1:15" for 75.9 seconds, "62:05" for 3725.
QString durationBadge(double seconds);

} // namespace hv::chatui
