#include "Features/Chat/ChatStoreRecords.h"
#include "Networking/Rest/APIFailure.h"
#include "Networking/Signaling/SignalingErrors.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace hv {
namespace {

using namespace Qt::StringLiterals;

PlannedAttachment plannedAttachment(bool acknowledged)
{
    return {QUuid::createUuid(), QUuid::createUuid(), u"image"_s, AssetID(QUuid::createUuid()), {}, acknowledged};
}

TEST(ChatSendPlanTest, PendingOperationIDsListWhatARetryStillSendsInOrder)
{
    SendPlan plan;
    plan.id = QUuid::createUuid();
    plan.attachments = {plannedAttachment(true), plannedAttachment(false), plannedAttachment(false)};
    plan.text = PlannedText{QUuid::createUuid(), u"hi"_s, false};

    EXPECT_EQ(plan.pendingOperationIDs(),
              (QList<QUuid>{plan.attachments[1].operationID, plan.attachments[2].operationID, plan.text->operationID}));
    EXPECT_TRUE(plan.contains(plan.attachments[0].operationID)) << "an acknowledged item is still the plan's";
    EXPECT_TRUE(plan.contains(plan.text->operationID));
    EXPECT_FALSE(plan.contains(QUuid::createUuid()));

    SendPlan done;
    done.attachments = {plannedAttachment(true), plannedAttachment(true)};
    EXPECT_TRUE(done.pendingOperationIDs().isEmpty());

    plan.text->acknowledged = true;
    plan.attachments[1].acknowledged = plan.attachments[2].acknowledged = true;
    EXPECT_TRUE(plan.pendingOperationIDs().isEmpty());
}

TEST(ChatSendPlanTest, RowsAndTrayItemsCompareEveryField)
{
    const QUuid id = QUuid::createUuid();
    const PendingChatSend sending{id, u"text"_s, u"hi"_s, std::nullopt, PendingChatSend::Sending{}};
    EXPECT_EQ(sending, (PendingChatSend{id, u"text"_s, u"hi"_s, std::nullopt, PendingChatSend::Sending{}}));
    EXPECT_FALSE(sending.isFailed());

    const PendingChatSend timedOut{id,
                                   u"text"_s,
                                   u"hi"_s,
                                   std::nullopt,
                                   PendingChatSend::Failed{ChatStoreError::timeout()}};
    const PendingChatSend refused{id,
                                  u"text"_s,
                                  u"hi"_s,
                                  std::nullopt,
                                  PendingChatSend::Failed{ChatStoreError::server(u"no"_s)}};
    EXPECT_TRUE(timedOut.isFailed());
    EXPECT_NE(timedOut, refused);
    EXPECT_NE(timedOut, sending);

    const StagedAttachment first{id, u"image"_s, std::nullopt, StagedAttachment::Ready{AssetID(QUuid::createUuid())}};
    StagedAttachment second = first;
    EXPECT_EQ(first, second);
    EXPECT_TRUE(first.isReady());
    second.phase = StagedAttachment::Ready{AssetID(QUuid::createUuid())};
    EXPECT_NE(first, second);
    second.phase = StagedAttachment::Uploading{};
    EXPECT_FALSE(second.isReady());
}

struct MessageCase
{
    const char *name;
    ChatStoreError error;
    QString message;
};

TEST(ChatStoreErrorTest, EveryCaseHasItsSentence)
{
    const MessageCase cases[] = {
        {"server text as is", ChatStoreError::server(u"Party is full"_s), u"Party is full"_s},
        {"transport text kept for the log",
         ChatStoreError::transport(u"Host unreachable"_s),
         u"Can't reach the server. Check your connection."_s},
        {"a reply past its bound is not a lost connection",
         ChatStoreError::tooLarge(u"the reply is larger than 16 MiB, the most this request accepts"_s),
         u"The server's answer was too large to load."_s},
        {"status shows the number, not the code",
         ChatStoreError::status(503, u"overloaded"_s),
         u"Server error (503)"_s},
        {"validation", ChatStoreError::validation(u"Too long"_s), u"Too long"_s},
        {"stale snapshot", ChatStoreError::staleSnapshot(9, 7), u"Chat is catching up\u2026"_s},
        {"other", ChatStoreError::other(u"Disk full"_s), u"Disk full"_s},
        {"no token", ChatStoreError::authenticationRequired(), u"Sign in again to load chat"_s},
        {"reconnecting", ChatStoreError::reconnecting(), u"Reconnecting\u2026"_s},
        {"timeout", ChatStoreError::timeout(), u"Server didn't answer in time"_s},
        {"decoding", ChatStoreError::decoding(), u"The server's answer couldn't be read. Try again in a moment."_s},
        {"unexpected",
         ChatStoreError::unexpectedResponse(),
         u"The server's answer couldn't be read. Try again in a moment."_s},
        {"cancelled", ChatStoreError::cancelled(), u"Cancelled"_s},
    };
    for (const MessageCase &c : cases) {
        EXPECT_EQ(c.error.message(), c.message) << c.name;
        EXPECT_STREQ(c.error.what(), c.message.toUtf8().constData()) << c.name;
    }
    EXPECT_NE(ChatStoreError::staleSnapshot(9, 7), ChatStoreError::staleSnapshot(9, 8));
    EXPECT_NE(ChatStoreError::status(500), ChatStoreError::status(500, u"x"_s));
    EXPECT_NE(ChatStoreError::decoding(), ChatStoreError::unexpectedResponse());
}

struct MappingCase
{
    const char *name;
    std::exception_ptr source;
    ChatStoreError expected;
};

TEST(ChatStoreErrorTest, ClientFailuresMapToTheStoresCases)
{
    const MappingCase cases[] = {
        {"itself", std::make_exception_ptr(ChatStoreError::validation(u"v"_s)), ChatStoreError::validation(u"v"_s)},
        {"signaling server",
         std::make_exception_ptr(SignalingFailure::server(u"not a member"_s)),
         ChatStoreError::server(u"not a member"_s)},
        {"signaling not connected",
         std::make_exception_ptr(SignalingFailure::notConnected()),
         ChatStoreError::reconnecting()},
        {"signaling timeout", std::make_exception_ptr(SignalingFailure::timeout()), ChatStoreError::timeout()},
        {"signaling bad reply",
         std::make_exception_ptr(SignalingFailure::badReply()),
         ChatStoreError::unexpectedResponse()},
        {"rest transport",
         std::make_exception_ptr(APIFailure::transport(u"reset"_s)),
         ChatStoreError::transport(u"reset"_s)},
        {"rest reply too large",
         std::make_exception_ptr(APIFailure::replyTooLarge(u"larger than 16 MiB"_s)),
         ChatStoreError::tooLarge(u"larger than 16 MiB"_s)},
        {"rest status with code",
         std::make_exception_ptr(APIFailure::status(409, u"conflict"_s)),
         ChatStoreError::status(409, u"conflict"_s)},
        {"rest decoding drops its text",
         std::make_exception_ptr(APIFailure::decoding(u"missing key"_s)),
         ChatStoreError::decoding()},
        {"anything else",
         std::make_exception_ptr(std::runtime_error("disk full")),
         ChatStoreError::other(u"Something went wrong. Try again."_s)},
    };
    for (const MappingCase &c : cases) {
        EXPECT_EQ(ChatStoreError::from(c.source), c.expected) << c.name;
    }
}

TEST(ChatStoreErrorTest, TheLogKeepsTheTechnicalTextTheUserNeverReads)
{
    const struct
    {
        const char *name;
        std::exception_ptr source;
        QString technical;
    } cases[] = {
        {"an oversized history",
         std::make_exception_ptr(
             APIFailure::replyTooLarge(u"the reply is larger than 16 MiB, the most this request accepts"_s)),
         u"the reply is larger than 16 MiB, the most this request accepts"_s},
        {"a status with its code",
         std::make_exception_ptr(APIFailure::status(409, u"conflict"_s)),
         u"HTTP 409 (conflict)"_s},
        {"a library's own text", std::make_exception_ptr(std::runtime_error("disk full")), u"disk full"_s},
    };
    for (const auto &c : cases) {
        const ChatStoreError error = ChatStoreError::from(c.source);
        EXPECT_EQ(error.technicalText(), c.technical) << c.name;
        EXPECT_FALSE(error.message().contains(c.technical)) << c.name;
    }
}

} // namespace
} // namespace hv
