#pragma once

#include "CoreModels/Identifier.h"
#include "CoreModels/Instant.h"
#include "CoreModels/JSONCoding.h"

#include <QList>
#include <QString>

#include <optional>

namespace hv {

//! The photo or video that a chat message carries.
struct ChatAttachmentDTO
{
    AssetID assetID;
    QString kind; //!< "image" or "video"
    QString mime;
    std::optional<qint64> bytes;
    std::optional<QString> blurhash;
    std::optional<qint64> width;
    std::optional<qint64> height;
    QString downloadURL;
    QString downloadToken; //!< per-asset bearer credential for fetching downloadURL

    bool operator==(const ChatAttachmentDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("kind", &ChatAttachmentDTO::kind),
                      field("mime", &ChatAttachmentDTO::mime),
                      field("bytes", &ChatAttachmentDTO::bytes),
                      field("blurhash", &ChatAttachmentDTO::blurhash),
                      field("width", &ChatAttachmentDTO::width),
                      field("height", &ChatAttachmentDTO::height),
                      field("asset_id", &ChatAttachmentDTO::assetID),
                      field("download_url", &ChatAttachmentDTO::downloadURL),
                      field("download_token", &ChatAttachmentDTO::downloadToken));
    }
};

//! One chat message, from the history or from a live chat event.
struct ChatMessageDTO
{
    MessageID id;
    PartyID partyID;
    SessionID sessionID;
    UserID senderUserID;
    QString senderDisplayName;
    QString kind; //!< "text", "image" or "video"
    QString body; //!< may be empty on an image or video message
    std::optional<ChatAttachmentDTO> attachment;
    quint64 revision = 0;
    Instant createdAt;

    bool operator==(const ChatMessageDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("id", &ChatMessageDTO::id),
                      field("kind", &ChatMessageDTO::kind),
                      field("body", &ChatMessageDTO::body),
                      field("attachment", &ChatMessageDTO::attachment),
                      field("revision", &ChatMessageDTO::revision),
                      field("party_id", &ChatMessageDTO::partyID),
                      field("session_id", &ChatMessageDTO::sessionID),
                      field("sender_user_id", &ChatMessageDTO::senderUserID),
                      field("sender_display_name", &ChatMessageDTO::senderDisplayName),
                      field("created_at", &ChatMessageDTO::createdAt));
    }
};

//! A snapshot of one party's chat with the revision at which it was taken.
struct ChatHistoryDTO
{
    QList<ChatMessageDTO> messages;
    quint64 revision = 0;

    bool operator==(const ChatHistoryDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("messages", &ChatHistoryDTO::messages), field("revision", &ChatHistoryDTO::revision));
    }
};

} // namespace hv

// Compiled once, in CoreModels/RecordCodings.cpp (see JSONCoding.h).
HV_JSON_EXTERN_RECORD(hv::ChatAttachmentDTO);
HV_JSON_EXTERN_RECORD(hv::ChatMessageDTO);
HV_JSON_EXTERN_RECORD(hv::ChatHistoryDTO);
