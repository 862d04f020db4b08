#pragma once

#include "CoreModels/Identifier.h"
#include "Features/Chat/ChatStoreError.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

namespace hv {

//! One attachment message of a send plan.
struct PlannedAttachment
{
    QUuid stageID; //!< the staged item it came from
    QUuid operationID; //!< sent unchanged on every retry; also the id of its pending row
    QString kind; //!< "image" or "video"
    AssetID assetID;
    QString body; //!< the caption: the plan's text when the send has exactly one item, else ""
    bool acknowledged = false;
};

//! The text message of a send plan.
struct PlannedText
{
    QUuid operationID;
    QString body;
    bool acknowledged = false;
};

//! One composed send: its attachments go out first, then its text. No equality: plans are told apart by `id`.
struct SendPlan
{
    QUuid id;
    QString composerSnapshot; //!< the draft as it was when the plan was made
    QString normalizedBody; //!< the accepted text; "" when the send has only attachments
    QList<PlannedAttachment> attachments;
    std::optional<PlannedText> text; //!< absent when there is no text or it rides on a single attachment

    //! What a retry still has to send, in sending order: unacknowledged attachments, then the text.
    QList<QUuid> pendingOperationIDs() const;
    //! Whether the plan made this operation id, acknowledged or not.
    bool contains(const QUuid &operationID) const;
};

//! One outgoing message as the views show it, until the server acknowledges it.
struct PendingChatSend
{
    struct Sending
    {
        bool operator==(const Sending &) const = default;
    };
    struct Failed
    {
        ChatStoreError error;
        bool operator==(const Failed &) const = default;
    };
    using State = std::variant<Sending, Failed>;

    QUuid id; //!< the planned item's operation id
    QString kind;
    QString body;
    std::optional<QByteArray> previewImageData; //!< an attachment's tray preview; absent for text
    State state = Sending{};

    bool isFailed() const { return std::holds_alternative<Failed>(state); }
    bool operator==(const PendingChatSend &) const = default;
};

//! One item in the composer tray.
struct StagedAttachment
{
    struct Ready
    {
        AssetID assetID;
        bool operator==(const Ready &) const = default;
    };
    struct Failed
    {
        QString message; //!< the user text of the failure
        bool operator==(const Failed &) const = default;
    };
    struct Uploading
    {
        bool operator==(const Uploading &) const = default;
    };
    using Phase = std::variant<Ready, Failed, Uploading>;

    QUuid id;
    QString kind; //!< "image" or "video"
    std::optional<QByteArray> preview; //!< at most 1 MiB of image bytes, for the tray and the blurhash
    Phase phase = Uploading{};

    bool isReady() const { return std::holds_alternative<Ready>(phase); }
    bool operator==(const StagedAttachment &) const = default;
};

//! The local side of a staged item; the store owns `filePath` until it forgets the item.
struct StagedPayload
{
    QUuid declarationID; //!< made once per item; every declaration of it carries this id
    QString filePath;
    qint64 byteCount = 0;
    QString mime;
    std::optional<qint64> width;
    std::optional<qint64> height;
};

//! A tray slot and byte budget held while a picked item is being imported.
struct MediaReservation
{
    QString kind;
    qint64 byteCount = 0;
};

//! What an import hands to the store. From the moment it is handed over the file is the store's, which deletes
//! it when it refuses the selection.
struct ChatMediaSelection
{
    QString filePath;
    std::optional<qint64> byteCount; //!< absent makes the store measure the file
    QString kind;
    QString mime;
    std::optional<qint64> width;
    std::optional<qint64> height;
    std::optional<QByteArray> preview; //!< a small encoded image of the item
};

//! A rendered attachment or placeholder carried out of the task that decoded it. QImage is implicitly shared and
//! safe to hand between threads once no thread writes to it.
struct SendableChatImage
{
    QImage value;
};

} // namespace hv
