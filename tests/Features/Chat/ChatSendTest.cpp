#include "Async/Detach.h"
#include "Async/TaskHandle.h"
#include "Async/VirtualClock.h"
#include "Features/Chat/ChatStore.h"
#include "Features/Chat/FakeChatPorts.h"
#include "Networking/Signaling/SignalingErrors.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using namespace Qt::StringLiterals;
using test::FakeChatAPI;
using test::FakeChatSignaling;

QCoro::Task<void> recordClearResult(QCoro::Task<bool> clear, std::shared_ptr<std::optional<bool>> result)
{
    *result = co_await std::move(clear);
}

QCoro::Task<void> recordSendResult(QCoro::Task<bool> send, std::shared_ptr<std::optional<bool>> result)
{
    *result = co_await std::move(send);
}

class ChatSendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store = std::make_unique<ChatStore>(
            party,
            viewer,
            api,
            signaling,
            [] {
                return std::optional(u"access"_s);
            },
            false,
            ChatResyncPolicy{},
            clock,
            [](const UserID &) {
                return std::optional<QString>();
            },
            QString());
        running.start([this](std::stop_token stop) {
            return store->run(stop);
        });
        settle();
        api.loads.back()->resolve(ChatHistoryDTO{{}, 0});
        settle();
    }

    void settle()
    {
        for (int turn = 0; turn < 8; ++turn) {
            test::spin();
        }
    }

    //! Starts sending `text`; the result arrives once the send has finished waiting.
    std::shared_ptr<std::optional<bool>> send(const QString &text)
    {
        auto result = std::make_shared<std::optional<bool>>();
        detach(recordSendResult(store->send(text), result));
        settle();
        return result;
    }

    //! Answers the request `index` as the server does, with the stored message at `revision`.
    void answer(std::size_t index, quint64 revision)
    {
        const FakeChatSignaling::Sent &request = signaling.sent.at(index);
        ChatMessageDTO stored;
        stored.id = MessageID(QUuid::createUuid());
        stored.partyID = party;
        stored.senderUserID = viewer;
        stored.kind = request.kind;
        stored.body = request.body;
        stored.revision = revision;
        request.reply->resolve(stored);
        settle();
    }

    void fail(std::size_t index, std::exception_ptr error)
    {
        signaling.sent.at(index).reply->fail(error);
        settle();
    }

    QStringList rowTexts() const
    {
        QStringList texts;
        for (const PendingChatSend &row : store->pendingSends()) {
            const auto *failed = std::get_if<PendingChatSend::Failed>(&row.state);
            texts.append(row.body + u" "_s + (failed ? failed->error.message() : u"sending"_s));
        }
        return texts;
    }

    VirtualClock clock;
    FakeChatAPI api;
    FakeChatSignaling signaling;
    const PartyID party{QUuid::createUuid()};
    const UserID viewer{QUuid::createUuid()};
    std::unique_ptr<ChatStore> store;
    TaskHandle running;
};

TEST_F(ChatSendTest, ATrimmedTextGoesOutAsOneMessageAndLeavesTheComposer)
{
    store->setDraft(u"  hello \n"_s);
    EXPECT_TRUE(store->canSend(store->draft()));
    auto result = std::make_shared<std::optional<bool>>();
    detach(recordSendResult(store->sendDraft(), result));
    settle();
    EXPECT_EQ(store->draft(), QString());
    ASSERT_EQ(signaling.sent.size(), 1u);
    EXPECT_EQ(signaling.sent[0].body, u"hello"_s);
    EXPECT_EQ(signaling.sent[0].kind, u"text"_s);
    EXPECT_FALSE(signaling.sent[0].assetID);
    ASSERT_EQ(store->pendingSends().size(), 1);
    EXPECT_EQ(store->pendingSends()[0].id, signaling.sent[0].operationID) << "the row is the operation";
    EXPECT_TRUE(store->isSending());

    answer(0, 1);
    EXPECT_EQ(*result, true);
    EXPECT_TRUE(store->pendingSends().isEmpty());
    ASSERT_EQ(store->messages().size(), 1);
    EXPECT_EQ(store->messages()[0].body, u"hello"_s);
    EXPECT_EQ(store->unread(), 0);
    EXPECT_FALSE(store->isSending());
}

TEST_F(ChatSendTest, RefusedTextSaysWhyAndKeepsTheDraft)
{
    const struct
    {
        const char *name;
        QString text;
        QString message;
    } cases[] = {
        {"only whitespace", u" \n "_s, u"Enter a message first"_s},
        {"a null character", u"a"_s + QChar(u'\0') + u"b"_s, u"Messages cannot contain U+0000"_s},
        {"1,001 characters", u"x"_s.repeated(1001), u"Messages can contain at most 1,000 Unicode characters"_s},
    };
    for (const auto &c : cases) {
        store->setDraft(c.text);
        EXPECT_FALSE(store->canSend(c.text)) << c.name;
        auto result = send(c.text);
        EXPECT_EQ(*result, false) << c.name;
        EXPECT_EQ(store->sendErrorMessage(), c.message) << c.name;
        EXPECT_EQ(store->draft(), c.text) << c.name;
    }
    EXPECT_TRUE(signaling.sent.empty());
    EXPECT_TRUE(store->pendingSends().isEmpty());
    store->dismissSendError();
    EXPECT_FALSE(store->sendError());
    EXPECT_TRUE(store->canSend(u"x"_s.repeated(1000)));
}

TEST_F(ChatSendTest, PlansLeaveOneMessageAtATimeAndAFailureMovesOnToTheNext)
{
    auto first = send(u"one"_s);
    auto second = send(u"two"_s);
    auto third = send(u"three"_s);
    ASSERT_EQ(signaling.sent.size(), 1u) << "one request at a time";
    EXPECT_EQ(rowTexts(), (QStringList{u"one sending"_s, u"two sending"_s, u"three sending"_s}));

    answer(0, 1);
    ASSERT_EQ(signaling.sent.size(), 2u);
    EXPECT_EQ(signaling.sent[1].body, u"two"_s);
    fail(1, std::make_exception_ptr(SignalingFailure::notConnected()));
    EXPECT_EQ(rowTexts(), (QStringList{u"two Reconnecting\u2026"_s, u"three sending"_s}));
    EXPECT_FALSE(store->sendError()) << "a delivery failure shows in its row only";
    ASSERT_EQ(signaling.sent.size(), 3u) << "the worker went on";
    answer(2, 2);
    EXPECT_EQ(*first, true);
    EXPECT_EQ(*second, false) << "failed; told once the worker it waited for has finished";
    EXPECT_EQ(*third, true);
    EXPECT_FALSE(store->isSending());

    // A retry sends what was not acknowledged, under the same operation id.
    const QUuid failedID = store->pendingSends()[0].id;
    store->retryFailedSend(failedID);
    settle();
    EXPECT_EQ(rowTexts(), (QStringList{u"two sending"_s}));
    ASSERT_EQ(signaling.sent.size(), 4u);
    EXPECT_EQ(signaling.sent[3].operationID, failedID);
    answer(3, 3);
    EXPECT_TRUE(store->pendingSends().isEmpty());
    QStringList bodies;
    for (const ChatMessageDTO &message : store->messages()) {
        bodies.append(message.body);
    }
    EXPECT_EQ(bodies, (QStringList{u"one"_s, u"three"_s, u"two"_s}));
}

TEST_F(ChatSendTest, ACancelledRequestStopsTheWorkerUntilTheNextSendWakesIt)
{
    auto first = send(u"one"_s);
    auto second = send(u"two"_s);
    fail(0, std::make_exception_ptr(CancelledError())); // the signaling client stopped
    EXPECT_EQ(*first, false);
    EXPECT_EQ(rowTexts().first(), u"one Cancelled"_s);
    // The waiting send of the queued plan started a new worker once the old one had finished.
    ASSERT_EQ(signaling.sent.size(), 2u);
    answer(1, 1);
    EXPECT_EQ(*second, true);

    store->discardPendingSend(store->pendingSends()[0].id);
    EXPECT_TRUE(store->pendingSends().isEmpty());
    store->retryFailedSend(signaling.sent[0].operationID);
    settle();
    EXPECT_EQ(signaling.sent.size(), 2u) << "a discarded plan is gone";
}

TEST_F(ChatSendTest, TheEndOfALifecycleFailsUnsentWorkAndDropsALateReply)
{
    auto first = send(u"one"_s);
    auto second = send(u"two"_s);
    store->stop();
    EXPECT_EQ(rowTexts(), (QStringList{u"one Cancelled"_s, u"two Cancelled"_s}));
    EXPECT_EQ(store->sendErrorMessage(), u"Cancelled"_s);
    EXPECT_FALSE(store->isSending());
    settle();
    EXPECT_EQ(*first, false);
    EXPECT_EQ(*second, false);
    EXPECT_TRUE(store->messages().isEmpty());

    // In the next lifecycle both failed plans can be retried in one go each.
    running.start([this](std::stop_token stop) {
        return store->run(stop);
    });
    settle();
    api.loads.back()->resolve(ChatHistoryDTO{{}, 0});
    settle();
    store->retryFailedSend(store->pendingSends()[1].id);
    settle();
    ASSERT_EQ(signaling.sent.size(), 2u);
    EXPECT_EQ(signaling.sent[1].body, u"two"_s);
    EXPECT_EQ(rowTexts(), (QStringList{u"one Cancelled"_s, u"two sending"_s}));
}

TEST_F(ChatSendTest, AClearDropsEverySendAndItsRows)
{
    auto first = send(u"one"_s);
    auto second = send(u"two"_s);
    signaling.push({ChatClearedPayload{party, UserID(QUuid::createUuid()), Instant(), 5}});
    settle();
    EXPECT_TRUE(store->pendingSends().isEmpty());
    EXPECT_FALSE(store->isSending());
    EXPECT_EQ(*first, true) << "a cleared plan is no longer unsent";
    EXPECT_EQ(*second, true);
    answer(0, 6); // the late reply is dropped with the worker
    EXPECT_TRUE(store->messages().isEmpty());
}

TEST_F(ChatSendTest, AReplyThatSkipsARevisionAsksForTheHistory)
{
    send(u"one"_s);
    const std::size_t loads = api.loads.size();
    answer(0, 3);
    EXPECT_EQ(api.loads.size(), loads + 1);
}

TEST_F(ChatSendTest, AClearRequestKeepsItsOperationIDUntilConfirmed)
{
    auto sending = send(u"one"_s);
    auto refused = std::make_shared<std::optional<bool>>();
    detach(recordClearResult(store->clearChat(), refused));
    settle();
    EXPECT_EQ(*refused, false) << "not while a send is on its way";
    EXPECT_TRUE(signaling.clears.empty());
    answer(0, 1);

    std::stop_source cancelled;
    auto first = std::make_shared<std::optional<bool>>();
    detach(recordClearResult(store->clearChat(cancelled.get_token()), first));
    settle();
    EXPECT_TRUE(store->isClearing());
    EXPECT_FALSE(store->canSend(u"hi"_s)) << "no sending while clearing";
    cancelled.request_stop();
    settle();
    EXPECT_EQ(*first, false);
    EXPECT_EQ(store->clearErrorMessage(), u"Cancelled"_s);
    EXPECT_FALSE(store->isClearing());

    auto second = std::make_shared<std::optional<bool>>();
    detach(recordClearResult(store->clearChat(), second));
    settle();
    ASSERT_EQ(signaling.clears.size(), 2u);
    EXPECT_EQ(signaling.clears[1].operationID, signaling.clears[0].operationID) << "the same clear, asked again";
    EXPECT_FALSE(store->clearError());
    signaling.clears[1].reply->fail(std::make_exception_ptr(SignalingFailure::timeout()));
    settle();
    EXPECT_EQ(store->clearErrorMessage(), u"Server didn't answer in time"_s);

    auto third = std::make_shared<std::optional<bool>>();
    detach(recordClearResult(store->clearChat(), third));
    settle();
    ASSERT_EQ(signaling.clears.size(), 3u);
    EXPECT_EQ(signaling.clears[2].operationID, signaling.clears[0].operationID);
    signaling.clears[2].reply->resolve(ChatClearedPayload{party, viewer, Instant(), 2});
    settle();
    EXPECT_EQ(*third, true);
    EXPECT_TRUE(store->messages().isEmpty());
    EXPECT_EQ(store->clearedNotice(), u"You cleared the chat"_s);
    EXPECT_FALSE(store->isClearing());

    // The same clear arriving live afterwards changes nothing; the next request is a new one.
    signaling.push({ChatClearedPayload{party, viewer, Instant(), 2}});
    settle();
    auto fourth = std::make_shared<std::optional<bool>>();
    detach(recordClearResult(store->clearChat(), fourth));
    settle();
    ASSERT_EQ(signaling.clears.size(), 4u);
    EXPECT_NE(signaling.clears[3].operationID, signaling.clears[0].operationID);
}

} // namespace
} // namespace hv
