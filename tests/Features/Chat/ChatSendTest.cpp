/*
 * Drives the chat store through sending, clearing, staging, uploading and attachment loading
 * against fake API and signaling ports, so that a test decides when and how a request is answered.
 * The fixture starts the store's run loop and answers its first history load; a test then starts
 * work as a detached coroutine, lets waiting events run, and resolves or fails the recorded
 * request by its index. Outcomes of detached coroutines come back through shared optionals that
 * stay empty until the coroutine ends. The staging tests work on real files in the temporary
 * folder, so they also check which files are left on disk and when they go.
 */
#include "Async/Detach.h"
#include "Async/TaskHandle.h"
#include "Async/VirtualClock.h"
#include "Features/Chat/ChatStore.h"
#include "Features/Chat/FakeChatPorts.h"
#include "Features/ChatUI/FakeChatStoreRig.h"
#include "Networking/Signaling/SignalingErrors.h"
#include "Performance/TraceRecorder.h"
#include "support/Settle.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QScopeGuard>
#include <QTemporaryDir>

namespace hv {
namespace {

using namespace Qt::StringLiterals;
using test::FakeChatAPI;
using test::FakeChatSignaling;

// Both parameters are taken by value, so they live in the coroutine frame and stay valid after the
// caller's expression has ended. An empty optional means the clear is still waiting, which is a
// different answer from false.
QCoro::Task<void> recordClearResult(QCoro::Task<bool> clear, std::shared_ptr<std::optional<bool>> result)
{
    *result = co_await std::move(clear);
}

// Follows the same contract as recordClearResult. Tests compare `*result`, an optional, with true
// or false; an empty optional equals neither, so a send that has not finished fails both kinds of
// expectation instead of passing as a refusal.
QCoro::Task<void> recordSendResult(QCoro::Task<bool> send, std::shared_ptr<std::optional<bool>> result)
{
    *result = co_await std::move(send);
}

// GoogleTest builds a new fixture object for each test, so party, viewer and the fakes' records
// start afresh. That is why indexes such as `signaling.sent[0]` count from the test's own first
// request.
class ChatSendTest : public ::testing::Test
{
protected:
    // Leaves the store running with an empty history at revision 0. Tests build on this: the first
    // message they confirm normally carries revision 1.
    void SetUp() override
    {
        // The same fake fills both API ports. The token is read through the lambda at the time it
        // is needed, not copied here, so a test that resets `token` signs the user out in the
        // middle of its run.
        const ChatContext context{party,
                                  viewer,
                                  api,
                                  api,
                                  signaling,
                                  clock,
                                  [this] {
                                      return token;
                                  },
                                  false,
                                  QString(),
                                  [](const UserID &) {
                                      return std::optional<QString>();
                                  },
                                  ChatResyncPolicy{},
                                  QString()};
        // The store is handed a reference to the attachments, so they must exist first; both are
        // built from one context and therefore share the same ports, clock and token source.
        attachments = std::make_unique<ChatAttachments>(context);
        store = std::make_unique<ChatStore>(context, *attachments);
        running.start([this](std::stop_token stop) {
            return store->run(stop);
        });
        // Lets the run loop get as far as its history request. Without this step `api.loads` could
        // still be empty, and calling `back()` on an empty container is undefined.
        test::handleWaitingEvents();
        api.loads.back()->resolve(ChatHistoryDTO{{}, 0});
        test::handleWaitingEvents();
    }

    //! Starts sending `text`; the result arrives once the send has finished waiting.
    std::shared_ptr<std::optional<bool>> send(const QString &text)
    {
        // Shared ownership lets the coroutine write its outcome even after the caller has dropped
        // the pointer, as tests do that ignore the returned value.
        auto result = std::make_shared<std::optional<bool>>();
        detach(recordSendResult(store->outbox().send(text), result));
        // After this the request is in `signaling.sent` if nothing was ahead of it. Text sent
        // behind an unanswered message has only its row so far, and refused text already has its
        // result.
        test::handleWaitingEvents();
        return result;
    }

    //! Answers the request `index` as the server does, with the stored message at `revision`.
    void answer(std::size_t index, quint64 revision)
    {
        // `at` throws for an index that was never sent. The reference is last used before the
        // events are handled, because handling them can record the next request in this same list.
        const FakeChatSignaling::Sent &request = signaling.sent.at(index);
        ChatMessageDTO stored;
        // The stored message gets an id of its own, separate from the operation id that names the
        // row and the request.
        stored.id = MessageID(QUuid::createUuid());
        stored.partyID = party;
        stored.senderUserID = viewer;
        stored.kind = request.kind;
        stored.body = request.body;
        // The revision decides what the store does with the reply. After SetUp the store stands at
        // 0: a reply at 1 continues from there, while a first reply at 3 leaves a gap and makes
        // the store load the history again.
        stored.revision = revision;
        // Only a request that names an asset gets an attachment. Its kind repeats the request's,
        // so message and attachment agree, and its link is a path built from the asset id.
        if (request.assetID) {
            stored.attachment = ChatAttachmentDTO{*request.assetID,
                                                  request.kind,
                                                  u"image/jpeg"_s,
                                                  100,
                                                  std::nullopt,
                                                  32,
                                                  32,
                                                  u"/v1/assets/"_s + request.assetID->description() + u"/blob"_s,
                                                  u"down"_s};
        }
        request.reply->resolve(stored);
        test::handleWaitingEvents();
    }

    //! Waits for every tray item's upload to end: the hash is made on a worker thread.
    void settleUploads()
    {
        // The condition also holds for an empty tray, in which case the wait ends at once. An item
        // added through `stageMedia` must therefore have finished its import first, which is why
        // tests handle waiting events before calling this. An ended upload may be ready or failed.
        test::waitFor([this] {
            return std::ranges::none_of(store->staging().staged(), [](const StagedAttachment &item) {
                return std::holds_alternative<StagedAttachment::Uploading>(item.phase);
            });
        });
        test::handleWaitingEvents();
    }

    // Takes any exception, because the store treats them differently: after a SignalingFailure the
    // worker goes on to the next plan, after a CancelledError it stops.
    void fail(std::size_t index, std::exception_ptr error)
    {
        signaling.sent.at(index).reply->fail(error);
        test::handleWaitingEvents();
    }

    QStringList rowTexts() const
    {
        // Each row becomes its body, a space and its state: a failed "two" reads "two
        // Reconnecting…". A photo without a caption has an empty body, so its text begins with the
        // space.
        QStringList texts;
        for (const PendingChatSend &row : store->outbox().pendingSends()) {
            // `get_if` gives null for any other alternative of the state, so a row that has not
            // failed reads as "sending", whether its request is out or still queued.
            const auto *failed = std::get_if<PendingChatSend::Failed>(&row.state);
            texts.append(row.body + u" "_s + (failed ? failed->error.message() : u"sending"_s));
        }
        return texts;
    }

    // Members are destroyed in reverse order: the run handle first, then the store, the
    // attachments, and last the fakes and the clock that the context hands to both.
    VirtualClock clock;
    FakeChatAPI api;
    FakeChatSignaling signaling;
    const PartyID party{QUuid::createUuid()};
    const UserID viewer{QUuid::createUuid()};
    // An empty optional means signed out.
    std::optional<QString> token = u"access"_s;
    std::unique_ptr<ChatAttachments> attachments; // outlives the store
    std::unique_ptr<ChatStore> store;
    // Declared last, so that it is destroyed before the store whose `run` it started.
    TaskHandle running;
};

// The draft is emptied when the send is taken on, before the server has answered; the text lives
// on in its row. The row's id equals the request's operation id, and it is the handle used later
// for a retry or a discard.
TEST_F(ChatSendTest, ATrimmedTextGoesOutAsOneMessageAndLeavesTheComposer)
{
    store->outbox().setDraft(u"  hello \n"_s);
    EXPECT_TRUE(store->outbox().canSend(store->outbox().draft()));
    auto result = std::make_shared<std::optional<bool>>();
    detach(recordSendResult(store->outbox().sendDraft(), result));
    test::handleWaitingEvents();
    EXPECT_EQ(store->outbox().draft(), QString());
    ASSERT_EQ(signaling.sent.size(), 1u);
    EXPECT_EQ(signaling.sent[0].body, u"hello"_s);
    EXPECT_EQ(signaling.sent[0].kind, u"text"_s);
    EXPECT_FALSE(signaling.sent[0].assetID);
    ASSERT_EQ(store->outbox().pendingSends().size(), 1);
    EXPECT_EQ(store->outbox().pendingSends()[0].id, signaling.sent[0].operationID) << "the row is the operation";
    EXPECT_TRUE(store->outbox().isSending());

    // No live signal follows in this test, so the reply alone has to put the message into the
    // timeline. The viewer's own message does not count as unread.
    answer(0, 1);
    EXPECT_EQ(*result, true);
    EXPECT_TRUE(store->outbox().pendingSends().isEmpty());
    ASSERT_EQ(store->timeline().messages().size(), 1);
    EXPECT_EQ(store->timeline().messages()[0].body, u"hello"_s);
    EXPECT_EQ(store->timeline().attention().unread(), 0);
    EXPECT_FALSE(store->outbox().isSending());
}

// Five intervals are expected from two composer sends and one retry: two named userSend, which
// follow the user's action, and three named send, one for each request.
TEST_F(ChatSendTest, EachSendIsTracedFromTheActionToItsRowsAndItsAcknowledgement)
{
    // Declared before the recorder that is given a path inside it, so the folder is removed only
    // after the recorder is gone.
    QTemporaryDir dir;
    TraceRecorder recorder(dir.filePath(u"trace.json"_s));
    const Signposter signposter("ChatSend", recorder);
    store->outbox().setSignposter(signposter);
    // The store outlives this test body, while the signposter points to a recorder local to it.
    // The guard is declared last and so runs first, also when an assertion leaves early, and puts
    // the usual signposter back before the recorder is destroyed.
    const auto restore = qScopeGuard([this] {
        store->outbox().setSignposter(Signposts::chatSend());
    });
    // Both texts get their row at once, but "two" leaves only when "one" is answered. The failure
    // with index 1 therefore has to come after `answer(0, 1)`.
    send(u"one"_s);
    send(u"two"_s);
    answer(0, 1);
    fail(1, std::make_exception_ptr(SignalingFailure::notConnected()));
    // A retry is a delivery of its own, not a send from the composer.
    store->outbox().retryFailedSend(store->outbox().pendingSends()[0].id);
    test::handleWaitingEvents();
    answer(2, 2);

    // Events of different intervals interleave in the recording, so they are gathered by interval
    // id, keeping the recorded order within each one.
    std::map<std::uint64_t, QStringList> byInterval;
    for (const TraceRecorder::Event &event : recorder.events()) {
        EXPECT_EQ(event.category, "ChatSend");
        // Joins the phase letter and the name: phase 'b' of "userSend" becomes "b userSend".
        byInterval[event.id].append(QString(QChar::fromLatin1(event.phase)) + u' '
                                    + QString::fromStdString(event.name));
    }
    QStringList intervals;
    for (const auto &[id, events] : byInterval) {
        intervals.append(events.join(u", "_s));
    }
    // Sorting by text makes the comparison independent of how ids were given out. The interval
    // without an acknowledgement comes first of the two userSend ones, since "e userSend" sorts
    // before "n acknowledged".
    intervals.sort();
    const QString delivery = u"b send, e send"_s;
    // The three deliveries are "one", the failed "two" and its retry. Only "one" was acknowledged
    // within its userSend; the interval of "two" ended with the failure, and the retry opens no
    // new one.
    EXPECT_EQ(intervals,
              (QStringList{delivery,
                           delivery,
                           delivery,
                           u"b userSend, n localEcho, e userSend"_s,
                           u"b userSend, n localEcho, n acknowledged, e userSend"_s}));
}

// Refusal happens before anything leaves the store: no request and no row appear, and the draft
// stays so that the user can correct it.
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
        store->outbox().setDraft(c.text);
        EXPECT_FALSE(store->outbox().canSend(c.text)) << c.name;
        // The text is refused without waiting for a server, so the result is already there when
        // the helper returns.
        auto result = send(c.text);
        EXPECT_EQ(*result, false) << c.name;
        EXPECT_EQ(store->outbox().sendErrorMessage(), c.message) << c.name;
        EXPECT_EQ(store->outbox().draft(), c.text) << c.name;
    }
    EXPECT_TRUE(signaling.sent.empty());
    EXPECT_TRUE(store->outbox().pendingSends().isEmpty());
    store->outbox().dismissSendError();
    EXPECT_FALSE(store->outbox().sendError());
    // Together with the 1,001 characters refused above, this pins the limit: exactly 1,000 are
    // still accepted.
    EXPECT_TRUE(store->outbox().canSend(u"x"_s.repeated(1000)));
}

// A single worker takes the plans in the order they were sent. A failed delivery marks its own row
// and lets the worker continue, so one bad request does not hold up later messages.
TEST_F(ChatSendTest, PlansLeaveOneMessageAtATimeAndAFailureMovesOnToTheNext)
{
    auto first = send(u"one"_s);
    auto second = send(u"two"_s);
    auto third = send(u"three"_s);
    ASSERT_EQ(signaling.sent.size(), 1u) << "one request at a time";
    EXPECT_EQ(rowTexts(), (QStringList{u"one sending"_s, u"two sending"_s, u"three sending"_s}));

    answer(0, 1);
    // The answer to "one" is what releases "two"; its row has gone from the front of the list in
    // the same step.
    ASSERT_EQ(signaling.sent.size(), 2u);
    EXPECT_EQ(signaling.sent[1].body, u"two"_s);
    fail(1, std::make_exception_ptr(SignalingFailure::notConnected()));
    EXPECT_EQ(rowTexts(), (QStringList{u"two Reconnecting\u2026"_s, u"three sending"_s}));
    EXPECT_FALSE(store->outbox().sendError()) << "a delivery failure shows in its row only";
    ASSERT_EQ(signaling.sent.size(), 3u) << "the worker went on";
    answer(2, 2);
    EXPECT_EQ(*first, true);
    EXPECT_EQ(*second, false) << "failed; told once the worker it waited for has finished";
    EXPECT_EQ(*third, true);
    EXPECT_FALSE(store->outbox().isSending());

    // A retry sends what was not acknowledged, under the same operation id.
    const QUuid failedID = store->outbox().pendingSends()[0].id;
    // The acknowledged rows are gone, so row 0 is the failed "two". The retry reuses its row id as
    // the operation id, which lets the request be recognised as the same one if the first attempt
    // had arrived after all.
    store->outbox().retryFailedSend(failedID);
    test::handleWaitingEvents();
    EXPECT_EQ(rowTexts(), (QStringList{u"two sending"_s}));
    ASSERT_EQ(signaling.sent.size(), 4u);
    EXPECT_EQ(signaling.sent[3].operationID, failedID);
    answer(3, 3);
    EXPECT_TRUE(store->outbox().pendingSends().isEmpty());
    // The timeline follows the revisions 1, 2 and 3, not the order of typing, so the retried "two"
    // stands last.
    QStringList bodies;
    for (const ChatMessageDTO &message : store->timeline().messages()) {
        bodies.append(message.body);
    }
    EXPECT_EQ(bodies, (QStringList{u"one"_s, u"three"_s, u"two"_s}));
}

// A cancellation differs from a delivery failure: the worker ends instead of moving on. The send
// of "two" was waiting for that worker and starts a new one when it finds its own plan still
// unsent.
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

    // Row 0 is the cancelled "one", since "two" has been acknowledged and has left the list.
    store->outbox().discardPendingSend(store->outbox().pendingSends()[0].id);
    EXPECT_TRUE(store->outbox().pendingSends().isEmpty());
    // The discarded row can no longer supply its id, so it is taken from the first request. The
    // retry finds no plan under it and sends nothing.
    store->outbox().retryFailedSend(signaling.sent[0].operationID);
    test::handleWaitingEvents();
    EXPECT_EQ(signaling.sent.size(), 2u) << "a discarded plan is gone";
}

// Stopping fails the plan whose request is out as well as the one still queued, and both keep
// their rows, so the user can retry them in a later lifecycle.
TEST_F(ChatSendTest, TheEndOfALifecycleFailsUnsentWorkAndDropsALateReply)
{
    auto first = send(u"one"_s);
    auto second = send(u"two"_s);
    // Rows and error change inside `stop` itself, which is why they are checked before any event
    // is handled. The two waiting coroutines resume only afterwards, when the events run.
    store->stop();
    EXPECT_EQ(rowTexts(), (QStringList{u"one Cancelled"_s, u"two Cancelled"_s}));
    EXPECT_EQ(store->outbox().sendErrorMessage(), u"Cancelled"_s);
    EXPECT_FALSE(store->outbox().isSending());
    test::handleWaitingEvents();
    EXPECT_EQ(*first, false);
    EXPECT_EQ(*second, false);
    EXPECT_TRUE(store->timeline().messages().isEmpty());

    // In the next lifecycle both failed plans can be retried in one go each.
    running.start([this](std::stop_token stop) {
        return store->run(stop);
    });
    // The new run loads the history again, just as the first did in SetUp; `back()` is that newest
    // request, and it has to be answered before the timeline is current.
    test::handleWaitingEvents();
    api.loads.back()->resolve(ChatHistoryDTO{{}, 0});
    test::handleWaitingEvents();
    // Row 1 is "two". Retrying it sends that plan alone: "one" stays cancelled although it stands
    // earlier in the list. The request gets index 1, because index 0 belongs to the lifecycle
    // before.
    store->outbox().retryFailedSend(store->outbox().pendingSends()[1].id);
    test::handleWaitingEvents();
    ASSERT_EQ(signaling.sent.size(), 2u);
    EXPECT_EQ(signaling.sent[1].body, u"two"_s);
    EXPECT_EQ(rowTexts(), (QStringList{u"one Cancelled"_s, u"two sending"_s}));
}

// The waiting sends report true here. The result says whether the plan is still unsent, and after
// a clear nothing remains that could be sent again.
TEST_F(ChatSendTest, AClearDropsEverySendAndItsRows)
{
    auto first = send(u"one"_s);
    auto second = send(u"two"_s);
    // The clear comes from another user as a live signal, while "one" is awaiting its reply and
    // "two" is still queued.
    signaling.push({ChatClearedPayload{party, UserID(QUuid::createUuid()), Instant(), 5}});
    test::handleWaitingEvents();
    EXPECT_TRUE(store->outbox().pendingSends().isEmpty());
    EXPECT_FALSE(store->outbox().isSending());
    EXPECT_EQ(*first, true) << "a cleared plan is no longer unsent";
    EXPECT_EQ(*second, true);
    // Revision 6 directly follows the clear's 5, so the number alone would not keep this message
    // out of the timeline.
    answer(0, 6); // the late reply is dropped with the worker
    EXPECT_TRUE(store->timeline().messages().isEmpty());
}

// The store stands at revision 0, so a reply at 3 shows that 1 and 2 were missed. It cannot fill
// them in by itself and asks for the whole history.
TEST_F(ChatSendTest, AReplyThatSkipsARevisionAsksForTheHistory)
{
    send(u"one"_s);
    // Counted after the send and before the answer, so that the one extra load can only come from
    // the reply.
    const std::size_t loads = api.loads.size();
    answer(0, 3);
    EXPECT_EQ(api.loads.size(), loads + 1);
}

// A cancelled or timed out clear leaves open whether the server carried it out. The store
// therefore repeats the request under the same operation id until a confirmation arrives, and only
// then takes a new one.
TEST_F(ChatSendTest, AClearRequestKeepsItsOperationIDUntilConfirmed)
{
    auto sending = send(u"one"_s);
    auto refused = std::make_shared<std::optional<bool>>();
    detach(recordClearResult(store->clearChat(), refused));
    test::handleWaitingEvents();
    EXPECT_EQ(*refused, false) << "not while a send is on its way";
    EXPECT_TRUE(signaling.clears.empty());
    // Ends the send that blocked the clear and brings the store to revision 1, which the
    // confirmation at revision 2 later continues.
    answer(0, 1);

    // Lets the test cancel this one request from the caller's side, without ending the store's
    // lifecycle.
    std::stop_source cancelled;
    auto first = std::make_shared<std::optional<bool>>();
    detach(recordClearResult(store->clearChat(cancelled.get_token()), first));
    test::handleWaitingEvents();
    EXPECT_TRUE(store->isClearing());
    EXPECT_FALSE(store->outbox().canSend(u"hi"_s)) << "no sending while clearing";
    // `clears[0]` has been recorded but never gets a reply, so its outcome stays unknown.
    cancelled.request_stop();
    test::handleWaitingEvents();
    EXPECT_EQ(*first, false);
    EXPECT_EQ(store->clearErrorMessage(), u"Cancelled"_s);
    EXPECT_FALSE(store->isClearing());

    // Asking again removes the error of the previous attempt as soon as the request is out, before
    // any reply has come.
    auto second = std::make_shared<std::optional<bool>>();
    detach(recordClearResult(store->clearChat(), second));
    test::handleWaitingEvents();
    ASSERT_EQ(signaling.clears.size(), 2u);
    EXPECT_EQ(signaling.clears[1].operationID, signaling.clears[0].operationID) << "the same clear, asked again";
    EXPECT_FALSE(store->clearError());
    signaling.clears[1].reply->fail(std::make_exception_ptr(SignalingFailure::timeout()));
    test::handleWaitingEvents();
    EXPECT_EQ(store->clearErrorMessage(), u"Server didn't answer in time"_s);

    // Neither the cancellation nor the timeout confirmed anything, so the third request still
    // carries the first one's id.
    auto third = std::make_shared<std::optional<bool>>();
    detach(recordClearResult(store->clearChat(), third));
    test::handleWaitingEvents();
    ASSERT_EQ(signaling.clears.size(), 3u);
    EXPECT_EQ(signaling.clears[2].operationID, signaling.clears[0].operationID);
    // The payload names the viewer as the one who cleared, and the notice is worded accordingly:
    // "You cleared the chat".
    signaling.clears[2].reply->resolve(ChatClearedPayload{party, viewer, Instant(), 2});
    test::handleWaitingEvents();
    EXPECT_EQ(*third, true);
    EXPECT_TRUE(store->timeline().messages().isEmpty());
    EXPECT_EQ(store->timeline().attention().clearedNotice(), u"You cleared the chat"_s);
    EXPECT_FALSE(store->isClearing());

    // The same clear arriving live afterwards changes nothing; the next request is a new one.
    signaling.push({ChatClearedPayload{party, viewer, Instant(), 2}});
    // The repeated payload carries revision 2, which the confirmed reply has already brought, so
    // the store has nothing new to apply.
    test::handleWaitingEvents();
    auto fourth = std::make_shared<std::optional<bool>>();
    detach(recordClearResult(store->clearChat(), fourth));
    test::handleWaitingEvents();
    ASSERT_EQ(signaling.clears.size(), 4u);
    EXPECT_NE(signaling.clears[3].operationID, signaling.clears[0].operationID);
}

//! A JPEG file in the temporary folder, as a photo export hands it over.
QString exportedPhoto(int side = 32)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(QColor(200, 80, 40));
    // The fresh UUID keeps two exports in one test apart. The prefix differs from `hovella-chat-`,
    // which the staging test counts as staged files, so an export is not mistaken for one.
    const QString path =
        QDir::temp().filePath(u"hovella-media-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces));
    // The path has no extension from which Qt could tell the format, so it is named here.
    image.save(path, "JPEG");
    return path;
}

// A coroutine of its own that takes the selection by value, so the value lives in the coroutine
// frame. If the lambda in photoImport were the coroutine, its captures would be reached through
// the lambda object, which may be gone when the coroutine resumes.
QCoro::Task<ChatMediaSelection> importedSelection(ChatMediaSelection selection)
{
    co_return selection;
}

//! An import that hands over `path` as a JPEG photo.
ChatStaging::MediaImport photoImport(QString path, std::optional<qint64> byteCount = std::nullopt)
{
    // Captures by copy, since the import may run after photoImport has returned. It ignores both
    // arguments and answers at once. Without a `byteCount` the selection carries no size, so the
    // store has to find it from the file.
    return [path, byteCount](qint64, std::stop_token) {
        return importedSelection(
            ChatMediaSelection{path, byteCount, u"image"_s, u"image/jpeg"_s, 32, 32, std::nullopt});
    };
}

//! An import that never answers until it is stopped.
QCoro::Task<ChatMediaSelection> endlessImport(std::stop_token stop)
{
    // The temporary OneShot stays alive in the coroutine frame for the whole `co_await`
    // expression. Nothing else refers to it, so nobody can resolve it, and only `stop` can end the
    // wait.
    co_await OneShot<ChatMediaSelection>().wait(stop);
    co_return ChatMediaSelection{};
}

// Uploading begins at staging, not at sending, so the later send has only to name the finished
// asset. The test follows the exported file to its end: it stays while the request is open and
// goes when the message is stored.
TEST_F(ChatSendTest, APickedPhotoIsStagedUploadedAndSentWithItsCaption)
{
    const QString path = exportedPhoto();
    ASSERT_TRUE(store->staging().stageMedia(u"image"_s, std::nullopt, photoImport(path)));
    test::handleWaitingEvents();
    settleUploads();
    ASSERT_EQ(store->staging().staged().size(), 1);
    EXPECT_TRUE(store->staging().staged()[0].isReady()) << "uploaded as soon as it was staged";
    ASSERT_EQ(api.declarations.size(), 1);
    // The import gave no byte count, so the declared size was measured from the file.
    EXPECT_EQ(api.declarations[0].bytes, QFileInfo(path).size());
    ASSERT_TRUE(api.declarations[0].blurhash) << "an image without preview is hashed from its file";
    // A BlurHash takes 6 characters and 2 more for each component after the first, so 28
    // characters mean twelve components: 6 + 2 × 11.
    EXPECT_EQ(api.declarations[0].blurhash->size(), 28);
    EXPECT_EQ(api.lastPartConcurrency, 3);

    // The text is trimmed like any other, " look " becoming "look", and travels on the photo's
    // message instead of as a second one.
    auto result = send(u" look "_s);
    ASSERT_EQ(signaling.sent.size(), 1u);
    EXPECT_EQ(signaling.sent[0].kind, u"image"_s);
    EXPECT_EQ(signaling.sent[0].body, u"look"_s) << "a single item carries the text";
    EXPECT_EQ(signaling.sent[0].assetID, api.declaredID);
    EXPECT_TRUE(store->staging().staged().isEmpty()) << "planned items leave the tray";
    EXPECT_TRUE(QFile::exists(path));
    // Until this reply the file has to stay, because a failed request would need it for the retry.
    answer(0, 1);
    EXPECT_EQ(*result, true);
    EXPECT_FALSE(QFile::exists(path)) << "the staged file goes once its message is stored";
    ASSERT_EQ(store->timeline().messages().size(), 1);
    EXPECT_TRUE(store->timeline().messages()[0].attachment);
}

// One send becomes three messages: two photos and then the text. They form one plan, and the
// messages leave one after the other, each waiting for the reply to the one before.
TEST_F(ChatSendTest, TwoPhotosAndTextLeaveInOrder)
{
    ASSERT_TRUE(store->staging().stageMedia(u"image"_s, std::nullopt, photoImport(exportedPhoto())));
    ASSERT_TRUE(store->staging().stageMedia(u"image"_s, std::nullopt, photoImport(exportedPhoto())));
    test::handleWaitingEvents();
    settleUploads();
    ASSERT_TRUE(store->outbox().canSend(u"two"_s));
    auto result = send(u"two"_s);
    ASSERT_EQ(signaling.sent.size(), 1u);
    // With more than one item the text becomes a message of its own at the end, so the photos
    // carry no caption.
    EXPECT_EQ(signaling.sent[0].body, QString());
    answer(0, 1);
    ASSERT_EQ(signaling.sent.size(), 2u);
    EXPECT_EQ(signaling.sent[1].kind, u"image"_s);
    fail(1, std::make_exception_ptr(SignalingFailure::notConnected()));
    // The first photo is stored and its row has gone. The failure of the second also marks the
    // text behind it in the same plan, though the text was never requested; it must not overtake
    // the photo.
    EXPECT_EQ(rowTexts(), (QStringList{u" Reconnecting…"_s, u"two Reconnecting…"_s}));
    // Row 1 is the text, yet the retry resumes the plan at its first unacknowledged message, the
    // second photo. Any row of a plan thus stands for all that is left of it.
    store->outbox().retryFailedSend(store->outbox().pendingSends()[1].id);
    test::handleWaitingEvents();
    ASSERT_EQ(signaling.sent.size(), 3u);
    EXPECT_EQ(signaling.sent[2].operationID, signaling.sent[1].operationID) << "only what was not acknowledged";
    answer(2, 2);
    ASSERT_EQ(signaling.sent.size(), 4u);
    EXPECT_EQ(signaling.sent[3].kind, u"text"_s);
    answer(3, 3);
    EXPECT_TRUE(store->outbox().pendingSends().isEmpty());
    EXPECT_EQ(store->timeline().messages().size(), 3);
}

// After a failed send the photo is in neither the tray nor the timeline; only the failed plan
// still holds its file, asset and share of the budget. A clear drops that plan and has to release
// all three.
TEST_F(ChatSendTest, AClearReleasesTheFileAndBudgetOfAFailedPhoto)
{
    const QString path = exportedPhoto();
    ASSERT_TRUE(store->staging().stageMedia(u"image"_s, std::nullopt, photoImport(path)));
    test::handleWaitingEvents();
    settleUploads();
    // An empty text is enough to send when a ready item is staged.
    send(QString());
    fail(0, std::make_exception_ptr(SignalingFailure::notConnected()));
    ASSERT_EQ(store->outbox().pendingSends().size(), 1);
    EXPECT_TRUE(QFile::exists(path)) << "kept for a retry";

    // Nothing refers to the photo after a clear by someone else: its file and its bytes go.
    signaling.push({ChatClearedPayload{party, UserID(QUuid::createUuid()), Instant(), 5}});
    test::handleWaitingEvents();
    EXPECT_TRUE(store->outbox().pendingSends().isEmpty());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(api.removed, (QList<AssetID>{api.declaredID})) << "its declared asset is deleted";
    // Imports that never finish keep their reservations while the checks run. A video of unknown
    // size takes 209,715,200 of the 262,144,000 bytes, and the image then needs part of the
    // remaining 52,428,800.
    const auto endless = [](qint64, std::stop_token stop) {
        return endlessImport(stop);
    };
    EXPECT_TRUE(store->staging().stageMedia(u"video"_s, std::nullopt, endless));
    EXPECT_TRUE(store->staging().stageMedia(u"image"_s, std::nullopt, endless)) << "the whole budget is free again";
}

// Space is reserved when an import starts, before its file exists. Items still importing therefore
// count towards both limits although the tray shows nothing yet.
TEST_F(ChatSendTest, StagingKeepsToFourItemsAndTwoHundredFiftyMegabytes)
{
    // An unknown kind is refused on the call itself, and no item or reservation comes of it.
    EXPECT_FALSE(store->staging().stageMedia(u"gif"_s, std::nullopt, photoImport({})));
    EXPECT_EQ(store->staging().mediaErrorMessage(), u"Unsupported attachment"_s);

    const auto endless = [](qint64, std::stop_token stop) {
        return endlessImport(stop);
    };
    // The sums run up to the limit of 262,144,000: the video reserves 209,715,200, the first image
    // brings it to 235,929,600 and the second to 262,143,999, which leaves one byte.
    ASSERT_TRUE(store->staging().stageMedia(u"video"_s, std::nullopt, endless)); // 209,715,200
    EXPECT_FALSE(store->staging().mediaError()) << "a started import clears the last refusal";
    ASSERT_TRUE(store->staging().stageMedia(u"image"_s, 26'214'400, endless));
    ASSERT_TRUE(store->staging().stageMedia(u"image"_s, 26'214'399, endless)); // 262,143,999 reserved
    const QString path = exportedPhoto();
    // The size is unknown, so the import may start with the single byte that is left. Only when
    // the file arrives does it prove larger, and the refusal then shows as an error, not as a
    // false return.
    ASSERT_TRUE(store->staging().stageMedia(u"image"_s, std::nullopt, photoImport(path))); // the last byte
    test::handleWaitingEvents();
    EXPECT_EQ(store->staging().mediaErrorMessage(), u"That attachment is too large"_s);
    EXPECT_FALSE(QFile::exists(path)) << "a refused selection is deleted";
    EXPECT_TRUE(store->staging().staged().isEmpty());

    // Three imports still run: the fourth slot is free again, the fifth is not.
    ASSERT_TRUE(store->staging().stageMedia(u"image"_s, 0, endless));
    // One byte is still free and would be enough for this item, so it is the count of four that
    // refuses it.
    EXPECT_FALSE(store->staging().stageMedia(u"image"_s, 1, endless));
    EXPECT_EQ(store->staging().mediaErrorMessage(), u"Attach at most 4 items"_s);

    // The end of the lifecycle stops every import and frees the budget.
    store->stop();
    EXPECT_FALSE(store->staging().stageMedia(u"image"_s, 1, endless));
    EXPECT_EQ(store->staging().mediaErrorMessage(), u"Attach at most 4 items"_s);
}

// `stageData` writes the given bytes to a file of its own in the temporary folder. After each
// refusal, removal or destruction the folder must hold just what it held before.
TEST_F(ChatSendTest, StagedFilesAreCheckedAndNeverLeftBehind)
{
    // A temporary folder of this test's own: other tests staging at the same time must not be counted.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // `qgetenv` returns a null array for a variable that is not set, which differs from one set to
    // nothing. The guard relies on this to unset the variable again instead of leaving it empty.
    const QByteArray savedFolder = qgetenv("TMPDIR");
    qputenv("TMPDIR", folder.path().toLocal8Bit());
    // Declared after `folder`, so the variable is restored before the folder it points to is
    // removed, also when an assertion ends the test early.
    const auto restoreFolder = qScopeGuard([&savedFolder] {
        if (savedFolder.isNull()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", savedFolder);
        }
    });
    const auto leftovers = [] {
        return QDir::temp().entryList({u"hovella-chat-*"_s}, QDir::Files);
    };
    const QStringList before = leftovers();
    // Only the bytes are wanted here. The exported file is removed straight away, and from then on
    // the test compares against `before`.
    const QByteArray jpeg = [] {
        QFile file(exportedPhoto());
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        file.remove();
        return bytes;
    }();
    // Refusals of `stageData` are reported through the outbox's send error, whereas those of
    // `stageMedia` go to the staging's own media error.
    store->staging().stageData(jpeg, u"image"_s, u"image/heic"_s, 32, 32, std::nullopt);
    EXPECT_EQ(store->outbox().sendErrorMessage(), u"Unsupported or oversized attachment"_s);
    // The type is compared as written: "image/jpeg" is accepted further down, while the same type
    // in capitals is refused.
    store->staging().stageData(jpeg, u"image"_s, u"IMAGE/JPEG"_s, 32, 32, std::nullopt);
    EXPECT_TRUE(store->staging().staged().isEmpty());
    // Dimensions that every receiver would drop are refused here, rather than sent and lost (a mended fault).
    const struct
    {
        QString kind;
        QString mime;
        std::optional<qint64> width;
        std::optional<qint64> height;
        bool staged;
    } dimensions[] = {
        {u"image"_s, u"image/jpeg"_s, std::nullopt, std::nullopt, false},
        {u"image"_s, u"image/jpeg"_s, 32, std::nullopt, false},
        {u"image"_s, u"image/jpeg"_s, 2049, 32, false},
        {u"image"_s, u"image/jpeg"_s, 32, 0, false},
        {u"video"_s, u"video/mp4"_s, 32, std::nullopt, false},
        {u"video"_s, u"video/mp4"_s, 8193, 32, false},
        {u"video"_s, u"video/mp4"_s, std::nullopt, std::nullopt, true},
        {u"image"_s, u"image/jpeg"_s, 2048, 2048, true},
    };
    // The rows sit on both sides of the limits. An image needs both sides, each from 1 to 2048:
    // 2048 by 2048 passes, 2049 or 0 does not. A video may leave out both sides but not just one,
    // and 8193 is too wide for it.
    for (const auto &c : dimensions) {
        SCOPED_TRACE(c.kind.toStdString() + " " + std::to_string(c.width.value_or(-1)) + " x "
                     + std::to_string(c.height.value_or(-1)));
        // An error left from the previous row would make an accepted row look refused, since the
        // message is checked for being empty.
        store->outbox().dismissSendError();
        store->staging().stageData(jpeg, c.kind, c.mime, c.width, c.height, std::nullopt);
        EXPECT_EQ(store->staging().staged().size(), c.staged ? 1 : 0);
        EXPECT_EQ(store->outbox().sendErrorMessage().isEmpty(), c.staged);
        if (c.staged) {
            // Empties the tray for the next row, whose expected size is 0 or 1. The file has to be
            // gone as soon as this returns, because no events are handled before the folder is
            // listed.
            store->staging().removeStaged(store->staging().staged()[0].id);
        }
        EXPECT_EQ(leftovers(), before);
    }
    // The rows that were accepted may have declared assets, whose deletion runs in the background.
    // Letting that finish and then emptying the record leaves only the next item's asset in the
    // later check.
    test::handleWaitingEvents();
    api.removed.clear();

    // 1,048,577 is one byte more than 1 MiB. Only the preview is given up; the item itself is
    // staged and uploaded.
    store->staging().stageData(jpeg, u"image"_s, u"image/jpeg"_s, 32, 32, QByteArray(1'048'577, 'x'));
    ASSERT_EQ(store->staging().staged().size(), 1);
    EXPECT_FALSE(store->staging().staged()[0].preview) << "a preview over 1 MiB is dropped";
    settleUploads();
    store->staging().removeStaged(store->staging().staged()[0].id);
    test::handleWaitingEvents();
    EXPECT_EQ(api.removed, (QList<AssetID>{api.declaredID})) << "the declared asset is deleted on the server";
    EXPECT_EQ(leftovers(), before);

    // Staged when the store goes: its file goes with it.
    store->staging().stageData(jpeg, u"image"_s, u"image/png"_s, 32, 32, std::nullopt);
    EXPECT_EQ(leftovers().size(), before.size() + 1);
    // The run loop works on the store, so it is cancelled before the store is destroyed.
    running.cancel();
    store.reset();
    EXPECT_EQ(leftovers(), before);
}

// An upload failure belongs to its tray item and does not raise a send error. Before anything is
// repeated, the store asks what the server already holds for the declared asset.
TEST_F(ChatSendTest, UploadFailuresShowInTheTrayAndARetryReusesWhatTheServerHas)
{
    // The fake fails the upload with this text, which the tray then shows as an HTTP status.
    api.failUploadWith = u"413"_s;
    store->staging()
        .stageData(QByteArray(100, 'x'), u"video"_s, u"video/mp4"_s, std::nullopt, std::nullopt, std::nullopt);
    settleUploads();
    ASSERT_EQ(store->staging().staged().size(), 1);
    EXPECT_EQ(store->staging().staged()[0].phase,
              StagedAttachment::Phase(StagedAttachment::Failed{u"Upload failed (HTTP 413)."_s}));
    EXPECT_FALSE(api.declarations[0].blurhash) << "a video without poster has no hash";
    EXPECT_EQ(store->outbox().sendErrorMessage(), QString());
    // An item that is not ready holds the send back, and a failed one counts as not ready. Its
    // message differs from the item's own error, which stays in the tray.
    auto refused = send(QString());
    EXPECT_EQ(store->outbox().sendErrorMessage(), u"Still uploading…"_s);

    // Meanwhile the server completed the asset: the retry takes it without declaring or uploading again.
    AssetDTO complete;
    // The record matches what was staged: the declared id, kind, type and 100 bytes, in the state
    // "ready".
    complete.id = api.declaredID;
    complete.kind = u"video"_s;
    complete.mime = u"video/mp4"_s;
    complete.bytes = 100;
    complete.state = u"ready"_s;
    api.storedAsset = complete;
    store->staging().retryStagedUpload(store->staging().staged()[0].id);
    settleUploads();
    EXPECT_TRUE(store->staging().staged()[0].isReady());
    // Both counts still come from the first attempt. The failed upload is included in the 1, so
    // the retry added none.
    EXPECT_EQ(api.declarations.size(), 1);
    EXPECT_EQ(api.uploads, 1);

    // A transport failure while the server has the whole asset still ends ready.
    api.failUploadWith = u"transport"_s;
    // `storedAsset` is still set from the step before, so after the broken transfer the server's
    // record shows a ready asset and the item ends ready without a retry. The first item stays in
    // the tray, which makes this one index 1.
    store->staging()
        .stageData(QByteArray(100, 'y'), u"video"_s, u"video/mp4"_s, std::nullopt, std::nullopt, std::nullopt);
    settleUploads();
    EXPECT_TRUE(store->staging().staged()[1].isReady());

    // Signed out: nothing is declared.
    token.reset();
    // The item is still placed in the tray, where its failure can be seen and retried. The count
    // of declarations stays at 2, one for each of the earlier items.
    store->staging()
        .stageData(QByteArray(100, 'z'), u"video"_s, u"video/mp4"_s, std::nullopt, std::nullopt, std::nullopt);
    settleUploads();
    EXPECT_EQ(store->staging().staged()[2].phase,
              StagedAttachment::Phase(StagedAttachment::Failed{u"Not signed in"_s}));
    EXPECT_EQ(api.declarations.size(), 2);
}

//! An image message with its attachment on the API server, listed in the store.
ChatMessageDTO imageMessage(const PartyID &party, quint64 revision, qint64 bytes = 100)
{
    // Only builds the message; a caller lists it with `applySignal`. The sender is a random user,
    // so it counts as received, not as the viewer's own.
    ChatMessageDTO message;
    message.id = MessageID(QUuid::createUuid());
    message.partyID = party;
    message.senderUserID = UserID(QUuid::createUuid());
    message.kind = u"image"_s;
    message.revision = revision;
    const AssetID asset(QUuid::createUuid());
    // The token "old" is what the tests on expired links expect to be replaced by "fresh". The
    // dimensions are fixed at 32 by 32, whatever size the served picture really has.
    message.attachment = ChatAttachmentDTO{asset,
                                           u"image"_s,
                                           u"image/jpeg"_s,
                                           bytes,
                                           u"LEHV6nWB2yk8pyo0adR*.7kCMdnj"_s,
                                           32,
                                           32,
                                           u"/v1/assets/"_s + asset.description() + u"/blob"_s,
                                           u"old"_s};
    return message;
}

QByteArray jpegBytes(int width, int height)
{
    // A single colour compresses well, so the encoded bytes stay small while the decoded picture
    // takes its full size. The cache tests depend on that difference.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(20, 120, 200));
    QByteArray bytes;
    // QBuffer writes straight into `bytes`, so the array is complete as soon as `save` returns.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// The journal on disk is all that survives a killed process. From it a new store learns which
// files and assets of its own party to delete, and that it has to tell the user.
TEST_F(ChatSendTest, ALaunchAfterAKillClearsWhatTheTrayLeftAndSaysItWasNotSent)
{
    test::PrivateTemporaryFolder temporaryFolder;
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    // The `chat` folder does not exist yet, so the journal has to create it when it stores its
    // first entry.
    const QString journalPath = data.filePath(u"chat/staged.json"_s);
    // What a run killed mid-upload left: its staged file and its declared asset, and another party's item.
    const QString leftFile = QDir::temp().filePath(u"hovella-chat-LEFT"_s);
    {
        // The inner scope closes the file, so its contents are on disk before the new store looks
        // for it.
        QFile file(leftFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("half a photo");
    }
    const AssetID leftAsset(QUuid::createUuid());
    // Another party's entry names the same file but no asset. It has to survive this party's
    // cleanup unchanged.
    const ChatStagingJournal::Entry otherParty{QUuid::createUuid(), PartyID(QUuid::createUuid()), leftFile, {}};
    ChatStagingJournal journal(journalPath);
    journal.put({QUuid::createUuid(), party, leftFile, leftAsset});
    journal.put(otherParty);

    // Differs from the fixture's context mainly in its last field, the journal path. It shares the
    // fakes, so the deletions made by the new store appear in `api.removed`.
    const ChatContext context{party,
                              viewer,
                              api,
                              api,
                              signaling,
                              clock,
                              [this] {
                                  return token;
                              },
                              false,
                              QString(),
                              {},
                              ChatResyncPolicy{},
                              journalPath};
    // Declared before the store that refers to them, so they are destroyed after it.
    ChatAttachments relaunchedAttachments(context);
    auto relaunched = std::make_unique<ChatStore>(context, relaunchedAttachments);
    // No one calls `run` on this store: constructing it is enough to start the cleanup, which
    // finishes as the events are handled.
    test::handleWaitingEvents();
    EXPECT_FALSE(QFileInfo::exists(leftFile));
    EXPECT_EQ(api.removed, (QList<AssetID>{leftAsset})) << "the asset left at the server is deleted";
    EXPECT_EQ(relaunched->staging().mediaErrorMessage(),
              u"A photo or video you were sending when Hovella closed wasn't sent. Attach it again."_s);
    // A new journal object reads the file again, so this checks what is on disk and not what the
    // store holds in memory.
    EXPECT_EQ(ChatStagingJournal(journalPath).take(party), QList<ChatStagingJournal::Entry>{});

    // While an item is staged the journal names it and its declared asset; once it leaves the tray, it goes.
    relaunched->staging().stageData(jpegBytes(16, 16), u"image"_s, u"image/jpeg"_s, 16, 16, std::nullopt);
    // Ready implies declared, so from here on the journal entry has an asset id to compare. The
    // check for an empty tray keeps `first()` from being called on an empty list.
    test::waitFor([&] {
        return !relaunched->staging().staged().isEmpty() && relaunched->staging().staged().first().isReady();
    });
    ChatStagingJournal reader(journalPath);
    const QList<ChatStagingJournal::Entry> noted = reader.take(party);
    ASSERT_EQ(noted.size(), 1);
    EXPECT_EQ(noted.first().asset, std::optional(api.declaredID));
    EXPECT_TRUE(QFileInfo::exists(noted.first().filePath));
    // `take` removes the entries it returns. The entry is put back so that the empty result below
    // proves that removing the item deleted it, not this reading.
    reader.put(noted.first());
    relaunched->staging().removeStaged(relaunched->staging().staged().first().id);
    EXPECT_TRUE(reader.take(party).isEmpty());
    EXPECT_EQ(reader.take(otherParty.party), QList<ChatStagingJournal::Entry>{otherParty}) << "another chat's is kept";
}

// Guards the moment between a reply and the resumption of the coroutine that waits for it. A
// stopped upload must notice the stop before it touches the store, which no longer exists by then.
TEST_F(ChatSendTest, SigningOutTheMomentADeclarationArrivesLeavesTheGoneStoreAlone)
{
    // Holds the declaration's reply until the test resolves the gate, so the upload is known to be
    // waiting at that point.
    api.declarationGate = std::make_shared<OneShot<void>>();
    store->staging().stageData(jpegBytes(16, 16), u"image"_s, u"image/jpeg"_s, 16, 16, std::nullopt);
    ASSERT_TRUE(test::runUntil([this] {
        return !api.declarations.isEmpty();
    }));
    // The reply arrives, and before the upload resumes the user signs out: the store and its parts go.
    api.declarationGate->resolve();
    // The order matters: the run is stopped first, then the store goes, then the attachments it
    // refers to. Only the next handling of events would let the upload continue.
    running.cancel();
    store.reset();
    attachments.reset();
    test::handleWaitingEvents();
    EXPECT_EQ(api.uploads, 0) << "a stopped upload sends nothing after its declaration";
}

// Three sets of results are kept by message id: the placeholder made from the hash, the downloaded
// bytes and the decoded picture. Bytes that cannot be decoded fill only the second.
TEST_F(ChatSendTest, AnImageShowsItsPlaceholderThenItsPictureDownloadedOnce)
{
    const ChatMessageDTO message = imageMessage(party, 1);
    store->timeline().applySignal({message});
    const QByteArray jpeg = jpegBytes(64, 48);
    // Captures `jpeg` by reference, which is sound because each load that uses it ends inside
    // `runTask` while the array is still in scope.
    api.download = [&](const QString &, const QString &) {
        return jpeg;
    };
    test::runTask(store->attachments().loadAttachment(message));
    ASSERT_TRUE(store->attachments().images().contains(message.id));
    // The size comes from the decoded bytes, 64 by 48, and not from the 32 by 32 stated in the
    // message.
    EXPECT_EQ(store->attachments().images().value(message.id).size(), QSize(64, 48));
    EXPECT_EQ(store->attachments().placeholders().value(message.id).size(), QSize(32, 32));
    ASSERT_EQ(api.downloads.size(), 1);
    EXPECT_EQ(api.downloads[0].second, u"old"_s) << "the attachment's own token, not the access token";
    EXPECT_EQ(store->attachments().cacheBytes(), jpeg.size());
    test::runTask(store->attachments().loadAttachment(message));
    EXPECT_EQ(api.downloads.size(), 1) << "shown once, downloaded once";

    // Bytes that are no image stay cached and say so.
    const ChatMessageDTO broken = imageMessage(party, 2);
    store->timeline().applySignal({broken});
    api.download = [](const QString &, const QString &) {
        return QByteArray(500, 'x');
    };
    // The 500 bytes arrived intact and only decoding failed, so they still count in `cacheBytes`:
    // the first picture's size plus 500.
    test::runTask(store->attachments().loadAttachment(broken));
    EXPECT_EQ(store->attachments().errors().value(broken.id), u"Couldn't display attachment"_s);
    EXPECT_EQ(store->attachments().cacheBytes(), jpeg.size() + 500);

    // A body past the cap is refused as it arrives: the cap goes with the request, and nothing is kept.
    const ChatMessageDTO huge = imageMessage(party, 3);
    store->timeline().applySignal({huge});
    api.download = [](const QString &, const QString &) {
        // One byte more than the limit, the smallest body that has to be refused.
        return QByteArray(ChatAttachments::maxDownloadBytes + 1, 'x');
    };
    test::runTask(store->attachments().loadAttachment(huge));
    EXPECT_EQ(api.downloadLimits.last(), ChatAttachments::maxDownloadBytes);
    EXPECT_EQ(store->attachments().errors().value(huge.id), u"Couldn't download attachment"_s);
    EXPECT_FALSE(store->attachments().data().contains(huge.id));

    // A clear empties every cache.
    signaling.push({ChatClearedPayload{party, viewer, Instant(), 5}});
    test::handleWaitingEvents();
    EXPECT_TRUE(store->attachments().images().isEmpty());
    EXPECT_TRUE(store->attachments().placeholders().isEmpty());
    EXPECT_EQ(store->attachments().cacheBytes(), 0);
    EXPECT_EQ(store->attachments().imageCacheBytes(), 0);
}

// A refused link token is replaced by loading the history once and reading the message's new token
// from it. A second refusal ends in an error, so a link that stays refused cannot cause a loop of
// reloads.
TEST_F(ChatSendTest, AnExpiredLinkIsRefreshedOnceFromTheHistory)
{
    ChatMessageDTO message = imageMessage(party, 1);
    store->timeline().applySignal({message});
    const QByteArray jpeg = jpegBytes(16, 16);
    // Answers by token: "old" gets a 401, "fresh" gets the picture.
    api.download = [&](const QString &, const QString &linkToken) {
        if (linkToken != u"fresh"_s) {
            throw APIFailure::status(401);
        }
        return jpeg;
    };
    auto loading = std::make_shared<bool>(false);
    // The lambda captures nothing and receives all it needs as parameters, which are kept in the
    // coroutine frame. Captures would be lost, because the lambda object is destroyed at the end
    // of this statement while the coroutine is still waiting.
    detach([](ChatStore *store, ChatMessageDTO message, std::shared_ptr<bool> done) -> QCoro::Task<void> {
        co_await store->attachments().loadAttachment(message);
        *done = true;
    }(store.get(), message, loading));
    // SetUp made the first load, so the second is the one that the refused link caused.
    test::waitFor([&] {
        return api.loads.size() == 2;
    }); // the history, asked with the access token
    EXPECT_EQ(api.bearers.last(), u"access"_s);
    // Same id and same revision, only another token: the listed copy has to take over the new
    // token although the message itself did not change.
    ChatMessageDTO fresh = message;
    fresh.attachment->downloadToken = u"fresh"_s;
    api.loads.back()->resolve(ChatHistoryDTO{{fresh}, 1});
    test::waitFor([&] {
        return *loading;
    });
    EXPECT_TRUE(store->attachments().images().contains(message.id));
    EXPECT_FALSE(store->attachments().errors().contains(message.id));
    EXPECT_EQ(store->timeline().messages()[0].attachment->downloadToken, u"fresh"_s)
        << "the listed copy is the fresh one";
    // One download was refused with the old token and one succeeded with the fresh one.
    EXPECT_EQ(api.downloads.size(), 2);

    // Still refused after the refresh: no second refresh.
    const ChatMessageDTO other = imageMessage(party, 2);
    store->timeline().applySignal({other});
    // The return type is written out because the body only throws; it would otherwise be deduced
    // as void and not fit `download`.
    api.download = [](const QString &, const QString &) -> QByteArray {
        throw APIFailure::status(403);
    };
    auto failed = std::make_shared<bool>(false);
    detach([](ChatStore *store, ChatMessageDTO message, std::shared_ptr<bool> done) -> QCoro::Task<void> {
        co_await store->attachments().loadAttachment(message);
        *done = true;
    }(store.get(), other, failed));
    test::waitFor([&] {
        return api.loads.size() == 3;
    });
    api.loads.back()->resolve(ChatHistoryDTO{{other}, 2});
    test::waitFor([&] {
        return *failed;
    });
    EXPECT_EQ(store->attachments().errors().value(other.id), u"Couldn't download attachment"_s);
    EXPECT_EQ(api.loads.size(), 3u);
    // Two downloads for the first message and two for this one, before and after its refresh.
    EXPECT_EQ(api.downloads.size(), 4);

    // 404 is not refreshed.
    const ChatMessageDTO gone = imageMessage(party, 3);
    store->timeline().applySignal({gone});
    api.download = {};
    // Fails without a history request: the count of loads stays at 3, since a new token would not
    // bring back a file that is gone.
    test::runTask(store->attachments().loadAttachment(gone));
    EXPECT_EQ(store->attachments().errors().value(gone.id), u"Couldn't download attachment"_s);
    EXPECT_EQ(api.loads.size(), 3u);
}

// Downloaded bytes and decoded pictures have separate budgets. When one is exceeded, the entry
// stored longest ago goes first.
TEST_F(ChatSendTest, TheCachesKeepToTheirBudgetsInStoringOrder)
{
    QList<ChatMessageDTO> messages;
    for (quint64 revision = 1; revision <= 3; ++revision) {
        messages.append(imageMessage(party, revision));
        store->timeline().applySignal({messages.last()});
    }
    api.download = [](const QString &, const QString &) {
        // 20 MiB each: two make 40 and fit, while the third would make 60. The bytes are no image,
        // so only the byte cache is touched here.
        return QByteArray(20 * 1024 * 1024, 'x');
    };
    for (const ChatMessageDTO &message : messages) {
        test::runTask(store->attachments().loadAttachment(message));
    }
    EXPECT_FALSE(store->attachments().data().contains(messages[0].id)) << "the third 20 MiB evicts the first";
    EXPECT_TRUE(store->attachments().data().contains(messages[2].id));
    EXPECT_EQ(store->attachments().cacheBytes(), 40 * 1024 * 1024);

    const ChatMessageDTO large = imageMessage(party, 4);
    store->timeline().applySignal({large});
    api.download = [](const QString &, const QString &) {
        // One byte more than 25 MiB, which is 26,214,400. The body is refused, so it neither
        // enters the cache nor evicts anything.
        return QByteArray(26'214'401, 'x');
    };
    test::runTask(store->attachments().loadAttachment(large));
    EXPECT_EQ(store->attachments().errors().value(large.id), u"Couldn't download attachment"_s);
    EXPECT_FALSE(store->attachments().data().contains(large.id));

    // Nine pictures of 2048 by 1536 (12,582,912 bytes each): eight fit, the ninth evicts the oldest.
    const QByteArray picture = jpegBytes(2048, 1536);
    // A decoded pixel takes four bytes: 2048 × 1536 × 4 = 12,582,912. The encoded JPEG is far
    // smaller, so the budget for decoded pictures is the one that fills up.
    api.download = [&](const QString &, const QString &) {
        return picture;
    };
    QList<ChatMessageDTO> pictures;
    // Revisions 10 to 18, nine messages in all, each listed and loaded before the next one, so the
    // first picture is also the oldest stored.
    for (quint64 revision = 10; revision < 19; ++revision) {
        pictures.append(imageMessage(party, revision));
        store->timeline().applySignal({pictures.last()});
        test::runTask(store->attachments().loadAttachment(pictures.last()));
    }
    EXPECT_EQ(store->attachments().images().size(), 8);
    EXPECT_FALSE(store->attachments().images().contains(pictures[0].id));
    // Eight pictures take 100,663,296 bytes, which is 96 MiB.
    EXPECT_EQ(store->attachments().imageCacheBytes(), 8 * 12'582'912);
}

// For a video the store hands out a link and a token instead of bytes. Failures the player reports
// and failed refreshes share the error line of the message, and a successful refresh removes it.
TEST_F(ChatSendTest, AVideoIsStreamedFromItsListedLinkAndRefreshedOnDemand)
{
    ChatMessageDTO video = imageMessage(party, 1);
    // Sets the kind on the message and on its attachment together, as the two have to agree.
    video.kind = video.attachment->kind = u"video"_s;
    video.attachment->mime = u"video/mp4"_s;
    store->timeline().applySignal({video});
    // Its tile shows the blurred poster its sender made; the file itself is never downloaded for it.
    test::runTask(store->attachments().loadAttachment(video));
    EXPECT_EQ(store->attachments().placeholders().value(video.id).size(), QSize(32, 32));
    EXPECT_TRUE(api.downloads.isEmpty());
    EXPECT_FALSE(store->attachments().images().contains(video.id));
    const QString path = video.attachment->downloadURL;
    // The path listed in the message is resolved against the API server's address and paired with
    // the attachment's own token.
    EXPECT_EQ(store->videoSource(video), (ChatVideoSource{QUrl(u"http://127.0.0.1:8000"_s + path), u"old"_s}));
    // A full link to another host gives no source. The copy has a new id, so the last check can
    // tell that this refusal records no error either.
    ChatMessageDTO elsewhere = video;
    elsewhere.attachment->downloadURL = u"https://evil.example"_s + path;
    elsewhere.id = MessageID(QUuid::createUuid());
    EXPECT_FALSE(store->videoSource(elsewhere)) << "an untrusted host gives nothing";
    EXPECT_FALSE(store->attachments().errors().contains(elsewhere.id));

    store->attachments().reportVideoFailure(video.id);
    EXPECT_EQ(store->attachments().errors().value(video.id), u"Couldn't load video"_s);
    // Two layers of optional keep two answers apart: an empty outer one means the coroutine is
    // still running, an empty inner one that it finished without a source. `**loaded` passes
    // through the pointer and the outer layer to the inner one.
    auto loaded = std::make_shared<std::optional<std::optional<ChatVideoSource>>>();
    detach([](ChatStore *store, ChatMessageDTO message, decltype(loaded) out) -> QCoro::Task<void> {
        *out = co_await store->attachments().loadVideoSource(message);
    }(store.get(), video, loaded));
    test::waitFor([&] {
        return api.loads.size() == 2;
    });
    ChatMessageDTO fresh = video;
    fresh.attachment->downloadToken = u"fresh"_s;
    api.loads.back()->resolve(ChatHistoryDTO{{fresh}, 1});
    test::waitFor([&] {
        return loaded->has_value();
    });
    EXPECT_EQ(**loaded, (ChatVideoSource{QUrl(u"http://127.0.0.1:8000"_s + path), u"fresh"_s}));
    EXPECT_FALSE(store->attachments().errors().contains(video.id));
    // `video` still holds the token "old", so the fresh one can only come from looking up the
    // listed message.
    EXPECT_EQ(store->videoSource(video)->capability, u"fresh"_s) << "the listed copy was refreshed";

    // A history without the message: nothing, and the error line.
    auto missing = std::make_shared<std::optional<std::optional<ChatVideoSource>>>();
    detach([](ChatStore *store, ChatMessageDTO message, decltype(missing) out) -> QCoro::Task<void> {
        *out = co_await store->attachments().loadVideoSource(message);
    }(store.get(), video, missing));
    test::waitFor([&] {
        return api.loads.size() == 3;
    });
    // The history arrives but does not contain the message, so there is no new token to be had,
    // and the load ends with an empty source instead of waiting on.
    api.loads.back()->resolve(ChatHistoryDTO{{}, 1});
    test::waitFor([&] {
        return missing->has_value();
    });
    EXPECT_FALSE(**missing);
    EXPECT_EQ(store->attachments().errors().value(video.id), u"Couldn't load video"_s);
    // The message stays listed with its error, although the history just loaded did not contain
    // it.
    EXPECT_EQ(store->timeline().messages().size(), 1);
}

} // namespace
} // namespace hv
