// The real app on the test display with a screen reader listening on the accessibility bus of its session: a
// listener registered for every event, as a running screen reader is, that asks about the source of each one before
// it records it. Ann signs in by phone and code and uses the app as such a user does; Ben, her friend, is no copy of
// the app but speaks for himself on the signaling socket. What the screen reader hears is read back from the bus.

#include "Hovella/DisplayApp.h"
#include "support/DevServer.h"
#include "support/FakeNotificationServer.h"
#include "support/PrivateDBus.h"
#include "support/ScreenReaderProbe.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <functional>
#include <memory>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv {
namespace {

using test::AppInstance;
using test::bound;
using test::kStep;
using test::runUntil;
using test::ScriptedMember;

class ScreenReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::DevServer::available()) {
            GTEST_SKIP() << "devserver not built";
        }
        if (!test::PrivateDBus::available() || qEnvironmentVariable("HOVELLA_TEST_DISPLAY").isEmpty()
            || qEnvironmentVariable("PULSE_SERVER").isEmpty()
            || QStandardPaths::findExecutable(u"gnome-keyring-daemon"_s).isEmpty()
            || QStandardPaths::findExecutable(u"xdotool"_s).isEmpty() || !test::ScreenReaderProbe::available()) {
            GTEST_SKIP()
                << "needs dbus-daemon, gnome-keyring-daemon, xdotool, the test display, the test sound server, "
                   "at-spi2-core and python3-gi with gir1.2-atspi-2.0";
        }
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(bus.start());
        notifications = std::make_unique<test::FakeNotificationServer>(bus.connect(u"notifications"_s));
        ASSERT_TRUE(notifications->serve());
        ASSERT_TRUE(screenReader.start(bus.address())) << screenReader.diagnostics().toStdString();

        base = QProcessEnvironment::systemEnvironment();
        base.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, bus.address());
        base.insert(u"DISPLAY"_s, qEnvironmentVariable("HOVELLA_TEST_DISPLAY"));
        base.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        base.remove(u"QT_QUICK_BACKEND"_s);
        base.remove(u"AT_SPI_BUS_ADDRESS"_s);
        base.insert(u"HOVELLA_API_URL"_s, server.baseUrl().toString());
        base.insert(u"HOVELLA_REDUCE_MOTION"_s, u"1"_s);
        if (const QString driver = qEnvironmentVariable("HV_SANITIZE_GL_DRIVER"); !driver.isEmpty()) {
            base.insert(u"LD_PRELOAD"_s, driver);
        }
        base.insert(u"LANG"_s, u"en_US.UTF-8"_s);
        base.insert(u"QT_LOGGING_RULES"_s, u"*.debug=false"_s);
        base.insert(u"HOVELLA_ICE_ADDRESSES"_s, u"127.0.0.1"_s);
        base.remove(u"WAYLAND_DISPLAY"_s);
        ann.pulseSource = qEnvironmentVariable("HOVELLA_TEST_PULSE_SOURCE_A");
        ann.pulseSink = qEnvironmentVariable("HOVELLA_TEST_PULSE_SINK_A");

        // A keyring of the test's own on the private bus, unlocked with a throwaway password.
        QProcess keyring;
        QProcessEnvironment keyringEnvironment = base;
        keyringEnvironment.insert(u"HOME"_s, dir.path() + u"/keyring"_s);
        QDir().mkpath(dir.path() + u"/keyring"_s);
        keyring.setProcessEnvironment(keyringEnvironment);
        keyring.start(u"gnome-keyring-daemon"_s, {u"--unlock"_s, u"--components=secrets"_s});
        ASSERT_TRUE(keyring.waitForStarted(5000));
        keyring.write("throwaway-test-password");
        keyring.closeWriteChannel();
        ASSERT_TRUE(keyring.waitForFinished(15000));

        // Ann signs in by phone in the app; Ben, her friend, has a session of his own.
        const auto made = server.request("POST",
                                         u"/_test/users"_s,
                                         QJsonDocument(QJsonObject{{u"display_name"_s, ann.displayName},
                                                                   {u"phone"_s, QString(u"+1"_s + ann.phone)},
                                                                   {u"session"_s, false}})
                                             .toJson());
        ASSERT_EQ(made.status, 200) << made.body.toStdString();
        annId = made.json().object().value(u"user"_s).toObject().value(u"id"_s).toString();
        const auto friendMade = server.request("POST",
                                               u"/_test/users"_s,
                                               QJsonDocument(QJsonObject{{u"display_name"_s, u"Ben"_s},
                                                                         {u"session"_s, true},
                                                                         {u"friends_with"_s, QJsonArray{annId}}})
                                                   .toJson());
        ASSERT_EQ(friendMade.status, 200) << friendMade.body.toStdString();
        benToken = friendMade.json().object().value(u"token"_s).toString();
        benId = friendMade.json().object().value(u"user"_s).toObject().value(u"id"_s).toString();
        ann.prepare(AppInstance(u"ben"_s, u"Ben"_s, u"5550100122"_s, QString()));
    }

    void TearDown() override { EXPECT_TRUE(ann.stop()) << "the app did not quit cleanly\n" << ann.logTail(); }

    //! The app started and signed in: the home shows.
    void startSignedIn()
    {
        ASSERT_TRUE(ann.start(base)) << ann.logTail();
        ann.signIn(server);
    }

    //! Ann starts a hang with Ben from New Hang and her call screen shows; Ben joins it on his socket.
    void startHangWithBen()
    {
        ASSERT_TRUE(ann.click(u"mac.home.newHang"_s));
        ASSERT_TRUE(ann.waitShown(u"parties.member.0"_s)) << ann.logTail();
        ASSERT_TRUE(ann.click(u"parties.member.0"_s));
        ASSERT_TRUE(ann.click(u"parties.confirmCreate"_s));
        ASSERT_TRUE(ann.waitShown(u"party.session"_s, bound(30s))) << ann.logTail();
        const QJsonArray parties =
            server.request("GET", u"/_test/state"_s).json().object().value(u"parties"_s).toArray();
        ASSERT_EQ(parties.size(), 1) << "one hang";
        partyId = parties.first().toObject().value(u"party"_s).toObject().value(u"id"_s).toString().toLower();
        ASSERT_TRUE(ben.open(server.baseUrl(), benToken)) << "Ben's socket never said hello";
        QString refused;
        ASSERT_TRUE(ben.request(u"join"_s, {{u"party_id"_s, partyId}}, refused)) << refused.toStdString();
    }

    //! Opens the game picker from the call's bar and starts `kind` ("trivia", "quip"…): its stage shows.
    void startGame(const QString &kind)
    {
        const QString card = u"party.game.picker."_s + kind;
        ASSERT_TRUE(runUntil(
            [&] {
                if (ann.shown(u"party.game.imposter"_s)) {
                    return true;
                }
                ann.click(u"party.more"_s);
                return ann.waitShown(u"party.game.imposter"_s, bound(2s));
            },
            kStep))
            << ann.logTail();
        ASSERT_TRUE(ann.click(u"party.game.imposter"_s));
        ASSERT_TRUE(ann.waitShown(card)) << ann.logTail();
        // The card says the game needs more people until the server counts Ben in the call.
        ASSERT_TRUE(runUntil(
            [&] {
                return !ann.shown(card + u".hint"_s);
            },
            kStep))
            << ann.property(card + u".hint"_s, u"text"_s).toString().toStdString();
        ASSERT_TRUE(ann.click(card));
        ASSERT_TRUE(runUntil(
            [&] {
                return ann.accessibleName(card).endsWith(u", selected"_s);
            },
            kStep));
        ASSERT_TRUE(ann.click(u"party.game.picker.start"_s));
        ASSERT_TRUE(ann.waitShown(u"party.arcade.panel"_s)) << ann.logTail();
    }

    //! Ben writes `text` in the hang's chat on his socket.
    bool benWrites(const QString &text)
    {
        QString refused;
        const bool sent = ben.request(u"chat_send"_s,
                                      {{u"party_id"_s, partyId},
                                       {u"operation_id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                       {u"body"_s, text},
                                       {u"kind"_s, u"text"_s}},
                                      refused)
                              .has_value();
        EXPECT_TRUE(sent) << refused.toStdString();
        return sent;
    }

    //! The role of what the screen reader read out from `from` on with `words`; empty when it read nothing so.
    QString announced(qsizetype from, const QString &words)
    {
        const auto event = screenReader.waitForAnnouncement(from, words, kStep);
        return event ? event->value(u"role"_s).toString() : QString();
    }

    //! The control with the keyboard focus as the screen reader finds it: "role: name", once `matches` it.
    std::string focusedOnce(const std::function<bool(const QJsonObject &)> &matches)
    {
        QString last;
        runUntil(
            [&] {
                const auto focused = screenReader.focused();
                last = focused ? focused->value(u"role"_s).toString() + u": "_s + focused->value(u"name"_s).toString()
                               : u"nothing"_s;
                return focused && matches(*focused);
            },
            kStep);
        return last.toStdString();
    }

    QTemporaryDir dir;
    test::DevServer server;
    test::PrivateDBus bus;
    std::unique_ptr<test::FakeNotificationServer> notifications;
    test::ScreenReaderProbe screenReader;
    QProcessEnvironment base;
    AppInstance ann{u"ann"_s, u"Ann"_s, u"5550100111"_s, dir.path() + u"/ann"_s};
    ScriptedMember ben;
    QString annId;
    QString benId;
    QString benToken;
    QString partyId;
};

// A screen reader's user signs in, starts a hang, opens and closes the chat, plays a game and ends it, leaves the
// hang and quits: the app stays up throughout and quits cleanly, with every event going to the screen reader.
TEST_F(ScreenReaderTest, TheAppLivesThroughAHangAndQuitsCleanlyWhileAScreenReaderListens)
{
    startSignedIn();
    if (HasFatalFailure()) {
        return;
    }
    // The screen reader hears the app: its window is on the bus and its events arrive.
    ASSERT_TRUE(runUntil(
        [&] {
            for (const QJsonValue frame : screenReader.frames()) {
                if (frame[u"app"_s] == u"Hovella"_s && frame[u"states"_s].toArray().contains(u"showing"_s)) {
                    return true;
                }
            }
            return false;
        },
        kStep))
        << QJsonDocument(screenReader.frames()).toJson().toStdString();
    ASSERT_FALSE(screenReader.events().isEmpty());

    startHangWithBen();
    if (HasFatalFailure()) {
        return;
    }

    // Ben writes while her chat is closed: the new message's toast is read out as it shows.
    qsizetype from = screenReader.mark();
    ASSERT_TRUE(benWrites(u"Anyone up for trivia?"_s));
    EXPECT_EQ(announced(from, u"Anyone up for trivia?"_s), u"notification"_s) << screenReader.heard(from);

    // The chat opens and closes; while she writes in it, Ben's next message is read out as its row comes.
    ASSERT_TRUE(ann.click(u"party.chat"_s));
    ASSERT_TRUE(ann.waitShown(u"party.chat.input"_s)) << ann.logTail();
    ASSERT_TRUE(ann.focusField(u"party.chat.input"_s));
    from = screenReader.mark();
    ASSERT_TRUE(benWrites(u"Count me in"_s));
    EXPECT_EQ(announced(from, u"Ben: Count me in"_s), u"notification"_s) << screenReader.heard(from);
    ASSERT_TRUE(ann.click(u"party.chat"_s));
    ASSERT_TRUE(runUntil(
        [&] {
            return !ann.shown(u"party.chat.input"_s);
        },
        kStep))
        << ann.logTail();

    // A game starts, is played for a moment and ends.
    startGame(u"trivia"_s);
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(ann.click(u"party.arcade.close"_s));
    ASSERT_TRUE(runUntil(
        [&] {
            return !ann.shown(u"party.arcade.panel"_s);
        },
        kStep))
        << ann.logTail();

    // She shares a window of another program; it closes while shared, and the call's sentence for it is read out
    // as an alert.
    QProcess notes;
    notes.setProcessEnvironment(base);
    notes.start(u"xmessage"_s, {u"-title"_s, u"Shared Notes"_s, u"-geometry"_s, u"320x120+600+300"_s, u"Notes"_s});
    ASSERT_TRUE(notes.waitForStarted(5000));
    ASSERT_TRUE(ann.click(u"party.screenShare"_s));
    ASSERT_TRUE(ann.waitShown(u"app.screenPicker.list"_s)) << ann.logTail();
    QString choice;
    ASSERT_TRUE(runUntil(
        [&] {
            for (int row = 0; row < 20 && choice.isEmpty(); ++row) {
                const QString name = u"app.screenPicker.choice."_s + QString::number(row);
                if (ann.accessibleName(name) == u"Shared Notes"_s) {
                    choice = name;
                }
            }
            return !choice.isEmpty();
        },
        kStep))
        << "the picker never listed the window";
    ASSERT_TRUE(ann.click(choice));
    ASSERT_TRUE(ann.click(u"app.screenPicker.share"_s));
    ASSERT_TRUE(runUntil(
        [&] {
            return ann.accessibleName(u"party.screenShare"_s) == u"Stop sharing screen"_s;
        },
        kStep))
        << ann.logTail();
    from = screenReader.mark();
    notes.kill();
    notes.waitForFinished(5000);
    EXPECT_EQ(announced(from, u"Screen sharing stopped because the window was closed."_s), u"alert"_s)
        << screenReader.heard(from);

    // She leaves the hang; the home comes back; she quits (TearDown: the app must end on its own with status 0).
    ASSERT_TRUE(ann.click(u"party.leave"_s));
    ASSERT_TRUE(ann.waitShown(u"mac.home"_s)) << ann.logTail();
}

// What a keyboard and screen-reader user meets in the call's other windows and sheets: Ctrl+Shift+P moves the call
// to the mini call window, which has the keyboard, and pressed again in the main window brings it back and leaves one
// window; after "Don't Allow" in the photos question the focus is on a control; a ring takes the focus on Join, keeps
// Tab between Decline and Join, and gives the focus back once it is answered.
TEST_F(ScreenReaderTest, TheMiniCallWindowThePhotosQuestionAndTheRingByKeyboard)
{
    startSignedIn();
    if (HasFatalFailure()) {
        return;
    }
    startHangWithBen();
    if (HasFatalFailure()) {
        return;
    }
    // The app's windows on screen as the screen reader finds them, and the one that has the keyboard.
    const auto showingWindows = [&] {
        QStringList names;
        for (const QJsonValue frame : screenReader.frames()) {
            const QJsonArray states = frame[u"states"_s].toArray();
            if (frame[u"app"_s] == u"Hovella"_s && states.contains(u"showing"_s)) {
                names.append(frame[u"name"_s].toString() + (states.contains(u"active"_s) ? u" (active)"_s : u""_s));
            }
        }
        return names;
    };

    // Ctrl+Shift+P: the call moves to the mini call window, which opens with the keyboard; Tab reaches its controls.
    ASSERT_TRUE(ann.pressKey(u"party.session"_s, u"ctrl+shift+p"_s));
    EXPECT_TRUE(runUntil(
        [&] {
            return showingWindows() == QStringList{u"Hovella"_s, u"Hovella Call (active)"_s};
        },
        kStep))
        << "showing: " << showingWindows().join(u", "_s).toStdString();
    ASSERT_TRUE(ann.pressKey(u"party.session"_s, u"Tab"_s));
    const std::string inMini = focusedOnce([](const QJsonObject &focused) {
        return focused[u"frame"_s] == u"Hovella Call"_s && test::isControlRole(focused[u"role"_s].toString());
    });
    EXPECT_TRUE(test::isControlRole(QString::fromStdString(inMini).section(u':', 0, 0))) << inMini;

    // Pressed again in the main window: the call comes back there, and the mini call window goes.
    ASSERT_TRUE(ann.pressKey(u"mac.home"_s, u"ctrl+shift+p"_s));
    EXPECT_TRUE(runUntil(
        [&] {
            return showingWindows() == QStringList{u"Hovella (active)"_s}
                   && ann.find(u"party.session"_s)[u"window"_s] == ann.find(u"mac.home"_s)[u"window"_s];
        },
        kStep))
        << "showing: " << showingWindows().join(u", "_s).toStdString();

    // The photos question: "Recents" asks, "Don't Allow" answers, and the focus is on "All" beside it.
    ASSERT_TRUE(ann.click(u"party.chat"_s));
    ASSERT_TRUE(ann.waitShown(u"party.chat.attach"_s)) << ann.logTail();
    ASSERT_TRUE(ann.click(u"party.chat.attach"_s));
    ASSERT_TRUE(ann.waitShown(u"party.chat.allowRecents"_s)) << ann.logTail();
    ASSERT_TRUE(ann.click(u"party.chat.allowRecents"_s));
    ASSERT_TRUE(ann.waitShown(u"party.chat.photosConsent.deny"_s)) << ann.logTail();
    ASSERT_TRUE(ann.click(u"party.chat.photosConsent.deny"_s));
    const std::string afterDeny = focusedOnce([](const QJsonObject &focused) {
        return test::isControlRole(focused[u"role"_s].toString());
    });
    EXPECT_EQ(afterDeny, "push button: All photos");

    // She leaves; Ben, still in the hang, rings her while a control of her home has the focus.
    ASSERT_TRUE(ann.click(u"party.leave"_s));
    ASSERT_TRUE(ann.waitShown(u"mac.home"_s)) << ann.logTail();
    ASSERT_TRUE(ann.pressKey(u"mac.home"_s, u"Tab"_s));
    const std::string before = focusedOnce([](const QJsonObject &focused) {
        return test::isControlRole(focused[u"role"_s].toString());
    });
    ASSERT_TRUE(test::isControlRole(QString::fromStdString(before).section(u':', 0, 0))) << before;
    const QJsonArray parties = server.request("GET", u"/_test/state"_s).json().object().value(u"parties"_s).toArray();
    const QString session = parties.at(0)[u"party"_s][u"live_session"_s][u"id"_s].toString();
    ASSERT_FALSE(session.isEmpty()) << "the hang goes on with Ben";
    QString refused;
    ASSERT_TRUE(ben.request(u"ring_member"_s,
                            {{u"party_id"_s, partyId}, {u"session_id"_s, session.toLower()}, {u"user_id"_s, annId}},
                            refused))
        << refused.toStdString();
    ASSERT_TRUE(ann.waitShown(u"ring.accept"_s)) << ann.logTail();
    EXPECT_EQ(focusedOnce([](const QJsonObject &focused) {
                  return focused[u"name"_s] == u"Join"_s;
              }),
              "push button: Join");
    for (const QString &next : {u"Decline"_s, u"Join"_s, u"Decline"_s}) {
        ASSERT_TRUE(ann.pressKey(u"ring.accept"_s, u"Tab"_s));
        EXPECT_EQ(focusedOnce([&](const QJsonObject &focused) {
                      return focused[u"name"_s] == next;
                  }),
                  "push button: " + next.toStdString());
    }
    ASSERT_TRUE(ann.pressKey(u"ring.accept"_s, u"space"_s));
    ASSERT_TRUE(runUntil(
        [&] {
            return !ann.shown(u"ring.accept"_s);
        },
        kStep));
    EXPECT_EQ(focusedOnce([&](const QJsonObject &focused) {
                  const QString said = focused[u"role"_s].toString() + u": "_s + focused[u"name"_s].toString();
                  return said.toStdString() == before;
              }),
              before);
}

} // namespace
} // namespace hv
