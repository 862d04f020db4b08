// The chat panel on screen over a real chat store against the devserver: forty messages, a pushed one while the
// list is scrolled up shows "New messages" without moving it, the viewer's own send goes to the end, a double
// Return sends once, and a send that fails offers its retry and delete. Screens go to HV_SCREENSHOT_DIR.

#include "Async/Detach.h"
#include "Async/SystemClock.h"
#include "Async/TaskHandle.h"
#include "DesignSystem/DesktopAppearance.h"
#include "DesignSystem/Theme.h"
#include "Features/ChatUI/BearerChatVideo.h"
#include "Features/ChatUI/ChatPanelModel.h"
#include "Features/ChatUI/FakeChatStoreRig.h"
#include "Photos/PhotosConsentAuthorizer.h"
#include "support/DevServer.h"
#include "support/DevServerChannels.h"
#include "support/FakeFileChooserPortal.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"
#include "support/UiDriver.h"
#include "support/VideoClip.h"

#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QBuffer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QQmlContext>
#include <QQmlProperty>
#include <QTemporaryDir>

namespace hv::chatui {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::DevServer;
using test::runTask;
using test::waitFor;

// The token is taken by value, so the coroutine's frame owns a copy and the string handed in may
// go before the task is awaited.
QCoro::Task<std::optional<QString>> chatViewToken(QString token)
{
    co_return token;
}

// One user made on the devserver: what join() reads from the answer, plus the channels it connects
// for that user. Ann is the viewer whose panel is on screen, Ben the member on the other side.
struct ChatViewMember
{
    QString name;
    QString token;
    UserID id;
    test::DevServerChannels channels;
};

//! The views' animations on a clock of the test's own: installed, they move only when the test steps it.
class SteppedAnimations final : public QAnimationDriver
{
public:
    // Uninstalling hands Qt's animation timer back to its default driver, so it is not left with a
    // pointer to this one. A test declares the object in its body, so that happens before the
    // fixture's TearDown.
    ~SteppedAnimations() override { uninstall(); }
    //! Time since the driver last started, as the animation timer reads it.
    qint64 elapsed() const override { return m_elapsed; }
    //! Frame by frame, as a display would.
    void step(std::chrono::milliseconds by)
    {
        // Time moves in whole frames, so a step that is no multiple of 16 ms is rounded up: 250ms
        // gives 16 frames and 256 ms, 1s gives 63 frames and 1008 ms, while 64ms gives exactly 4.
        for (auto done = 0ms; done < by; done += 16ms) {
            // The time goes up first, because advance() makes the running animations read
            // elapsed(). The other way round, each frame would be drawn with the time of the one
            // before.
            m_elapsed += 16;
            advance();
        }
        // Events that the frames posted are handled once after the last frame, so the caller looks
        // at a view that has caught up.
        test::handleWaitingEvents();
    }

protected:
    void start() override
    {
        // Qt adds elapsed() to the moment the driver started. Time left from an earlier run would
        // be counted again, and the new animation would jump ahead.
        m_elapsed = 0;
        QAnimationDriver::start();
    }

private:
    // In milliseconds; step() raises it and start() puts it back to zero.
    qint64 m_elapsed = 0;
};

// Puts Ann and Ben in one party on a real devserver, each with a chat store of their own. Ann's
// store feeds the panel and Ben's plays the far end, so what a test checks has travelled through
// the server. The tests call show() and fill() themselves, in the order each of them needs.
class ChatPanelViewTest : public ::testing::Test
{
protected:
    // The order follows the data: the party needs the ids that join() fills in, and the stores
    // need the party. Both stores have finished their first load when this returns.
    void SetUp() override
    {
        // The skip leaves SetUp here and the test body does not run, but TearDown still does, with
        // neither member connected.
        if (!DevServer::available()) {
            GTEST_SKIP() << "devserver not built";
        }
        ASSERT_TRUE(server.start());
        join(ann, u"Ann"_s);
        join(ben, u"Ben"_s);
        const QByteArray body = QJsonDocument(QJsonObject{
                                                  {u"creator_user_id"_s, ann.id.description()},
                                                  {u"member_user_ids"_s, QJsonArray{ben.id.description()}},
                                                  {u"name"_s, u"Friday"_s},
                                                  {u"live"_s, true},
                                              })
                                    .toJson(QJsonDocument::Compact);
        const auto created = server.request("POST", u"/_test/parties"_s, body);
        ASSERT_EQ(created.status, 200);
        party = PartyID(QUuid(created.json().object().value(u"id"_s).toString()));
        // Both are in the hang as the app puts them there: a participant whose socket does not hold the hang is
        // timed out of it, and the hang's chat closes with the last one, however long a slow machine takes.
        runTask(ann.channels.features->joinParty(party));
        runTask(ben.channels.features->joinParty(party));
        annStore = openStore(ann);
        benStore = openStore(ben);
    }

    // The run tasks go first, as each works on its store; the stores go next, as each was given a
    // reference to its attachments. The signaling channels are stopped last, when no store uses
    // them any more.
    void TearDown() override
    {
        runs.clear();
        stores.clear();
        attachments.clear();
        // Gives what the clearing posted a chance to run while the channels are still up.
        test::spin(20ms);
        for (ChatViewMember *member : {&ann, &ben}) {
            // Null when SetUp skipped or ended before this member was joined.
            if (member->channels.signaling) {
                runTask(member->channels.signaling->stop());
            }
        }
    }

    // Makes a user through the devserver's test endpoint, keeps the token and id from the answer,
    // and connects that user's channels with the token. The server must be running already.
    void join(ChatViewMember &member, const QString &name)
    {
        const QByteArray body = QJsonDocument(QJsonObject{{u"display_name"_s, name}}).toJson(QJsonDocument::Compact);
        const auto user = server.request("POST", u"/_test/users"_s, body);
        ASSERT_EQ(user.status, 200);
        member.name = name;
        member.token = user.json().object().value(u"token"_s).toString();
        member.id = UserID(QUuid(user.json().object().value(u"user"_s).toObject().value(u"id"_s).toString()));
        member.channels = test::connectChannels(server.baseUrl(), network);
        // The lambda keeps its own copy of the token, so it does not depend on the member struct
        // staying unchanged.
        member.channels.signaling->start([token = member.token] {
            return chatViewToken(token);
        });
        // SetUp uses the channels right after this, so join() waits until the socket is up.
        waitFor([&member] {
            return member.channels.signaling->isConnected();
        });
    }

    // Builds a store for the member, starts its run() and waits out the first load, so a test
    // begins from a settled timeline. The fixture owns the store; the returned pointer is good
    // until TearDown clears the vector. The party must be set before the call.
    ChatStore *openStore(ChatViewMember &member)
    {
        const ChatContext context{party,
                                  member.id,
                                  *member.channels.api,
                                  *member.channels.api,
                                  *member.channels.features,
                                  clock,
                                  [token = member.token] {
                                      return std::optional(token);
                                  },
                                  false,
                                  QString(),
                                  [](const UserID &) -> std::optional<QString> {
                                      return std::nullopt;
                                  },
                                  ChatResyncPolicy{},
                                  QString()};
        // The attachments are made first because the store takes a reference to them. Each sits
        // behind a unique_ptr, so its address stays the same when the second member's entry makes
        // the vector grow.
        attachments.push_back(std::make_unique<ChatAttachments>(context));
        stores.push_back(std::make_unique<ChatStore>(context, *attachments.back()));
        ChatStore *store = stores.back().get();
        runs.push_back(std::make_unique<TaskHandle>());
        // The task works on a plain pointer to the store, which is why its handle has to go before
        // the store does.
        runs.back()->start([store](std::stop_token stop) {
            return store->run(stop);
        });
        waitFor([store] {
            return !store->timeline().isLoading();
        });
        return store;
    }

    // Sends through the store's own outbox and blocks until the send is finished, replacing any
    // draft that was there. It does not wait for the other member: callers watch the receiving
    // timeline themselves. An empty text is used when a staged attachment is the whole message.
    static void say(ChatStore &store, const QString &text)
    {
        store.outbox().setDraft(text);
        EXPECT_TRUE(runTask(store.outbox().sendDraft())) << store.outbox().sendErrorMessage().toStdString();
    }

    // Puts Ann's panel on screen at the given size. It needs the store that SetUp opened; recents
    // are left empty except in the test that is about them.
    void show(QSize size = {400, 720}, RecentsStripModel::Dependencies recents = {})
    {
        ChatPanelModel::Dependencies deps;
        deps.store = annStore;
        deps.viewer = ann.id;
        deps.clock = &clock;
        deps.players = [] {
            return std::make_unique<BearerChatVideo>();
        };
        deps.recents = std::move(recents);
        panel = std::make_unique<ChatPanelModel>(std::move(deps));
        // Set before the text is loaded, because the binding to chatPanel is evaluated during the
        // load and would find no such name.
        ui.engine().rootContext()->setContextProperty(u"chatPanel"_s, panel.get());
        ASSERT_TRUE(ui.loadText(R"(
import QtQuick
import Hv.Chat
ChatPanel { panel: chatPanel }
)",
                                size));
        test::spin(50ms);
    }

    // Sends the messages one after another and waits for exactly that many in Ann's timeline, so
    // it only fits an empty chat: after fill(20), a second fill(20) would wait for 20 and find 40.
    // It works before or after show(), as the wait is on the store and not on the view.
    void fill(int count)
    {
        for (int i = 1; i <= count; ++i) {
            say(*benStore, u"Message %1 from Ben"_s.arg(i));
        }
        waitFor([this, count] {
            return annStore->timeline().messages().size() == count;
        });
        test::spin(50ms);
    }

    // Read through the property system, as the list is reached only as a plain QQuickItem. The
    // item is looked up afresh on each call.
    double contentY() const { return QQmlProperty::read(ui.item(u"party.chat.list"_s), u"contentY"_s).toDouble(); }
    //! The reader scrolls the list by about `delta` points with the touchpad.
    void scrollBy(double delta)
    {
        // A negative delta goes towards the older messages: from the end, -400 brings the earlier
        // rows into view.
        ui.scroll(ui.item(u"party.chat.list"_s), QPointF(0, delta));
        test::spin(20ms);
    }
    // Measures what is left below the visible part and calls up to 64 points the end. With a
    // content height of 2000, an origin of 0 and a list 700 high, contentY 1250 leaves 50 and
    // counts as the end, while 1200 leaves 100 and does not. The origin is subtracted because a
    // ListView may move it as rows are made or dropped. Content shorter than the list gives a
    // negative rest and counts as the end too.
    bool atEnd() const
    {
        QQuickItem *list = ui.item(u"party.chat.list"_s);
        const double contentHeight = QQmlProperty::read(list, u"contentHeight"_s).toDouble();
        const double originY = QQmlProperty::read(list, u"originY"_s).toDouble();
        return contentHeight - (contentY() - originY + list->height()) <= 64;
    }

    // Draws the window light and then dark. The drawing takes place even with no folder set, and
    // only the saving is left out. With one set, "forty" becomes chat-forty-light.png and
    // chat-forty-dark.png.
    void shoot(const QString &name)
    {
        for (const bool dark : {false, true}) {
            ui.theme()->appearance()->setDesktopDark(dark);
            test::spin(30ms);
            const QImage image = ui.grab();
            if (const QString dir = qEnvironmentVariable("HV_SCREENSHOT_DIR"); !dir.isEmpty()) {
                QDir().mkpath(dir);
                image.save(dir + u"/chat-"_s + name + (dark ? u"-dark.png"_s : u"-light.png"_s));
            }
        }
        // Takes the override away, so the rest of the test does not stay in the dark appearance.
        ui.theme()->appearance()->setDesktopDark(std::nullopt);
    }

    test::PrivateQtSessionBus sessionBus; // before anything asks for the session bus
    test::PrivateTemporaryFolder temporaryFolder;
    DevServer server;
    QNetworkAccessManager network;
    SystemClock clock;
    ChatViewMember ann;
    ChatViewMember ben;
    // Written by SetUp before openStore() copies it into the chat context.
    PartyID party;
    std::vector<std::unique_ptr<ChatAttachments>> attachments; // outlive the stores
    std::vector<std::unique_ptr<ChatStore>> stores;
    std::vector<std::unique_ptr<TaskHandle>> runs; // stopped before the stores go
    // Borrowed from stores, as is benStore.
    ChatStore *annStore = nullptr;
    ChatStore *benStore = nullptr;
    std::unique_ptr<ChatPanelModel> panel; // outlives the views that read it
    // Declared last and so destroyed first, ahead of the panel that its views are bound to.
    test::UiDriver ui;
};

// The scroll position is read once the list has settled, and compared after a message has come in
// below.
TEST_F(ChatPanelViewTest, APushedMessageWaitsBelowWhileTheListIsScrolledUp)
{
    show();
    shoot(u"empty"_s);
    EXPECT_TRUE(ui.missingSymbols().isEmpty()) << ui.missingSymbols().join(u", "_s).toStdString();
    fill(40);
    // The last rows may still be on their way into place when fill() returns, so the end is waited
    // for.
    waitFor([this] {
        return atEnd();
    });
    // Rows count from 0, so the fortieth message is row 39.
    EXPECT_TRUE(test::UiDriver::shown(ui.item(u"party.chat.row.39"_s)));
    shoot(u"forty"_s);

    scrollBy(-400);
    // Without this the test would prove nothing: a list still at its end would follow the new
    // message.
    ASSERT_FALSE(atEnd());
    const double before = contentY();
    say(*benStore, u"Are you there?"_s);
    waitFor([this] {
        return annStore->timeline().messages().size() == 41;
    });
    test::spin(50ms);
    QQuickItem *newMessages = ui.item(u"party.chat.newMessages"_s);
    EXPECT_TRUE(test::UiDriver::shown(newMessages));
    // Compared exactly, so that even a shift of less than a point is caught.
    EXPECT_EQ(contentY(), before) << "the list does not move";

    ui.click(newMessages);
    test::spin(50ms);
    EXPECT_FALSE(test::UiDriver::shown(newMessages));
    EXPECT_TRUE(atEnd());
    EXPECT_TRUE(ui.warnings().isEmpty()) << ui.warnings().join(u"\n"_s).toStdString();
}

// A burst of 500 messages from the server, more than the chat keeps and more than its live feed holds (so a history
// reload comes in the middle of it), while the list glides after each arrival: a reader at the newest is still at
// the newest when it ends, with nothing offered below. With motion on and reduced.
TEST_F(ChatPanelViewTest, AReaderAtTheNewestStaysAtTheNewestThroughABurst)
{
    // Set before the first send, as the test sends 1020 messages in all: 20 by fill() and 500 in
    // each round.
    const auto config =
        server.request("POST", u"/_test/config"_s, QByteArray(R"({"chat_burst":2000,"chat_per_second":1000})"));
    ASSERT_EQ(config.status, 200);
    fill(20);
    show();
    // Installed after the list is filled and shown, so the first rows need no stepping to settle.
    SteppedAnimations animations;
    animations.install();
    // Counts on through both rounds, so that each text occurs once: the first round sends 21 to
    // 520, the second 521 to 1020. The wait for the last text could otherwise be met by a message
    // of the round before.
    int sent = 20;
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "motion");
        ui.theme()->setAnimationsEnabled(true);
        ui.theme()->appearance()->setDesktopReduceMotion(reduced);
        // Two seconds of frames let earlier movement finish, so each round starts from a list at
        // rest.
        animations.step(2s);
        ASSERT_TRUE(atEnd());
        const QString last = u"Burst message %1"_s.arg(sent + 500);
        for (int i = 1; i <= 500; ++i) {
            // Not awaited, so all 500 go out without waiting for answers. This goes to Ben's
            // channel directly instead of through his outbox.
            detach(ben.channels.features->sendChat(party, QUuid::createUuid(), u"Burst message %1"_s.arg(sent + i)));
        }
        sent += 500;
        // Frame by frame while the burst arrives, as a display draws it.
        waitFor([&] {
            // The stepping is part of the condition, as nothing else moves the animations while
            // the test waits. The last text is compared and not the count, since the chat keeps
            // fewer messages than are sent.
            animations.step(16ms);
            const QList<ChatMessageDTO> &messages = annStore->timeline().messages();
            return !messages.isEmpty() && messages.constLast().body == last;
        });
        // Then until the chat is done catching up and the list stands still: rows made as it moves change its
        // length, and it follows them.
        QQuickItem *list = ui.item(u"party.chat.list"_s);
        // No content height is ever -1, so the first look cannot pass for a list standing still.
        std::pair<double, double> previous{-1, -1};
        waitFor([&] {
            animations.step(250ms);
            const std::pair<double, double> now{contentY(), QQmlProperty::read(list, u"contentHeight"_s).toDouble()};
            // The exchange stores the new reading and returns the old one, so two looks in a row
            // must agree on both position and length. It stands left of the && so that the reading
            // is also renewed while a resync is running.
            return std::exchange(previous, now) == now && !annStore->timeline().isResyncing();
        });
        EXPECT_TRUE(atEnd()) << "the list was left at " << contentY();
        EXPECT_FALSE(test::UiDriver::shown(ui.item(u"party.chat.newMessages"_s)));
        // Asked from the store, because older messages have been dropped and the newest row's
        // index is not the number sent.
        const qsizetype rows = annStore->timeline().messages().size();
        EXPECT_TRUE(test::UiDriver::shown(ui.item(u"party.chat.row.%1"_s.arg(rows - 1)))) << "the newest of " << rows;
        // Both rounds would write the same file names, so only the first is saved.
        if (!reduced) {
            shoot(u"after-burst"_s);
        }
    }
    ui.theme()->appearance()->setDesktopReduceMotion(false);
}

TEST_F(ChatPanelViewTest, AnOwnSendGoesToTheEndAndADoubleReturnSendsOnce)
{
    show();
    fill(40);
    // Moves away from the end first, so that being there afterwards must come from the send.
    scrollBy(-600);
    ASSERT_FALSE(atEnd());

    QQuickItem *input = ui.item(u"party.chat.input"_s);
    ui.focus(input);
    ui.typeText(u"On my way"_s);
    // An enabled button shows that the typed text has reached the draft before Return is pressed.
    ASSERT_TRUE(ui.item(u"party.chat.send"_s)->isEnabled());
    // The two presses follow each other with no wait for the first send to finish.
    ui.keyClick(Qt::Key_Return);
    ui.keyClick(Qt::Key_Return);
    // Two things must hold: the message is in the timeline, and its pending row is gone.
    waitFor([this] {
        return annStore->timeline().messages().size() == 41 && annStore->outbox().pendingSends().isEmpty();
    });
    test::spin(300ms);
    EXPECT_TRUE(atEnd());
    waitFor([this] {
        return benStore->timeline().messages().size() == 41;
    });
    // The wait above ends as soon as the 41st message arrives. A second copy would come a little
    // later, so it is given time before the count is checked again.
    test::spin(200ms);
    EXPECT_EQ(benStore->timeline().messages().size(), 41) << "sent once";
    EXPECT_EQ(benStore->timeline().messages().constLast().body, u"On my way"_s);
    EXPECT_FALSE(ui.item(u"party.chat.send"_s)->isEnabled()) << "the draft went with the send";
}

TEST_F(ChatPanelViewTest, AFailedSendOffersRetryAndDelete)
{
    show();
    fill(3);
    runTask(ann.channels.signaling->stop()); // the channel goes away under the send
    QQuickItem *input = ui.item(u"party.chat.input"_s);
    ui.focus(input);
    ui.typeText(u"Lost in the void"_s);
    ui.keyClick(Qt::Key_Return);
    // The emptiness is tested first, as constFirst() may not be called on an empty list. The send
    // is pending for a while before it turns into a failure.
    waitFor([this] {
        return !annStore->outbox().pendingSends().isEmpty()
               && annStore->outbox().pendingSends().constFirst().isFailed();
    });
    test::spin(50ms);
    QQuickItem *retry = ui.item(u"party.chat.pending.retry"_s);
    EXPECT_TRUE(test::UiDriver::shown(retry));
    EXPECT_EQ(test::UiDriver::accessibleName(ui.item(u"party.chat.pending"_s)), u"Not sent: Lost in the void"_s);
    shoot(u"failed"_s);

    ui.click(ui.item(u"party.chat.pending.delete"_s));
    test::spin(50ms);
    EXPECT_TRUE(annStore->outbox().pendingSends().isEmpty());
    // The store dropping the send is not enough: its row must be gone from the view as well.
    EXPECT_EQ(ui.find(u"party.chat.pending"_s), nullptr);
}

TEST_F(ChatPanelViewTest, APhotoShowsInItsTileAndTheViewerAndTheTrayHoldsWhatIsStaged)
{
    show();
    // An aspect of 1.5, which the tile sizes checked below depend on.
    QImage picture(1200, 800, QImage::Format_RGB32);
    picture.fill(QColor(240, 150, 60));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG");

    // No preview bytes are given here, as this side is not on screen. Ann's item further down
    // passes the JPEG itself, and her tray's thumbnail is checked.
    benStore->staging().stageData(jpeg, u"image"_s, u"image/jpeg"_s, 1200, 800, std::nullopt);
    // The upload has to be finished before say() sends the message with it.
    waitFor([this] {
        return !benStore->staging().staged().isEmpty() && benStore->staging().staged().constFirst().isReady();
    });
    say(*benStore, u"Sunset"_s);
    waitFor([this] {
        return annStore->timeline().messages().size() == 1;
    });
    QQuickItem *tile = nullptr;
    waitFor([&] {
        return (tile = ui.find(u"party.chat.attachment.image.loaded"_s)) != nullptr;
    });
    // 1200 by 800 is wider than the 1.375 limit, so the tile takes the full width of 220 and a
    // height of 220 / 1.5, about 146.7.
    EXPECT_EQ(tile->width(), 220);
    EXPECT_EQ(tile->height(), 220 / 1.5);

    annStore->staging().stageData(jpeg, u"image"_s, u"image/jpeg"_s, 1200, 800, jpeg);
    waitFor([this] {
        return ui.find(u"party.chat.staged.0"_s) != nullptr;
    });
    EXPECT_TRUE(test::UiDriver::accessibleName(ui.item(u"party.chat.staged.0"_s)).startsWith(u"Attachment 1 "_s));
    waitFor([this] {
        return annStore->staging().staged().constFirst().isReady();
    });
    // The item can be there before its picture is, so both are waited for.
    waitFor([this] {
        QQuickItem *thumbnail = ui.find(u"party.chat.staged.0.thumbnail"_s);
        return thumbnail && thumbnail->property("hasImage").toBool();
    });
    test::spin(100ms);
    shoot(u"staged"_s);

    ui.click(tile);
    // The viewer's image is made after the click, so find() is asked first: it gives null until
    // then.
    waitFor([this] {
        return ui.find(u"party.chat.viewer.image"_s) && test::UiDriver::shown(ui.item(u"party.chat.viewer.image"_s));
    });
    shoot(u"viewer-photo"_s);
    EXPECT_TRUE(test::UiDriver::shown(ui.item(u"party.chat.viewer.close"_s)));
    ui.keyClick(Qt::Key_Escape);
    test::spin(50ms);
    EXPECT_EQ(panel->attachments()->viewer(), nullptr) << "Escape closes the viewer";
}

TEST_F(ChatPanelViewTest, AVideoPlaysInTheViewerWithItsCapability)
{
    const QByteArray clip = test::mp4Clip();
    // Tested before anything is shown, since the whole test needs the clip.
    if (clip.isEmpty()) {
        GTEST_SKIP() << "no MP4 encoder (gstreamer1.0-libav) to make the clip";
    }
    show();
    // The sender's poster, in one colour: the tile shows its blurred form before anything is played.
    QImage frame(160, 120, QImage::Format_RGB32);
    const QColor posterColour(60, 170, 90);
    frame.fill(posterColour);
    QByteArray poster;
    QBuffer buffer(&poster);
    buffer.open(QIODevice::WriteOnly);
    frame.save(&buffer, "JPEG");
    benStore->staging().stageData(clip, u"video"_s, u"video/mp4"_s, 160, 120, poster);
    waitFor([this] {
        return !benStore->staging().staged().isEmpty() && benStore->staging().staged().constFirst().isReady();
    });
    // The body is empty: the staged video is the message, and the row's spoken text checked below
    // says so.
    say(*benStore, QString());
    waitFor([this] {
        return annStore->timeline().messages().size() == 1;
    });
    QQuickItem *tile = nullptr;
    waitFor([&] {
        return (tile = ui.find(u"party.chat.attachment.pending"_s)) != nullptr;
    });
    EXPECT_EQ(test::UiDriver::accessibleName(ui.item(u"party.chat.row.0"_s)), u"Ben sent a video"_s);
    // The blurred form is worked out apart from the message's arrival, so the colour is not
    // sampled before one exists.
    waitFor([this] {
        return !annStore->attachments().placeholders().isEmpty();
    });
    test::spin(50ms);
    // A patch of 8 by 8 points, 24 in from the tile's corner, stands for the tile's colour.
    const QRect r = ui.rectOf(tile);
    EXPECT_TRUE(test::UiDriver::regionMatches(ui.grab(), QRect(r.x() + 24, r.y() + 24, 8, 8), posterColour, 24))
        << "the tile shows the poster's colours, not a dark box";
    shoot(u"video-tile"_s);
    ui.click(tile);
    // Has to stop the test on failure, as the wait below follows this pointer.
    ASSERT_NE(panel->attachments()->viewer(), nullptr);
    // A position past zero shows that the video really runs, not merely that the viewer has
    // opened.
    waitFor([this] {
        return panel->attachments()->viewer()->playbackMilliseconds() > 0;
    });
    EXPECT_EQ(panel->attachments()->viewer()->content(), AttachmentViewerModel::Content::Player);
    EXPECT_TRUE(test::UiDriver::shown(ui.item(u"party.chat.viewer.video"_s)));
    shoot(u"viewer-video"_s);
    ui.keyClick(Qt::Key_Escape);
    test::spin(50ms);
    EXPECT_EQ(panel->attachments()->viewer(), nullptr);
}

// "All" asks the desktop's chooser, answered as the desktop's portal answers: the file picked there is staged,
// uploaded and sent, and the other member receives it; a photo and a video alike, the user's own files untouched.
TEST_F(ChatPanelViewTest, APhotoAndAVideoPickedInTheDesktopsChooserAreSent)
{
    ASSERT_TRUE(sessionBus.started()) << test::PrivateQtSessionBus::kNotStarted;
    test::FakeFileChooserPortal portal(sessionBus.connect(u"portal"_s));
    ASSERT_TRUE(portal.serve());
    QTemporaryDir pictures;
    ASSERT_TRUE(pictures.isValid());
    QImage picture(1600, 1200, QImage::Format_RGB32);
    picture.fill(QColor(240, 150, 60));
    const QString photo = QDir(pictures.path()).filePath(u"Lake at dusk.jpg"_s);
    ASSERT_TRUE(picture.save(photo, "JPEG"));
    const QByteArray clip = test::mp4Clip();
    const QString video = QDir(pictures.path()).filePath(u"clip.mp4"_s);
    // With no clip the photo half still runs; the skip comes only after its checks.
    if (!clip.isEmpty()) {
        QFile file(video);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(clip) == clip.size());
    }
    show();
    ui.click(ui.item(u"party.chat.attach"_s));
    test::spin(30ms);

    // Runs one pick from the chooser to Ben's timeline. The last argument is the number of
    // messages Ben should have by then, counted over the whole test: 1 for the photo, 2 for the
    // video.
    const auto pickAndSend = [&](const QString &path, const QString &kind, int sent) {
        SCOPED_TRACE(kind.toStdString());
        // The answer is an encoded URI, so the spaces in the photo's name travel as
        // "Lake%20at%20dusk.jpg". It is set before the click that makes the panel ask.
        portal.answer = {QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)};
        ui.click(ui.item(u"party.chat.allPhotos"_s));
        // An error ends the wait too, so that the check below can print its message instead of the
        // wait running out.
        waitFor([&] {
            return ui.find(u"party.chat.staged.0"_s) != nullptr || annStore->staging().mediaError();
        });
        ASSERT_FALSE(annStore->staging().mediaError()) << annStore->staging().mediaError()->message().toStdString();
        waitFor([&] {
            return annStore->staging().staged().constFirst().isReady();
        });
        say(*annStore, QString());
        waitFor([&] {
            return benStore->timeline().messages().size() == sent;
        });
        const ChatMessageDTO &received = benStore->timeline().messages().constLast();
        EXPECT_EQ(received.kind, kind);
        // Has to hold before the attachment is read on the next line.
        ASSERT_TRUE(received.attachment);
        EXPECT_EQ(received.attachment->kind, kind);
        EXPECT_TRUE(QFile::exists(path)) << "the user's file is never touched";
    };
    pickAndSend(photo, u"image"_s, 1);
    ASSERT_EQ(portal.calls.size(), 1);
    EXPECT_EQ(portal.calls[0].title, u"Choose Photos or Videos"_s);
    EXPECT_TRUE(portal.calls[0].options.value(u"multiple"_s).toBool());
    // Refers into Ben's message list, so its checks are done before the next pick adds to that
    // list.
    const ChatAttachmentDTO &sentPhoto = *benStore->timeline().messages().constLast().attachment;
    EXPECT_EQ(sentPhoto.mime, u"image/jpeg"_s);
    EXPECT_EQ(sentPhoto.width, 1600);
    EXPECT_EQ(sentPhoto.height, 1200);
    if (clip.isEmpty()) {
        GTEST_SKIP() << "no MP4 encoder (gstreamer1.0-libav) to make the clip";
    }
    pickAndSend(video, u"video"_s, 2);
    EXPECT_EQ(benStore->timeline().messages().constLast().attachment->mime, u"video/mp4"_s);
}

TEST_F(ChatPanelViewTest, ArrivalsSpringInAndTheListGlidesToThemUnlessMotionIsReduced)
{
    // Filled before the panel exists, so that these rows are simply there and only later ones
    // count as arrivals.
    fill(30);
    show();
    ASSERT_TRUE(atEnd());
    SteppedAnimations animations;
    animations.install();
    ui.theme()->setAnimationsEnabled(true);

    const double before = contentY();
    say(*benStore, u"Message 31 from Ben"_s);
    QQuickItem *row = nullptr;
    // Row 30 is the 31st message. The pointer is kept, because the same row is looked at again
    // after each step.
    waitFor([&] {
        return (row = ui.find(u"party.chat.row.30"_s)) != nullptr;
    });
    test::spin(30ms); // events go on; the animations wait for the steps
    EXPECT_EQ(row->transformOrigin(), QQuickItem::BottomLeft) << "another member's row grows from the left";
    EXPECT_LT(row->scale(), 1.0);
    EXPECT_LT(row->opacity(), 1.0);
    EXPECT_EQ(contentY(), before) << "the list glides to the new row instead of jumping";
    // Four frames: enough to see the list move, well before it arrives.
    animations.step(64ms);
    EXPECT_GT(contentY(), before);
    animations.step(2s);
    // More than 30 points shows that the list went on for a real distance and did not stop after
    // the first frames.
    EXPECT_GT(contentY(), before + 30);
    EXPECT_EQ(row->scale(), 1.0);
    EXPECT_EQ(row->opacity(), 1.0);
    EXPECT_TRUE(atEnd());

    // The viewer's own send grows from the right.
    say(*annStore, u"Mine"_s);
    QQuickItem *own = nullptr;
    waitFor([&] {
        return (own = ui.find(u"party.chat.row.31"_s)) != nullptr;
    });
    EXPECT_EQ(own->transformOrigin(), QQuickItem::BottomRight);
    animations.step(2s);
    EXPECT_TRUE(atEnd());

    // Under reduced motion an arrival is in place at once.
    ui.theme()->appearance()->setDesktopReduceMotion(true);
    say(*benStore, u"Message 33 from Ben"_s);
    QQuickItem *still = nullptr;
    waitFor([&] {
        return (still = ui.find(u"party.chat.row.32"_s)) != nullptr;
    });
    test::spin(30ms);
    // Nothing has been stepped since this row came, and the driver still holds the clock. An
    // animation that had started would be stuck at its beginning, so full size and opacity show
    // that none did.
    EXPECT_EQ(still->scale(), 1.0);
    EXPECT_EQ(still->opacity(), 1.0);
    EXPECT_TRUE(atEnd());
    ui.theme()->appearance()->setDesktopReduceMotion(false);
}

TEST_F(ChatPanelViewTest, TheToastRisesInAndFadesOutWithItsLastWords)
{
    SteppedAnimations animations;
    animations.install();
    ui.theme()->setAnimationsEnabled(true);
    // One property drives the whole toast. When it turns false, the texts become empty in the same
    // moment as shown does, and that is the case the second half looks at.
    QObject *host = ui.loadText(R"(
import QtQuick
import Hv.Chat
Item {
    property bool announced: false
    ChatToast {
        y: 100
        shown: parent.announced
        sender: parent.announced ? "Bo" : ""
        preview: parent.announced ? "On my way" : ""
        label: parent.announced ? "Bo: On my way" : ""
    }
}
)",
                                {300, 200});
    ASSERT_NE(host, nullptr);
    QQuickItem *toast = ui.item(u"party.chat.toast"_s);
    QQuickItem *capsule = toast->parentItem(); // what moves and fades
    EXPECT_FALSE(toast->isVisible());
    host->setProperty("announced", true);
    test::handleWaitingEvents();
    // Two frames: the toast is visible by now but has not reached its place or full opacity.
    animations.step(32ms);
    EXPECT_TRUE(toast->isVisible());
    EXPECT_LT(capsule->opacity(), 1.0);
    EXPECT_GT(capsule->property("offset").toDouble(), 0.0) << "it rises from below its place";
    animations.step(1s);
    EXPECT_EQ(capsule->opacity(), 1.0);
    EXPECT_EQ(capsule->property("offset").toDouble(), 0.0);
    EXPECT_EQ(test::UiDriver::accessibleName(toast), u"Bo: On my way"_s);

    host->setProperty("announced", false);
    test::handleWaitingEvents();
    animations.step(32ms);
    EXPECT_TRUE(toast->isVisible());
    // The host has already emptied the sender, so the capsule must be showing a copy of its own.
    EXPECT_EQ(capsule->property("shownSender").toString(), u"Bo"_s) << "it keeps its words while it leaves";
    animations.step(1s);
    EXPECT_FALSE(toast->isVisible());
}

TEST_F(ChatPanelViewTest, RecentsAsksBeforeReadingTheLibraryAndARefusalLeavesAllAlone)
{
    QTemporaryDir pictures;
    QTemporaryDir settings;
    ASSERT_TRUE(pictures.isValid() && settings.isValid());
    QImage photo(90, 60, QImage::Format_RGB32);
    photo.fill(QColor(230, 120, 40));
    ASSERT_TRUE(photo.save(QDir(pictures.path()).filePath(u"beach.jpg"_s)));
    const UserDefaults defaults = UserDefaults::atPath(settings.filePath(u"hovella.conf"_s));
    auto library = std::make_shared<const FolderPhotoLibrary>(QStringList{pictures.path()});
    auto question = std::make_shared<PhotosConsentQuestion>();
    // The callback holds the question weakly, so the authorizer does not keep it alive; the test
    // and the panel's recents are given the shared pointer.
    auto access = std::make_shared<PhotosConsentAuthorizer>(defaults, library, [question = std::weak_ptr(question)] {
        return askPhotosConsent(question);
    });
    show({400, 720}, {std::make_shared<const LibraryPhotos>(library), access, question});
    ui.click(ui.item(u"party.chat.attach"_s));
    test::spin(30ms);
    ui.click(ui.item(u"party.chat.allowRecents"_s));
    waitFor([&] {
        return question->isOpen();
    });
    test::spin(50ms);
    QQuickItem *deny = ui.item(u"party.chat.photosConsent.deny"_s);
    EXPECT_TRUE(test::UiDriver::shown(deny));
    EXPECT_EQ(test::UiDriver::accessibleName(deny), u"Don't Allow"_s);
    EXPECT_EQ(test::UiDriver::accessibleName(ui.item(u"party.chat.photosConsent.allow"_s)), u"Allow"_s);
    EXPECT_TRUE(ui.find(u"party.chat.recent.0"_s) == nullptr) << "nothing is read before the answer";
    shoot(u"photos-consent"_s);

    // Escape puts the question away undecided; "Recents" puts it again.
    ui.keyClick(Qt::Key_Escape);
    waitFor([&] {
        return !question->isOpen();
    });
    EXPECT_TRUE(test::UiDriver::shown(ui.item(u"party.chat.allowRecents"_s)));
    // No value means undecided and false means refused. Escape must leave the first, otherwise
    // "Recents" could not ask again.
    EXPECT_EQ(PhotosConsentAuthorizer::storedConsent(defaults), std::nullopt);
    ui.click(ui.item(u"party.chat.allowRecents"_s));
    waitFor([&] {
        return question->isOpen();
    });
    test::spin(50ms);
    ASSERT_TRUE(test::UiDriver::shown(deny));

    ui.click(deny);
    waitFor([&] {
        return !test::UiDriver::shown(ui.item(u"party.chat.allowRecents"_s));
    });
    EXPECT_FALSE(question->isOpen());
    EXPECT_TRUE(test::UiDriver::shown(ui.item(u"party.chat.allPhotos"_s)));
    // The tile that asked went with the answer: the focus is on "All" beside it, not on the chat around them.
    EXPECT_TRUE(test::runUntil(
        [&] {
            return ui.item(u"party.chat.allPhotos"_s)->hasActiveFocus();
        },
        10s));
    EXPECT_EQ(PhotosConsentAuthorizer::storedConsent(defaults), false);

    // Allowed later in the settings: the strip reads it when its window is active again.
    PhotosConsentAuthorizer::storeConsent(defaults, true);
    panel->recents()->reload();
    QQuickItem *recent = nullptr;
    waitFor([&] {
        return (recent = ui.find(u"party.chat.recent.0"_s)) != nullptr;
    });
    EXPECT_EQ(test::UiDriver::accessibleName(recent), u"Recent image 1"_s);
    test::spin(100ms);
    shoot(u"recents"_s);
}

// The tray over a store whose upload the test holds, then fails, then lets through: each item shows the mark of
// the phase it is in, and only that one.
TEST(ChatStagedTrayViewTest, EachStagedItemShowsTheMarkOfItsPhase)
{
    test::FakeChatStoreRig rig;
    rig.start();
    // While this gate is unresolved the upload cannot get on, so the uploading mark stays for as
    // long as the test needs it. The failure is set at the same time, before staging, and takes
    // effect once the gate opens.
    rig.api.declarationGate = std::make_shared<OneShot<void>>();
    rig.api.failUploadWith = u"503"_s;
    ChatPanelModel::Dependencies deps;
    deps.store = rig.store.get();
    deps.viewer = rig.viewer;
    deps.clock = &rig.clock;
    deps.players = [] {
        return std::make_unique<BearerChatVideo>();
    };
    ChatPanelModel panel(std::move(deps));
    test::UiDriver ui; // goes before the panel it reads
    ui.engine().rootContext()->setContextProperty(u"chatPanel"_s, &panel);
    ASSERT_TRUE(ui.loadText(R"(
import QtQuick
import Hv.Chat
StagedTray { panel: chatPanel }
)",
                            QSize(400, 80)));
    QImage picture(32, 32, QImage::Format_RGB32);
    picture.fill(QColor(240, 150, 60));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG");
    rig.store->staging().stageData(jpeg, u"image"_s, u"image/jpeg"_s, 32, 32, jpeg);

    // False for a mark that does not exist as well as for a hidden one, so the checks hold
    // whichever way the tray leaves a mark out.
    const auto shown = [&ui](const QString &mark) {
        QQuickItem *item = ui.find(u"party.chat.staged.0."_s + mark);
        return item && test::UiDriver::shown(item);
    };
    waitFor([&] {
        return shown(u"uploading"_s);
    });
    EXPECT_TRUE(shown(u"veil"_s));
    EXPECT_FALSE(shown(u"retry"_s));

    rig.api.declarationGate->resolve();
    waitFor([&] {
        return shown(u"retry"_s);
    });
    EXPECT_TRUE(shown(u"veil"_s));
    EXPECT_FALSE(shown(u"uploading"_s));

    // Both are cleared before the click, so that the retry meets neither the gate nor the failure.
    rig.api.declarationGate.reset();
    rig.api.failUploadWith.reset();
    // The click goes to the item itself, not to its retry mark.
    ui.click(ui.item(u"party.chat.staged.0"_s));
    waitFor([&] {
        return rig.store->staging().staged().constFirst().isReady();
    });
    // The store is ready at this point, but the view may still have events waiting that take the
    // marks away.
    test::handleWaitingEvents();
    EXPECT_FALSE(shown(u"veil"_s));
    EXPECT_FALSE(shown(u"uploading"_s));
    EXPECT_FALSE(shown(u"retry"_s));
}

} // namespace
} // namespace hv::chatui
