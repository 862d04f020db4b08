// The chat panel's rules over a real chat store with fake ports on a virtual clock: who is named on a row, where
// the list goes when messages and the viewer's own sends arrive, "New messages", the pending rows' retry and
// delete, the staged tray, the attachment tiles and the viewer's wait for a video.

#include "Features/ChatUI/ChatKinds.h"
#include "Features/ChatUI/ChatPanelModel.h"
#include "Features/ChatUI/FakeChatStoreRig.h"
#include "Features/ChatUI/RecentsStripModel.h"
#include "Networking/Signaling/SignalingErrors.h"
#include "Photos/PhotosConsentAuthorizer.h"
#include "support/ModelTesting.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace hv::chatui {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Encodes a solid-colour image in memory, so a test needs no file. The buffer writes straight into
// `bytes`, which therefore holds the whole JPEG once `save` returns. The tests use it both as
// media to stage and as the answer to a download.
QByteArray jpegOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(20, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

//! A player the test drives: what the viewer asked of it and the status it reports.
class FakeVideoPlayer final : public ChatVideoPlaying
{
public:
    // Shared between the test and the player, because the panel owns the player itself. The test
    // can still read `stops` after the viewer and its player are gone. A player starts out as
    // Loading with no position, so a video keeps waiting until a test sets the status.
    struct Log
    {
        QList<ChatVideoSource> played;
        int stops = 0;
        bool paused = false;
        Status status = Status::Loading;
        std::optional<double> position;
    };
    explicit FakeVideoPlayer(std::shared_ptr<Log> log)
        : m_log(std::move(log))
    { }
    void play(const ChatVideoSource &source) override { m_log->played.append(source); }
    void stop() override { ++m_log->stops; }
    void setPaused(bool paused) override { m_log->paused = paused; }
    Status status() const override { return m_log->status; }
    std::optional<double> positionSeconds() const override { return m_log->position; }
    void setVideoSink(QObject *) override { }

private:
    std::shared_ptr<Log> m_log;
};

// The rig is a base class, so each test reaches the store, the fake signaling and API and the
// virtual clock by name. A test normally calls `start` to load a history and then `open` to build
// the panel over it; the loading test opens first to see the panel before any history.
class ChatPanelModelTest : public ::testing::Test, protected test::FakeChatStoreRig
{
protected:
    //! Runs the store and answers its first history load with `messages`.
    void start(QList<ChatMessageDTO> messages = {})
    {
        // Read before the list is moved away. The messages made by `message()` from revision 0 are
        // numbered 1 to their count, so the count is also the history's revision: with 40 messages
        // the next one pushed is 41, newer than all that loaded.
        revision = messages.size();
        FakeChatStoreRig::start(std::move(messages), revision);
    }

    void open(bool allowAttach = true)
    {
        ChatPanelModel::Dependencies deps;
        // The store and the clock are passed as plain pointers, so the panel must go before them.
        // It does: members of this class are destroyed before the rig it derives from.
        deps.store = store.get();
        deps.viewer = viewer;
        deps.allowAttach = allowAttach;
        deps.clock = &clock;
        // Any player the panel asks for writes to the one log, so the plays of a first attempt and
        // of a retry end up in the same list, in order.
        deps.players = [this] {
            return std::make_unique<FakeVideoPlayer>(player);
        };
        panel = std::make_unique<ChatPanelModel>(std::move(deps));
        test::checkModel(panel->messages());
        test::checkModel(panel->pending());
        test::checkModel(panel->staged());
    }

    // Without a sender the message is Ann's. Every sender but the viewer gets the display name
    // "Ann", Ben too, so tests that tell the two apart must do it by user ID, and labels for Ben's
    // messages read "Ann: ...".
    ChatMessageDTO message(std::optional<UserID> sender = std::nullopt)
    {
        ChatMessageDTO m;
        m.id = MessageID(QUuid::createUuid());
        m.partyID = party;
        m.senderUserID = sender.value_or(ann);
        m.senderDisplayName = m.senderUserID == viewer ? u"Me"_s : u"Ann"_s;
        m.kind = u"text"_s;
        // The count goes up here, before the next line stores it, so body and revision carry the
        // same number: from revision 0 the first message is "message 1" with revision 1.
        m.body = u"message %1"_s.arg(++revision);
        m.revision = revision;
        return m;
    }

    // Starts from `message()`, so the sender is Ann and the revision moves on by one as for a
    // text. The body is emptied, leaving the attachment as the only content, and the video test
    // looks for "token-1" again in what the player was given.
    ChatMessageDTO attachmentMessage(const QString &kind)
    {
        ChatMessageDTO m = message();
        m.kind = kind;
        m.body.clear();
        const AssetID asset(QUuid::createUuid());
        m.attachment = ChatAttachmentDTO{asset,
                                         kind,
                                         kind == u"video"_s ? u"video/mp4"_s : u"image/jpeg"_s,
                                         100,
                                         std::nullopt,
                                         32,
                                         32,
                                         u"/v1/assets/"_s + asset.description() + u"/blob"_s,
                                         u"token-1"_s};
        return m;
    }

    QList<ChatMessageDTO> history(int count)
    {
        QList<ChatMessageDTO> list;
        for (int i = 0; i < count; ++i) {
            list.append(message());
        }
        return list;
    }

    // Delivers one message and lets the waiting events run, so a test can check the store and the
    // panel on the very next line. A test that wants several messages to arrive together must push
    // to `signaling` itself.
    void push(const ChatMessageDTO &m)
    {
        signaling.push({m});
        test::handleWaitingEvents();
    }

    QVariant role(KeyedListModel *model, int row, const QString &name) const { return model->value(row, name); }

    const UserID ann{QUuid::createUuid()};
    const UserID ben{QUuid::createUuid()};
    quint64 revision = 0;
    std::shared_ptr<FakeVideoPlayer::Log> player = std::make_shared<FakeVideoPlayer::Log>();
    std::unique_ptr<ChatPanelModel> panel; // goes before the rig's store
};

TEST_F(ChatPanelModelTest, RowsNameTheFirstOfEachRunAndSideWithTheirAuthor)
{
    revision = 0;
    QList<ChatMessageDTO> messages{message(ann), message(ann), message(viewer), message(ben), message(ben)};
    start(messages);
    open();
    KeyedListModel *rows = panel->messages();
    ASSERT_EQ(rows->count(), 5);
    // The senders are Ann, Ann, the viewer, Ben, Ben. A row shows its sender when the row above is
    // someone else's or there is none, which gives rows 0, 2 and 3; the viewer's own row counts as
    // a run like the others.
    const QList<bool> showSender{true, false, true, true, false};
    const QList<bool> outgoing{false, false, true, false, false};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(role(rows, i, u"showSender"_s).toBool(), showSender[i]) << i;
        EXPECT_EQ(role(rows, i, u"isOutgoing"_s).toBool(), outgoing[i]) << i;
        EXPECT_EQ(role(rows, i, u"identifier"_s).toString(), u"party.chat.row.%1"_s.arg(i));
    }
    EXPECT_EQ(role(rows, 0, u"accessibilityLabel"_s).toString(), u"Ann: message 1"_s);
}

TEST_F(ChatPanelModelTest, LoadingThenALoadErrorWithARetry)
{
    // Opened before the store runs, so the panel is seen while no history has come. The fixture's
    // `start` is not used here because it would answer the first load, which this test has to fail
    // by hand.
    open();
    EXPECT_TRUE(panel->listState().showsLoading);
    running.start([this](std::stop_token stop) {
        return store->run(stop);
    });
    test::handleWaitingEvents();
    ASSERT_EQ(api.loads.size(), 1u);
    api.loads.back()->fail(std::make_exception_ptr(APIFailure::status(503)));
    test::handleWaitingEvents();
    EXPECT_FALSE(panel->listState().showsLoading);
    EXPECT_EQ(panel->listState().loadError, u"Server error (503)"_s);

    // Counted after the failure, so only a load that the retry asks for can raise the number.
    const auto loadsBefore = api.loads.size();
    panel->retryLoading();
    test::handleWaitingEvents();
    EXPECT_GT(api.loads.size(), loadsBefore) << "Retry loading asks for the history again";
}

TEST_F(ChatPanelModelTest, NewMessagesWaitBelowWhileTheListIsScrolledUp)
{
    start(history(40));
    open();
    QSignalSpy scrolls(panel->follow(), &ChatListFollow::scrollRequested);

    // At the end of the list a new message is followed.
    panel->follow()->setScrollGeometry(3000, 2600, 400);
    // The three numbers are content height, scroll position and visible height. Here 3000 - 2600 -
    // 400 = 0, so the list stands exactly at its end when the message comes.
    push(message());
    ASSERT_EQ(scrolls.size(), 1);
    EXPECT_EQ(scrolls.takeFirst().at(0).toString(), store->timeline().messages().constLast().id.description());
    EXPECT_FALSE(panel->follow()->showsNewMessages());

    // Rows that come in faster than the list follows them leave it short of the end: it goes on after them.
    panel->follow()->setScrollGeometry(3400, 2600, 400);
    // The content grew by 400 while the position stayed, so the list is now 400 points short of
    // the end. No reader scrolled it there, so it still counts as following and asks to scroll
    // again.
    ASSERT_EQ(scrolls.size(), 1);
    EXPECT_EQ(scrolls.takeFirst().at(0).toString(), store->timeline().messages().constLast().id.description());
    panel->follow()->setScrollGeometry(3400, 2700, 400);
    EXPECT_TRUE(scrolls.isEmpty()) << "the list moving on its way there asks nothing more";
    // The list is still 300 points short (3400 - 2700 - 400), yet the message is followed:
    // distance alone does not end the following, only a reader's scroll does.
    push(message());
    ASSERT_EQ(scrolls.size(), 1) << "still at the newest";
    scrolls.clear();

    // The reader scrolls to 65 points above the end, which is not near: the list stays and "New messages" shows.
    panel->follow()->setReaderScrolling(true);
    // 3000 - 2535 - 400 = 65, one point beyond the limit of 64. The change lies between the two
    // `setReaderScrolling` calls, which marks it as the reader's own move and so ends the
    // following.
    panel->follow()->setScrollGeometry(3000, 2535, 400);
    panel->follow()->setReaderScrolling(false);
    EXPECT_FALSE(panel->follow()->isNearBottom());
    push(message());
    EXPECT_TRUE(scrolls.isEmpty());
    EXPECT_TRUE(panel->follow()->showsNewMessages());
    // The distance grows from 65 to 165 with the position unchanged. The same kind of growth asked
    // for a scroll earlier, when the list was following.
    panel->follow()->setScrollGeometry(3100, 2535, 400);
    EXPECT_TRUE(scrolls.isEmpty()) << "content that grows below a reader who left the end does not move the list";

    // The control goes to the message that was last when it showed, and hides.
    const QString last = store->timeline().messages().constLast().id.description();
    panel->follow()->useNewMessages();
    ASSERT_EQ(scrolls.size(), 1);
    EXPECT_EQ(scrolls.takeFirst().at(0).toString(), last);
    EXPECT_FALSE(panel->follow()->showsNewMessages());

    // Scrolling back within 64 points hides it as well.
    panel->follow()->setReaderScrolling(true);
    panel->follow()->setScrollGeometry(3000, 2400, 400);
    // The list is 200 points above the end (3000 - 2400 - 400), so this message brings the control
    // back for the second way of hiding it.
    push(message());
    EXPECT_TRUE(panel->follow()->showsNewMessages());
    // 3000 - 2536 - 400 = 64, which still counts as near: the limit itself is included. With the
    // 65 tested above, this pins the boundary from both sides.
    panel->follow()->setScrollGeometry(3000, 2536, 400);
    panel->follow()->setReaderScrolling(false);
    EXPECT_TRUE(panel->follow()->isNearBottom());
    EXPECT_FALSE(panel->follow()->showsNewMessages());
}

// What a screen reader reads out while the chat has the focus: other members' messages as they come, never the
// history that loads, never the viewer's own, and each of a burst in order.
TEST_F(ChatPanelModelTest, OtherMembersMessagesAreReadOutAsTheyCome)
{
    start(history(3));
    open();
    // Watched only once the panel stands over the loaded history; the events handled next would
    // show a late announcement of those three messages.
    QSignalSpy arrived(panel.get(), &ChatPanelModel::arrived);
    test::handleWaitingEvents();
    EXPECT_TRUE(arrived.isEmpty()) << "the history that loaded";

    const ChatMessageDTO fromAnn = message(ann);
    push(fromAnn);
    ASSERT_EQ(arrived.size(), 1);
    EXPECT_EQ(arrived.takeFirst().at(0).toString(), u"Ann: "_s + fromAnn.body);

    push(message(viewer));
    EXPECT_TRUE(arrived.isEmpty()) << "the viewer's own message";

    QList<ChatMessageDTO> burst{message(ann), message(ben), message(viewer), message(ann), message(ben)};
    // Pushed without handling events in between, so all five are waiting when the loop runs. This
    // shows that messages taken in together are neither merged nor reordered.
    for (const ChatMessageDTO &m : burst) {
        signaling.push({m});
    }
    test::handleWaitingEvents();
    QStringList spoken;
    for (const QList<QVariant> &sentence : std::as_const(arrived)) {
        spoken.append(sentence.at(0).toString());
    }
    // Four sentences for five messages: index 2 is the viewer's own and is left out. Ben's two
    // also begin with "Ann" because `message()` gives that name to everyone but the viewer.
    EXPECT_EQ(spoken,
              QStringList({u"Ann: "_s + burst[0].body,
                           u"Ann: "_s + burst[1].body,
                           u"Ann: "_s + burst[3].body,
                           u"Ann: "_s + burst[4].body}));
}

TEST_F(ChatPanelModelTest, AnOwnSendIsFollowedWhereverTheListIsAndSentOnce)
{
    start(history(40));
    open();
    // The list is at its very top, 2600 points above the end (3000 - 0 - 400), far outside the 64
    // points that count as near.
    panel->follow()->setScrollGeometry(3000, 0, 400);
    QSignalSpy scrolls(panel->follow(), &ChatListFollow::scrollRequested);

    panel->composer()->setDraft(u"on my way"_s);
    EXPECT_TRUE(panel->composer()->canSend());
    panel->composer()->submit();
    panel->composer()->submit(); // a double press
    test::handleWaitingEvents();

    ASSERT_EQ(signaling.sent.size(), 1u) << "the second submit finds the draft taken";
    ASSERT_EQ(panel->pending()->count(), 1);
    ASSERT_EQ(scrolls.size(), 1);
    // The scroll goes to the pending row's own key, since the message has no place in the timeline
    // yet. The reply is left open in this test, so the row is still there to compare with.
    EXPECT_EQ(scrolls.first().at(0).toString(), panel->pending()->keyAt(0));
    EXPECT_TRUE(scrolls.first().at(1).toBool()) << "the row is a pending one";
    EXPECT_EQ(role(panel->pending(), 0, u"accessibilityLabel"_s).toString(), u"Sending: on my way"_s);
    EXPECT_EQ(role(panel->pending(), 0, u"kind"_s).toInt(), int(ChatKinds::PendingKind::TextSend));
    EXPECT_TRUE(panel->composer()->draft().isEmpty());
    EXPECT_FALSE(panel->composer()->canSend());
}

TEST_F(ChatPanelModelTest, AFailedSendOffersRetryAndDelete)
{
    start();
    open();
    panel->composer()->setDraft(u"hello"_s);
    panel->composer()->submit();
    test::handleWaitingEvents();
    ASSERT_EQ(signaling.sent.size(), 1u);
    // The fake holds each reply until the test settles it, so the failure comes only after the
    // send has been recorded.
    signaling.sent[0].reply->fail(std::make_exception_ptr(SignalingFailure::notConnected()));
    test::handleWaitingEvents();
    ASSERT_EQ(panel->pending()->count(), 1);
    EXPECT_TRUE(role(panel->pending(), 0, u"isFailed"_s).toBool());
    EXPECT_EQ(role(panel->pending(), 0, u"accessibilityLabel"_s).toString(), u"Not sent: hello"_s);

    // Kept for the rest of the test: the row has the same key through failure, retry and second
    // failure, so the key the user's first tap named still finds it at the end.
    const QString key = panel->pending()->keyAt(0);
    panel->retryPending(key);
    test::handleWaitingEvents();
    ASSERT_EQ(signaling.sent.size(), 2u) << "retried with the same operation";
    // With the same operation ID, a repeat can be recognised as the same send and not taken for a
    // second message.
    EXPECT_EQ(signaling.sent[1].operationID, signaling.sent[0].operationID);
    EXPECT_FALSE(role(panel->pending(), 0, u"isFailed"_s).toBool());
    panel->retryPending(key); // while sending: nothing
    test::handleWaitingEvents();
    EXPECT_EQ(signaling.sent.size(), 2u);

    signaling.sent[1].reply->fail(std::make_exception_ptr(SignalingFailure::notConnected()));
    test::handleWaitingEvents();
    panel->discardPending(key);
    EXPECT_EQ(panel->pending()->count(), 0);
}

TEST_F(ChatPanelModelTest, TheStagedTrayRetriesOnlyAFailedUpload)
{
    start();
    open();
    // Set before staging, because staging starts the upload by itself; no call in this test asks
    // for the first one.
    api.failUploadWith = u"503"_s;
    store->staging().stageData(jpegOf(32, 32), u"image"_s, u"image/jpeg"_s, 32, 32, jpegOf(8, 8));
    KeyedListModel *staged = panel->staged();
    // The count is checked first, so the phase is not read from a row that does not exist yet.
    test::waitFor([&] {
        return staged->count() == 1 && role(staged, 0, u"phase"_s).toInt() == int(ChatKinds::StagedPhase::Failed);
    });
    EXPECT_EQ(role(staged, 0, u"identifier"_s).toString(), u"party.chat.staged.0"_s);
    EXPECT_EQ(role(staged, 0, u"phase"_s).toInt(), int(ChatKinds::StagedPhase::Failed));
    EXPECT_TRUE(role(staged, 0, u"accessibilityLabel"_s).toString().startsWith(u"Attachment 1 failed: "_s));
    EXPECT_TRUE(role(staged, 0, u"cacheKey"_s).toString().startsWith(u"staged-"_s));

    api.failUploadWith.reset();
    // Noted after the failed attempt, so the checks below count only what the taps cause: one more
    // upload for the failed item, none for the ready one.
    const int uploads = api.uploads;
    panel->tapStaged(staged->keyAt(0));
    test::waitFor([&] {
        return role(staged, 0, u"phase"_s).toInt() == int(ChatKinds::StagedPhase::Ready);
    });
    EXPECT_EQ(api.uploads, uploads + 1);
    EXPECT_TRUE(panel->composer()->canSend()) << "ready media sends without text";

    panel->tapStaged(staged->keyAt(0)); // ready: nothing
    test::handleWaitingEvents();
    EXPECT_EQ(api.uploads, uploads + 1);

    panel->removeStaged(staged->keyAt(0));
    test::handleWaitingEvents();
    EXPECT_EQ(staged->count(), 0);
}

TEST_F(ChatPanelModelTest, ATileRetriesAFailedDownloadAndOpensOtherwise)
{
    const ChatMessageDTO photo = attachmentMessage(u"image"_s);
    start({photo});
    open();
    int downloads = 0;
    api.download = [&downloads](const QString &, const QString &) -> QByteArray {
        ++downloads;
        throw APIFailure::status(500);
    };
    const QString key = photo.id.description();
    panel->attachments()->load(key);
    test::waitFor([&] {
        return role(panel->messages(), 0, u"attachmentFailed"_s).toBool();
    });
    EXPECT_EQ(role(panel->messages(), 0, u"attachmentIdentifier"_s).toString(), u"party.chat.attachment.failed"_s);
    EXPECT_EQ(role(panel->messages(), 0, u"attachmentLabel"_s).toString(), u"Attachment failed. Retry download"_s);

    // The working answer must be in place before the tap, since the tap on a failed tile starts
    // the download again at once.
    api.download = [](const QString &, const QString &) {
        return jpegOf(32, 32);
    };
    panel->attachments()->tap(key);
    EXPECT_EQ(panel->attachments()->viewer(), nullptr) << "a failed tile never opens the viewer";
    // Both conditions are needed: a cleared failure does not by itself mean that the image has
    // arrived.
    test::waitFor([&] {
        return !role(panel->messages(), 0, u"attachmentFailed"_s).toBool()
               && !role(panel->messages(), 0, u"image"_s).value<QImage>().isNull();
    });
    EXPECT_EQ(role(panel->messages(), 0, u"attachmentIdentifier"_s).toString(),
              u"party.chat.attachment.image.loaded"_s);

    // The same call as the retry above. The tile's state decides what it does, and with the image
    // loaded it opens the viewer.
    panel->attachments()->tap(key);
    ASSERT_NE(panel->attachments()->viewer(), nullptr);
    EXPECT_EQ(panel->attachments()->viewer()->content(), AttachmentViewerModel::Content::Photo);
    EXPECT_EQ(panel->attachments()->viewer()->image().size(), QSize(32, 32));
}

TEST_F(ChatPanelModelTest, AVideoThatNeverGetsReadyFailsAfterFifteenSecondsAndRetriesWithAFreshLink)
{
    const ChatMessageDTO video = attachmentMessage(u"video"_s);
    start({video});
    open();
    panel->attachments()->tap(video.id.description());
    AttachmentViewerModel *viewer = panel->attachments()->viewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->content(), AttachmentViewerModel::Content::Player);
    ASSERT_EQ(player->played.size(), 1);
    EXPECT_EQ(player->played[0].capability, u"token-1"_s);

    // The virtual clock moves in whole polls, so the limit is met exactly: after 59 the viewer
    // still waits, and the sixtieth turns it to the error. No real time passes.
    clock.advance(59 * AttachmentViewerModel::kPollInterval);
    test::handleWaitingEvents();
    EXPECT_EQ(viewer->content(), AttachmentViewerModel::Content::Player) << "59 polls are still a wait";
    clock.advance(AttachmentViewerModel::kPollInterval);
    test::handleWaitingEvents();
    EXPECT_EQ(viewer->content(), AttachmentViewerModel::Content::Error);
    EXPECT_EQ(viewer->errorText(), u"Couldn't load video"_s);
    // The failure is also kept in the store under the message's ID, not only in the open viewer.
    EXPECT_EQ(store->attachments().errors().value(video.id), u"Couldn't load video"_s);

    // Retry loads the history for a fresh link and plays again from the start.
    ChatMessageDTO fresh = video;
    // Only the token differs from the first copy. The ID stays the same, which is how the reloaded
    // history is matched to the video on show.
    fresh.attachment->downloadToken = u"token-2"_s;
    // Set before the retry, so the second attempt finds a ready player and does not run into the
    // same time limit.
    player->status = ChatVideoPlaying::Status::Ready;
    viewer->retry();
    test::handleWaitingEvents();
    ASSERT_FALSE(api.loads.empty());
    // The last load is the one the retry asked for; the viewer cannot play again until it is
    // answered with the new token.
    api.loads.back()->resolve(ChatHistoryDTO{{fresh}, revision});
    test::waitFor([&] {
        return viewer->content() == AttachmentViewerModel::Content::Player;
    });
    ASSERT_EQ(player->played.size(), 2);
    EXPECT_EQ(player->played[1].capability, u"token-2"_s);

    // Seconds from the player become whole milliseconds at the next poll, 2.5 giving 2500. The
    // later 1.0 would give 1000, but the viewer keeps the furthest point reached.
    player->position = 2.5;
    clock.advance(AttachmentViewerModel::kPollInterval);
    test::handleWaitingEvents();
    EXPECT_EQ(viewer->playbackMilliseconds(), 2500);
    player->position = 1.0; // seeking back does not lower it
    clock.advance(AttachmentViewerModel::kPollInterval);
    test::handleWaitingEvents();
    EXPECT_EQ(viewer->playbackMilliseconds(), 2500);

    viewer->togglePaused();
    EXPECT_TRUE(player->paused);
    EXPECT_TRUE(viewer->paused());

    panel->attachments()->closeViewer();
    test::handleWaitingEvents();
    test::spin(); // the viewer goes by a deferred deletion
    EXPECT_EQ(player->stops, 1) << "closing stops the player";
}

TEST_F(ChatPanelModelTest, WithoutAPlayerAVideoShowsItsErrorHonestly)
{
    const ChatMessageDTO video = attachmentMessage(u"video"_s);
    start({video});
    // Built by hand because `open` always supplies players. With `players` left empty the viewer
    // goes to its error on the tap itself, with no poll and no advance of the clock.
    ChatPanelModel::Dependencies deps;
    deps.store = store.get();
    deps.viewer = viewer;
    deps.clock = &clock;
    panel = std::make_unique<ChatPanelModel>(std::move(deps));
    panel->attachments()->tap(video.id.description());
    ASSERT_NE(panel->attachments()->viewer(), nullptr);
    EXPECT_EQ(panel->attachments()->viewer()->content(), AttachmentViewerModel::Content::Error);
    EXPECT_EQ(panel->attachments()->viewer()->errorText(), u"Couldn't load video"_s);
}

//! The permission as a test sets it; asking grants it.
class GrantingAccess final : public PhotosAuthorizing
{
public:
    PhotosAccessStatus status() const override { return current; }
    QCoro::Task<PhotosAccessStatus> requestAccess() override
    {
        // Stored before returning, so a later `status()` agrees with the answer just given. The
        // coroutine never suspends, so the grant needs no user and no event.
        current = PhotosAccessStatus::Full;
        co_return current;
    }
    PhotosAccessStatus current = PhotosAccessStatus::NotDetermined;
};

TEST_F(ChatPanelModelTest, TheRecentsStripListsTheNewestPhotosOnceAllowedAndStagesATap)
{
    start();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (int i = 0; i < 3; ++i) {
        QImage image(40 + i, 30, QImage::Format_RGB32);
        image.fill(QColor(10 * i, 100, 200));
        ASSERT_TRUE(image.save(QDir(folder.path()).filePath(u"photo-%1.jpg"_s.arg(i))));
    }
    auto access = std::make_shared<GrantingAccess>();
    // The null is the place of the consent question. None is needed here, because `GrantingAccess`
    // answers every request itself.
    RecentsStripModel recents(
        store.get(),
        {std::make_shared<const LibraryPhotos>(std::make_shared<const FolderPhotoLibrary>(QStringList{folder.path()})),
         access,
         nullptr});
    test::checkModel(recents.items());
    test::handleWaitingEvents();
    EXPECT_TRUE(recents.showsAllowRecents());
    EXPECT_EQ(recents.items()->rowCount(), 0) << "nothing is read before the user allows it";

    recents.allowRecents();
    // Waits for the loading to end as well as for the rows, so the reload that follows starts from
    // a settled strip.
    test::waitFor([&] {
        return recents.items()->rowCount() == 3 && !recents.loading();
    });
    EXPECT_FALSE(recents.showsAllowRecents());
    // A reload with the same library changes no row.
    recents.reload();
    test::waitFor([&] {
        return !recents.loading();
    });
    ASSERT_EQ(recents.items()->rowCount(), 3);

    recents.stageRecent(recents.recents().first().id);
    test::waitFor([&] {
        return store->staging().staged().size() == 1;
    });
    EXPECT_EQ(store->staging().staged().first().kind, u"image"_s);
}

TEST_F(ChatPanelModelTest, RecentPhotosCanBeRefusedAndTheSettingsChangeTheAnswerLater)
{
    start();
    QTemporaryDir folder;
    QTemporaryDir settings;
    ASSERT_TRUE(folder.isValid() && settings.isValid());
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor(200, 100, 10));
    ASSERT_TRUE(image.save(QDir(folder.path()).filePath(u"photo.jpg"_s)));
    // The settings live in a file inside a temporary folder, so the consent stored here never
    // reaches the user's own settings and starts out undecided.
    const UserDefaults defaults = UserDefaults::atPath(settings.filePath(u"hovella.conf"_s));
    auto library = std::make_shared<const FolderPhotoLibrary>(QStringList{folder.path()});
    auto question = std::make_shared<PhotosConsentQuestion>();
    // The callback holds the question weakly, so the authorizer does not keep it alive; the test
    // and the strip's dependencies do.
    auto access = std::make_shared<PhotosConsentAuthorizer>(defaults, library, [question = std::weak_ptr(question)] {
        return askPhotosConsent(question);
    });
    // Held by pointer so that the test can destroy the strip early, while its question is still
    // open.
    auto strip = std::make_unique<RecentsStripModel>(
        store.get(),
        RecentsStripModel::Dependencies{std::make_shared<const LibraryPhotos>(library), access, question});
    test::handleWaitingEvents();
    ASSERT_TRUE(strip->showsAllowRecents());

    // The question is put, and closing it undecided changes nothing.
    strip->allowRecents();
    test::handleWaitingEvents();
    ASSERT_TRUE(question->isOpen());
    EXPECT_FALSE(strip->loading()) << "nothing is read while the user decides";
    question->dismiss();
    test::handleWaitingEvents();
    EXPECT_TRUE(strip->showsAllowRecents());
    // The stored consent has three states: no value while undecided, false when refused, true when
    // allowed. Dismissing must leave no value, or the user would never be asked again.
    EXPECT_EQ(PhotosConsentAuthorizer::storedConsent(defaults), std::nullopt);

    // "Don't Allow": the strip keeps "All" alone, and asking again puts no question.
    strip->allowRecents();
    test::handleWaitingEvents();
    question->answer(false);
    test::waitFor([&] {
        return !strip->showsAllowRecents();
    });
    EXPECT_EQ(strip->access(), PhotosAccessStatus::Blocked);
    EXPECT_EQ(strip->items()->rowCount(), 0);
    EXPECT_EQ(PhotosConsentAuthorizer::storedConsent(defaults), false);

    // Allowed later in the settings: the next reload (the window active again) lists the library...
    PhotosConsentAuthorizer::storeConsent(defaults, true);
    // Storing the consent does not tell the strip by itself; it reads the answer again on a
    // reload, and here goes from blocked to listing the one photo.
    strip->reload();
    test::waitFor([&] {
        return strip->items()->rowCount() == 1 && !strip->loading();
    });
    // ...and withdrawn there, the strip empties at the next one.
    PhotosConsentAuthorizer::storeConsent(defaults, false);
    strip->reload();
    test::waitFor([&] {
        return strip->items()->rowCount() == 0;
    });
    // Withdrawn consent is a refusal, not an open decision, so the strip does not offer to ask
    // again.
    EXPECT_FALSE(strip->showsAllowRecents());

    // A strip that goes while its question is open leaves it closed and the decision open.
    UserDefaults(defaults).remove(QString::fromLatin1(PhotosConsentAuthorizer::kConsentKey));
    // With the stored key removed the decision is open once more, so after this reload the strip
    // offers to ask, as it did at the start.
    strip->reload();
    test::handleWaitingEvents();
    ASSERT_TRUE(strip->showsAllowRecents());
    strip->allowRecents();
    test::handleWaitingEvents();
    ASSERT_TRUE(question->isOpen());
    strip.reset();
    test::handleWaitingEvents();
    EXPECT_FALSE(question->isOpen());
    // The question was closed as if dismissed, not answered with a refusal: Blocked here would
    // mean that closing the chat had decided for the user.
    EXPECT_EQ(access->status(), PhotosAccessStatus::NotDetermined);
}

} // namespace
} // namespace hv::chatui
