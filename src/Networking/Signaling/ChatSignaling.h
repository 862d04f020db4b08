#pragma once

#include "Async/AsyncChannel.h"
#include "CoreModels/ChatRecords.h"
#include "CoreModels/Identifier.h"
#include "CoreModels/Instant.h"
#include "CoreModels/JSONCoding.h"

#include <QCoroTask>

#include <QString>
#include <QUuid>

#include <optional>
#include <stop_token>
#include <variant>

namespace hv {

//! The payload of "chat_message".
struct ChatMessagePayload
{
    ChatMessageDTO message;

    bool operator==(const ChatMessagePayload &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("message", &ChatMessagePayload::message));
    }
};

//! The payload of "chat_cleared": the party's chat was emptied at this revision.
struct ChatClearedPayload
{
    PartyID partyId;
    std::optional<UserID> clearedByUserId;
    Instant clearedAt;
    quint64 revision = 0;

    bool operator==(const ChatClearedPayload &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("party_id", &ChatClearedPayload::partyId),
                      field("cleared_by_user_id", &ChatClearedPayload::clearedByUserId),
                      field("cleared_at", &ChatClearedPayload::clearedAt),
                      field("revision", &ChatClearedPayload::revision));
    }
};

//! One element of the chat feed. Signals of every party arrive; the consumer keeps its own party's.
struct ChatSignal
{
    //! The consumer may have missed signals and must reload the history.
    struct ResyncRequired
    {
        bool operator==(const ResyncRequired &) const = default;
    };
    enum class Kind { Message, Cleared, ResyncRequired };
    using Value = std::variant<ChatMessageDTO, ChatClearedPayload, ResyncRequired>;

    Value value;

    Kind kind() const { return static_cast<Kind>(value.index()); }
    bool operator==(const ChatSignal &) const = default;
    static ChatSignal resyncRequired() { return {ResyncRequired{}}; }
};

//! How a party's chat store sends, clears and follows the live chat.
class ChatSignaling
{
public:
    virtual ~ChatSignaling() = default;

    //! Sends a message of `kind` ("text", or the attachment's kind with `assetID`). The reply must be that very
    //! message: same party, kind and text (compared as Unicode text), and the attachment asked for, or none.
    //! `operationID` identifies the message across retries.
    virtual QCoro::Task<ChatMessageDTO> sendChat(PartyID party,
                                                 QUuid operationID,
                                                 QString body,
                                                 QString kind,
                                                 std::optional<AssetID> assetID,
                                                 std::stop_token token = {}) = 0;
    virtual QCoro::Task<ChatClearedPayload> clearChat(PartyID party, QUuid operationID, std::stop_token token = {}) = 0;
    //! A new chat feed (newest 64). The first consumer after a quiet spell first receives what arrived meanwhile.
    virtual AsyncChannel<ChatSignal> chatSignals() = 0;

    //! A text message.
    QCoro::Task<ChatMessageDTO> sendChat(PartyID party, QUuid operationID, QString body, std::stop_token token = {})
    {
        return sendChat(std::move(party), operationID, std::move(body), QStringLiteral("text"), std::nullopt, token);
    }
};

} // namespace hv

// Compiled once, in Networking/Signaling/PayloadCodings.cpp (see JSONCoding.h).
HV_JSON_EXTERN_RECORD(hv::ChatMessagePayload);
HV_JSON_EXTERN_RECORD(hv::ChatClearedPayload);
