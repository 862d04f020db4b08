#include "Async/TaskHandle.h"
#include "Async/VirtualClock.h"
#include "Features/Chat/ChatStore.h"
#include "Features/Chat/FakeChatPorts.h"
#include "support/Settle.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThreadPool>

#include <condition_variable>
#include <mutex>

namespace hv {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::FakeChatAPI;
using test::FakeChatSignaling;

//! Holds the application's pool to one thread and keeps that thread busy until opened, so that the work a test
//! hands to the pool waits, in order, until the test lets it run.
class HeldPool
{
public:
    HeldPool()
        : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        QThreadPool::globalInstance()->start([this] {
            std::unique_lock lock(m_mutex);
            m_opened.wait(lock, [this] {
                return m_open;
            });
        });
    }
    ~HeldPool()
    {
        open();
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(m_threads);
    }
    HeldPool(const HeldPool &) = delete;
    HeldPool &operator=(const HeldPool &) = delete;

    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_opened.notify_all();
    }

private:
    const int m_threads;
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

class ChatStoreTest : public ::testing::Test
{
protected:
    void make(bool liveTextOnly = false)
    {
        const ChatContext context{party,
                                  viewer,
                                  api,
                                  api,
                                  signaling,
                                  clock,
                                  [this] {
                                      bearerAsked.append(clock.now());
                                      return token;
                                  },
                                  liveTextOnly,
                                  u"assets.example.net"_s,
                                  [this](const UserID &user) -> std::optional<QString> {
                                      if (user == member) {
                                          return u"Ana"_s;
                                      }
                                      return std::nullopt;
                                  },
                                  ChatResyncPolicy{},
                                  QString()};
        store.reset();
        attachments = std::make_unique<ChatAttachments>(context);
        store = std::make_unique<ChatStore>(context, *attachments);
    }

    //! Starts a lifecycle and, unless told otherwise, answers its first history load with `revision`.
    void start(std::optional<quint64> revision = 0)
    {
        if (!store) {
            make();
        }
        running.start([this](std::stop_token stop) {
            return store->run(stop);
        });
        test::handleWaitingEvents();
        if (revision) {
            answer(*revision);
        }
    }

    void answer(quint64 revision, QList<ChatMessageDTO> messages = {})
    {
        ASSERT_FALSE(api.loads.empty());
        api.loads.back()->resolve(ChatHistoryDTO{std::move(messages), revision});
        test::handleWaitingEvents();
    }

    void push(ChatSignal signal)
    {
        signaling.push(std::move(signal));
        test::handleWaitingEvents();
    }

    ChatMessageDTO text(quint64 revision, std::optional<UserID> sender = std::nullopt)
    {
        ChatMessageDTO message;
        message.id = MessageID(QUuid::createUuid());
        message.partyID = party;
        message.senderUserID = sender.value_or(member);
        message.kind = u"text"_s;
        message.body = u"message %1"_s.arg(revision);
        message.revision = revision;
        return message;
    }

    //! `count` text messages from revision `first` on: a history long enough to be worked out on the pool.
    QList<ChatMessageDTO> longHistory(quint64 first, qsizetype count)
    {
        QList<ChatMessageDTO> messages;
        for (qsizetype i = 0; i < count; ++i) {
            messages.append(text(first + quint64(i)));
        }
        return messages;
    }

    //! Lets the pool's work come back, until the timeline has no load running.
    void awaitResync()
    {
        ASSERT_TRUE(test::runUntil(
            [this] {
                return !store->timeline().isResyncing();
            },
            30s));
    }

    ChatSignal cleared(quint64 revision, std::optional<UserID> by)
    {
        return {ChatClearedPayload{party, by, Instant(), revision}};
    }

    bool apply(const ChatMessageDTO &message) { return store->timeline().applySignal({message}); }

    QList<quint64> revisions() const
    {
        QList<quint64> listed;
        for (const ChatMessageDTO &message : store->timeline().messages()) {
            listed.append(message.revision);
        }
        return listed;
    }

    VirtualClock clock;
    FakeChatAPI api;
    FakeChatSignaling signaling;
    const PartyID party{QUuid::createUuid()};
    const UserID viewer{QUuid::createUuid()};
    const UserID member{QUuid::createUuid()};
    std::optional<QString> token = u"access"_s;
    QList<Clock::TimePoint> bearerAsked;
    std::unique_ptr<ChatAttachments> attachments; // outlives the store
    std::unique_ptr<ChatStore> store;
    TaskHandle running; // stopped before the store goes
};

TEST_F(ChatStoreTest, ANewStoreWaitsForItsFirstLoadAndStopsQuietlyWhenIdle)
{
    make();
    EXPECT_TRUE(store->timeline().isLoading());
    EXPECT_FALSE(store->timeline().loadError());
    EXPECT_TRUE(store->acceptsMediaWork());
    EXPECT_FALSE(store->timeline().activeLifecycleGeneration());
    EXPECT_TRUE(api.loads.empty()) << "nothing starts before run";

    store->stop();
    EXPECT_FALSE(store->acceptsMediaWork());
    EXPECT_FALSE(store->timeline().activeLifecycleGeneration());
}

TEST_F(ChatStoreTest, RevisionsReportGapsAndCloseThemInOrder)
{
    start(5);
    EXPECT_FALSE(store->timeline().isLoading());
    EXPECT_FALSE(apply(text(6))) << "6 follows 5";
    EXPECT_TRUE(apply(text(8))) << "7 is missing";
    EXPECT_FALSE(apply(text(7))) << "fills the gap";
    EXPECT_FALSE(apply(text(9))) << "the contiguous point moved to 8";
    EXPECT_FALSE(apply(text(9))) << "a revision already seen is not new";
    EXPECT_EQ(revisions(), (QList<quint64>{6, 7, 8, 9}));

    // Through the live stream a gap asks for the history again.
    const std::size_t loads = api.loads.size();
    push({text(12)});
    EXPECT_EQ(api.loads.size(), loads + 1);
}

TEST_F(ChatStoreTest, TooManyMissingRevisionsAskForTheHistoryAtOnce)
{
    start(0);
    // Revision 1 never comes: 2 … 257 are 256 pending revisions, still waited for.
    for (quint64 revision = 2; revision <= 257; ++revision) {
        store->timeline().applySignal({text(revision)});
    }
    test::handleWaitingEvents();
    EXPECT_EQ(api.loads.size(), 1u);
    store->timeline().applySignal({text(258)}); // the 257th
    test::handleWaitingEvents();
    EXPECT_EQ(api.loads.size(), 2u);
    // The pending set was dropped and the contiguous point stayed at 0.
    EXPECT_FALSE(apply(text(1)));
    EXPECT_TRUE(apply(text(300)));
}

TEST_F(ChatStoreTest, UnreadAndToastCountOthersMessagesOnceWhileThePanelIsClosed)
{
    start(0);
    const ChatMessageDTO first = text(1);
    push({first});
    push({first}); // the same message again, as a send's reply and then live
    EXPECT_EQ(store->timeline().messages().size(), 1);
    EXPECT_EQ(store->timeline().attention().unread(), 1);
    EXPECT_EQ(store->timeline().attention().toast(), first);

    push({text(2, viewer)}); // the viewer's own, perhaps from another device
    EXPECT_EQ(store->timeline().attention().unread(), 1);
    EXPECT_EQ(store->timeline().attention().toast(), first);

    QSignalSpy panelChanges(&store->timeline().attention(), &ChatAttention::panelOpenChanged);
    store->timeline().attention().setPanelOpen(true);
    EXPECT_EQ(store->timeline().attention().unread(), 0);
    EXPECT_FALSE(store->timeline().attention().toast());
    push({text(3)});
    EXPECT_EQ(store->timeline().attention().unread(), 0) << "read as it arrives";
    EXPECT_FALSE(store->timeline().attention().toast());
    store->timeline().attention().setPanelOpen(true);
    EXPECT_EQ(panelChanges.count(), 1) << "an equal value does not notify";
    EXPECT_EQ(store->timeline().messages().size(), 3);
}

TEST_F(ChatStoreTest, TheToastStaysSixSecondsAfterTheNewestAndTheNoticeFour)
{
    start(0);
    push({text(1)});
    clock.advance(4s);
    const ChatMessageDTO second = text(2);
    push({second});
    clock.advance(3s);
    test::handleWaitingEvents();
    EXPECT_EQ(store->timeline().attention().toast(), second) << "the newer toast restarted the time";
    clock.advance(3s);
    test::handleWaitingEvents();
    EXPECT_FALSE(store->timeline().attention().toast());
    EXPECT_EQ(store->timeline().attention().unread(), 2) << "the toast goes, the count stays";

    const struct
    {
        std::optional<UserID> by;
        QString notice;
    } clears[] = {
        {viewer, u"You cleared the chat"_s},
        {member, u"Ana cleared the chat"_s},
        {UserID(QUuid::createUuid()), u"Someone cleared the chat"_s},
        {std::nullopt, u"Someone cleared the chat"_s},
    };
    quint64 revision = 10;
    for (const auto &c : clears) {
        push(cleared(++revision, c.by));
        EXPECT_EQ(store->timeline().attention().clearedNotice(), c.notice);
        clock.advance(3999ms);
        test::handleWaitingEvents();
        EXPECT_EQ(store->timeline().attention().clearedNotice(), c.notice);
        clock.advance(1ms);
        test::handleWaitingEvents();
        EXPECT_FALSE(store->timeline().attention().clearedNotice());
    }
}

TEST_F(ChatStoreTest, TheListKeepsTheNewestTwoHundred)
{
    start(0);
    for (quint64 revision = 2; revision <= 202; ++revision) {
        store->timeline().applySignal({text(revision)});
    }
    ASSERT_EQ(store->timeline().messages().size(), 200);
    EXPECT_EQ(store->timeline().messages().front().revision, 3u) << "the 201st pushed out the oldest";
    EXPECT_EQ(store->timeline().messages().back().revision, 202u);
    const int unread = store->timeline().attention().unread();
    EXPECT_EQ(unread, 200) << "what left the list is no longer unread";

    // Older than every kept message: recorded, not shown, counted or toasted.
    const ChatMessageDTO old = text(1);
    EXPECT_FALSE(apply(old));
    EXPECT_EQ(store->timeline().messages().size(), 200);
    EXPECT_EQ(store->timeline().messages().front().revision, 3u);
    EXPECT_EQ(store->timeline().attention().unread(), unread);
    EXPECT_NE(store->timeline().attention().toast()->id, old.id);
}

TEST_F(ChatStoreTest, AClearRemovesWhatItCoversAndLaterCopiesOfIt)
{
    start(0);
    for (quint64 revision : {3, 5, 11}) {
        store->timeline().applySignal({text(revision)});
    }
    push(cleared(10, member));
    EXPECT_EQ(revisions(), (QList<quint64>{11}));
    EXPECT_EQ(store->timeline().attention().unread(), 1);
    EXPECT_FALSE(apply(text(9))) << "covered by the clear";
    push(cleared(10, member)); // the same clear from the request's reply
    EXPECT_EQ(revisions(), (QList<quint64>{11}));
    apply(text(12));
    EXPECT_FALSE(apply(text(13))) << "the clear covered every revision up to 10";
    EXPECT_EQ(revisions(), (QList<quint64>{11, 12, 13}));

    ChatMessageDTO elsewhere = text(14);
    elsewhere.partyID = PartyID(QUuid::createUuid());
    EXPECT_FALSE(apply(elsewhere));
    ChatMessageDTO unclean = text(14);
    unclean.body = u"trailing "_s;
    EXPECT_FALSE(apply(unclean));
    EXPECT_EQ(revisions(), (QList<quint64>{11, 12, 13}));
}

TEST_F(ChatStoreTest, LiveTextOnlyLoadsNoHistoryAndTakesOnlyText)
{
    make(true);
    start(std::nullopt);
    EXPECT_FALSE(store->timeline().isLoading());
    EXPECT_TRUE(api.loads.empty());

    ChatMessageDTO image = text(1);
    image.kind = u"image"_s;
    image.body.clear();
    image.attachment = ChatAttachmentDTO{AssetID(QUuid::createUuid()),
                                         u"image"_s,
                                         u"image/jpeg"_s,
                                         10,
                                         std::nullopt,
                                         10,
                                         10,
                                         {},
                                         u"t"_s};
    image.attachment->downloadURL = u"/v1/assets/"_s + image.attachment->assetID.description() + u"/blob"_s;
    push({image});
    push(ChatSignal::resyncRequired());
    push({text(3)}); // a gap, ignored here
    EXPECT_TRUE(api.loads.empty());
    EXPECT_FALSE(apply(text(1))) << "the image moved no revision, so 1 → 3 has no gap any more";
    EXPECT_EQ(revisions(), (QList<quint64>{1, 3}));
}

TEST_F(ChatStoreTest, SnapshotsOlderThanTheLiveStateAreRefusedAndFetchedAgain)
{
    start(0);
    push({text(1)});
    store->timeline().retryLoading();
    test::handleWaitingEvents();
    answer(0);
    EXPECT_EQ(store->timeline().loadErrorMessage(), u"Chat is catching up\u2026"_s);
    EXPECT_EQ(store->timeline().loadError(), ChatStoreError::staleSnapshot(1, 0));
    EXPECT_EQ(revisions(), (QList<quint64>{1}));

    const std::size_t loads = api.loads.size();
    clock.advance(250ms);
    test::handleWaitingEvents();
    ASSERT_EQ(api.loads.size(), loads + 1) << "tried again after the backoff";
    const ChatMessageDTO kept = text(2);
    answer(3, {kept, kept, text(4)});
    EXPECT_FALSE(store->timeline().loadError());
    ASSERT_EQ(store->timeline().messages().size(), 1)
        << "a copy and a message above the snapshot's revision are dropped";
    EXPECT_EQ(store->timeline().messages().front().id, kept.id);
    EXPECT_FALSE(store->timeline().isResyncing());
}

TEST_F(ChatStoreTest, AHistoryPastItsBoundIsToldAsTooLargeNotAsALostConnection)
{
    start(std::nullopt);
    ASSERT_EQ(api.loads.size(), 1);
    api.loads.back()->fail(std::make_exception_ptr(
        APIFailure::replyTooLarge(u"the reply is larger than 16 MiB, the most this request accepts"_s)));
    test::handleWaitingEvents();
    EXPECT_EQ(store->timeline().loadErrorMessage(), u"The server's answer was too large to load."_s);
    EXPECT_EQ(store->timeline().loadError()->kind(), ChatStoreError::Kind::TooLarge);
}

TEST_F(ChatStoreTest, WithoutATokenLoadsFailAndBackOffToFiveSeconds)
{
    token.reset();
    start(std::nullopt);
    ASSERT_EQ(bearerAsked.size(), 1);
    EXPECT_EQ(store->timeline().loadErrorMessage(), u"Sign in again to load chat"_s);
    EXPECT_FALSE(store->timeline().isLoading());
    EXPECT_TRUE(store->timeline().isResyncing());

    for (const auto wait : {250ms, 500ms, 1000ms, 2000ms, 4000ms, 5000ms, 5000ms}) {
        const qsizetype asked = bearerAsked.size();
        clock.advance(wait - 1ms);
        test::handleWaitingEvents();
        EXPECT_EQ(bearerAsked.size(), asked) << wait.count();
        clock.advance(1ms);
        test::handleWaitingEvents();
        EXPECT_EQ(bearerAsked.size(), asked + 1) << wait.count();
    }
    EXPECT_TRUE(api.loads.empty());

    const ChatResyncPolicy policy;
    EXPECT_EQ(policy.delay(20), 5s) << "the doubling stops at the cap";
}

TEST_F(ChatStoreTest, RequestsDuringALoadCoalesceIntoOneMore)
{
    start(std::nullopt);
    ASSERT_EQ(api.loads.size(), 1u);
    push(ChatSignal::resyncRequired());
    push(ChatSignal::resyncRequired());
    EXPECT_EQ(api.loads.size(), 1u);
    answer(0);
    EXPECT_EQ(api.loads.size(), 2u) << "the demand rose during the load";
    answer(0);
    EXPECT_EQ(api.loads.size(), 2u);
    EXPECT_FALSE(store->timeline().isResyncing());
}

TEST_F(ChatStoreTest, StopDropsALoadInFlight)
{
    start(std::nullopt);
    ASSERT_TRUE(store->timeline().isResyncing());
    store->stop();
    EXPECT_FALSE(store->timeline().isResyncing());
    EXPECT_FALSE(store->acceptsMediaWork());
    api.loads.back()->resolve(ChatHistoryDTO{{text(1)}, 1});
    test::handleWaitingEvents();
    EXPECT_TRUE(store->timeline().messages().isEmpty());
    EXPECT_TRUE(store->timeline().isLoading()) << "no load ended";
}

TEST_F(ChatStoreTest, ANewRunTakesOverAndTheOldOneLeavesQuietly)
{
    start(0);
    TaskHandle second;
    second.start([this](std::stop_token stop) {
        return store->run(stop);
    });
    test::handleWaitingEvents();
    EXPECT_EQ(store->timeline().activeLifecycleGeneration(), 2u);
    answer(0);

    signaling.feeds.first().finish(); // the first run wakes up and leaves
    test::handleWaitingEvents();
    EXPECT_EQ(store->timeline().activeLifecycleGeneration(), 2u);
    push({text(1)});
    EXPECT_EQ(revisions(), (QList<quint64>{1}));

    signaling.feeds.last().finish(); // the live stream ends with the lifecycle
    test::handleWaitingEvents();
    EXPECT_FALSE(store->timeline().activeLifecycleGeneration());
    EXPECT_FALSE(store->acceptsMediaWork());
    EXPECT_EQ(revisions(), (QList<quint64>{1})) << "the list outlives the lifecycle";
}

TEST_F(ChatStoreTest, ALongHistoryIsWorkedOutOffTheMainThreadAndALaterLoadWins)
{
    start(std::nullopt);
    HeldPool pool;
    answer(3000, longHistory(1, 3000));
    EXPECT_TRUE(store->timeline().messages().isEmpty()) << "the long history was worked out on the main thread";
    ASSERT_TRUE(store->timeline().isResyncing());

    // A fresh load while the first history is still being worked out: the first one's result must not land.
    store->timeline().retryLoading();
    test::handleWaitingEvents();
    ASSERT_EQ(api.loads.size(), 2u);
    QList<ChatMessageDTO> newer = longHistory(2001, 3000);
    ChatMessageDTO elsewhere = text(4999);
    elsewhere.partyID = PartyID(QUuid::createUuid());
    newer.prepend(elsewhere);
    newer.append(newer[100]); // a copy of an older one
    answer(5000, newer);

    pool.open();
    awaitResync();
    QThreadPool::globalInstance()->waitForDone();
    test::handleWaitingEvents();
    const QList<quint64> listed = revisions();
    ASSERT_EQ(listed.size(), ChatTimeline::keptMessages);
    EXPECT_EQ(listed.front(), 4801u);
    EXPECT_EQ(listed.back(), 5000u);
    EXPECT_TRUE(std::ranges::is_sorted(listed));
    EXPECT_EQ(std::ranges::count(store->timeline().messages(), elsewhere.id, &ChatMessageDTO::id), 0);
    EXPECT_FALSE(store->timeline().loadError());
    EXPECT_EQ(api.loads.size(), 2u);
}

TEST_F(ChatStoreTest, WhatHappensWhileALongHistoryIsWorkedOutStands)
{
    start(std::nullopt);
    {
        HeldPool pool;
        answer(3000, longHistory(1, 3000));
        push(cleared(2900, member)); // covered by the snapshot's revision: the server's list may still hold them
        pool.open();
        awaitResync();
    }
    QList<quint64> expected;
    for (quint64 revision = 2901; revision <= 3000; ++revision) {
        expected.append(revision);
    }
    EXPECT_EQ(revisions(), expected) << "the clear's messages came back with the history";

    // A live message newer than the snapshot: the snapshot is refused and fetched again at once.
    store->timeline().retryLoading();
    test::handleWaitingEvents();
    const std::size_t loads = api.loads.size();
    HeldPool pool;
    answer(4000, longHistory(2901, 1100));
    push({text(4001)});
    pool.open();
    ASSERT_TRUE(test::runUntil(
        [&] {
            return api.loads.size() == loads + 1;
        },
        30s))
        << "the refused snapshot was not fetched again";
    EXPECT_EQ(revisions().back(), 4001u);
    EXPECT_FALSE(store->timeline().loadError());
    answer(4001, longHistory(2902, 1100));
    awaitResync();
    EXPECT_EQ(revisions().front(), 3802u);
    EXPECT_EQ(revisions().back(), 4001u);
}

TEST_F(ChatStoreTest, AStoreThatGoesWhileALongHistoryIsWorkedOutIsLeftAlone)
{
    start(std::nullopt);
    const QList<ChatMessageDTO> history = longHistory(1, 3000);
    {
        HeldPool pool;
        answer(3000, history);
        EXPECT_FALSE(history.isDetached()) << "the work holds the history";
        running.cancel();
        store.reset();
        attachments.reset();
        test::handleWaitingEvents();
        pool.open();
    }
    test::handleWaitingEvents();
    EXPECT_TRUE(history.isDetached()) << "the dropped work still holds the history";
}

} // namespace
} // namespace hv
