// The real app against a hostile or broken back end: one copy of the binary, offscreen and driven through its
// automation socket, signs in on the devserver and answers a ring into a hang; then the devserver's test API sends
// it what a broken or hostile server could (a stroke of a million points, a game state with 100,000 players, a
// 10 MB chat message, invalid UTF-8, attachments it must not fetch, a history past its bound, music commands
// centuries ahead, artwork on the local disk, a party state flapping, the server's state lost). For each case the
// app stays up, answers its socket within 2 s all along, its peak memory stays under the case's bound, and where
// something the user would miss was refused, the user is told in a sentence.

#include "Hovella/AppProcess.h"
#include "support/DevServer.h"
#include "support/PrivateDBus.h"
#include "support/PrivateGnomeKeyring.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv {
namespace {

constexpr auto kAnswerBound = 2000ms;
// The sanitizers' shadow memory and quarantine take about three times the memory the app itself does.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kMemoryScale = 3;
#else
constexpr double kMemoryScale = 1;
#endif
// How long a case may take to show its outcome on a loaded machine; a case that is still not settled fails.
constexpr auto kCaseLimit = 60s;

class HostileServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::DevServer::available()) {
            GTEST_SKIP() << "devserver not built";
        }
        if (!test::PrivateDBus::available() || !test::PrivateGnomeKeyring::available()) {
            GTEST_SKIP() << "needs dbus-daemon, gnome-keyring-daemon and secret-tool";
        }
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(bus.start());
        startKeyring();
        makeUsers();
        startApp();
        signIn();
        enterHang();
    }

    void TearDown() override
    {
        if (app.state() == QProcess::Running) {
            ::kill(pid_t(app.processId()), SIGTERM);
            if (!app.waitForFinished(10000)) {
                app.kill();
                app.waitForFinished(5000);
            }
        }
        // The end of the app's log on a failure; HV_HOSTILE_LOG=1 prints all of it, failed or not.
        const bool whole = qEnvironmentVariableIntValue("HV_HOSTILE_LOG") == 1;
        if (HasFailure() || whole) {
            const QByteArray log = logText();
            std::fprintf(stderr, "the app's log:\n%s\n", (whole ? log : log.right(8000)).constData());
        }
    }

    void startKeyring()
    {
        keyring = std::make_unique<test::PrivateGnomeKeyring>(bus.address());
        ASSERT_TRUE(keyring->startUnlocked("throwaway-test-password"));
    }

    QJsonObject post(const QString &path, const QJsonObject &body, const QByteArray &bearer = {})
    {
        return server.request("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), bearer).json().object();
    }

    void makeUsers()
    {
        const QJsonObject benMade =
            post(u"/_test/users"_s,
                 {{u"display_name"_s, u"Ben"_s}, {u"phone"_s, QString(u"+1"_s + kPhone)}, {u"session"_s, false}});
        ben = benMade.value(u"user"_s).toObject().value(u"id"_s).toString();
        const QJsonObject annMade =
            post(u"/_test/users"_s, {{u"display_name"_s, u"Ann"_s}, {u"friends_with"_s, QJsonArray{ben}}});
        ann = annMade.value(u"user"_s).toObject().value(u"id"_s).toString();
        annToken = annMade.value(u"token"_s).toString().toUtf8();
        ASSERT_FALSE(ben.isEmpty() || ann.isEmpty() || annToken.isEmpty());
    }

    void startApp()
    {
        QProcessEnvironment environment = test::appProcessEnvironment(dir.path(), server.baseUrl().toString());
        for (const char *sub : {"contacts", "photos", "cache"}) {
            QDir().mkpath(dir.filePath(QString::fromLatin1(sub)));
        }
        environment.insert(u"XDG_CACHE_HOME"_s, dir.filePath(u"cache"_s));
        environment.insert(u"HOVELLA_NO_DESKTOP_ENTRY"_s, u"1"_s);
        environment.insert(u"HOVELLA_TEST_AUTOMATION"_s, socketPath());
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, bus.address());
        environment.insert(u"HOVELLA_ICE_ADDRESSES"_s, u"127.0.0.1"_s);
        environment.insert(u"HOVELLA_FAKE_CAMERA"_s, u"Ben"_s);
        environment.insert(u"HOVELLA_CONTACTS_DIR"_s, dir.filePath(u"contacts"_s));
        environment.insert(u"HOVELLA_PHOTO_LIBRARY"_s, dir.filePath(u"photos"_s));
        environment.insert(u"LANG"_s, u"en_US.UTF-8"_s);
#if defined(__SANITIZE_ADDRESS__)
        // The sanitized suite unwinds every allocation's stack in full, so that a leak's stack can be followed
        // through libraries built without frame pointers; each allocation then costs dozens of times what the
        // sanitizer alone makes it cost (the unwinder was most of the app's main thread in a profile), and a frame
        // of 10,000 records held the window 2.4-2.7 s where the plain app takes 30 ms. This test reads the app's
        // answers, not its leak report: its app keeps the sanitizer's own fast unwinder.
        environment.insert(u"ASAN_OPTIONS"_s, environment.value(u"ASAN_OPTIONS"_s) + u":fast_unwind_on_malloc=1"_s);
#endif
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.setStandardOutputFile(logPath());
        app.start(QStringLiteral(HOVELLA_BINARY), {});
        ASSERT_TRUE(app.waitForStarted(10000));
        ASSERT_TRUE(test::runUntil(
            [this] {
                if (app.state() != QProcess::Running) {
                    return true;
                }
                socket.abort();
                socket.connectToServer(socketPath());
                return socket.waitForConnected(200);
            },
            60s));
        ASSERT_EQ(app.state(), QProcess::Running) << "the app ended while starting";
    }

    void signIn()
    {
        ASSERT_TRUE(waitShown(u"onboarding.continue"_s));
        click(u"onboarding.continue"_s);
        ASSERT_TRUE(waitShown(u"onboarding.auth.phone.field"_s));
        ASSERT_TRUE(ask({{u"op"_s, u"type"_s}, {u"name"_s, u"onboarding.auth.phone.field"_s}, {u"text"_s, kPhone}})
                        .value(u"ok"_s)
                        .toBool());
        ask({{u"op"_s, u"key"_s}, {u"name"_s, u"onboarding.auth.phone.field"_s}, {u"key"_s, u"Return"_s}});
        ASSERT_TRUE(waitShown(u"onboarding.auth.code.field"_s));
        ask({{u"op"_s, u"type"_s},
             {u"name"_s, u"onboarding.auth.code.field"_s},
             {u"text"_s, server.latestSignInCode(u"+1"_s + kPhone)}});
        ASSERT_TRUE(test::runUntil(
            [this] {
                if (shown(u"mac.home"_s)) {
                    return true;
                }
                for (const QString &step : test::signInGates()) {
                    if (click(step)) {
                        break;
                    }
                }
                return false;
            },
            60s))
            << "the home did not show after signing in";
    }

    //! Ann starts a hang with Ben, which rings him; he answers in the app.
    void enterHang()
    {
        party = post(u"/v1/parties"_s, {{u"member_user_ids"_s, QJsonArray{ben.toUpper()}}}, annToken)
                    .value(u"id"_s)
                    .toString()
                    .toLower();
        ASSERT_FALSE(party.isEmpty());
        ASSERT_TRUE(waitShown(u"ring.accept"_s));
        click(u"ring.accept"_s);
        ASSERT_TRUE(waitShown(u"party.chat"_s)) << "the in-call screen did not show";
    }

    QString socketPath() const { return dir.filePath(u"automation"_s); }
    QString logPath() const { return dir.filePath(u"app.log"_s); }
    QByteArray logText() const
    {
        QFile log(logPath());
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }
    qsizetype logCount(const QByteArray &needle) const { return logText().count(needle); }

    //! One request to the app's socket and its answer, with how long the answer took; an empty answer when none
    //! came within the bound.
    QJsonObject ask(const QJsonObject &request, std::chrono::milliseconds *took = nullptr)
    {
        QElapsedTimer timer;
        timer.start();
        socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        socket.flush();
        while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState
               && timer.elapsed() < 2 * kAnswerBound.count()) {
            socket.waitForReadyRead(50);
        }
        if (took) {
            *took = std::chrono::milliseconds(timer.elapsed());
        }
        if (!socket.canReadLine()) {
            return {};
        }
        return QJsonDocument::fromJson(socket.readLine()).object();
    }
    bool shown(const QString &name)
    {
        return ask({{u"op"_s, u"find"_s}, {u"name"_s, name}}).value(u"visible"_s).toBool();
    }
    bool click(const QString &name) { return ask({{u"op"_s, u"click"_s}, {u"name"_s, name}}).value(u"ok"_s).toBool(); }
    QString text(const QString &name)
    {
        return ask({{u"op"_s, u"property"_s}, {u"name"_s, name}, {u"property"_s, u"text"_s}})
            .value(u"value"_s)
            .toString();
    }
    bool waitShown(const QString &name)
    {
        return test::runUntil(
            [&] {
                return shown(name);
            },
            60s);
    }

    //! Sends `payload` as a server envelope of `kind` to Ben's sockets.
    void push(const QString &kind, const QJsonObject &payload, int count = 1)
    {
        const QJsonObject reply =
            post(u"/_test/ws/push"_s,
                 {{u"user_id"_s, ben}, {u"kind"_s, kind}, {u"payload"_s, payload}, {u"count"_s, count}});
        ASSERT_FALSE(reply.value(u"connections"_s).toArray().isEmpty()) << "Ben has no socket for " << qPrintable(kind);
    }
    void pushRaw(const QString &text)
    {
        const QJsonObject reply = post(u"/_test/ws/push"_s, {{u"user_id"_s, ben}, {u"raw"_s, text}});
        ASSERT_FALSE(reply.value(u"connections"_s).toArray().isEmpty());
    }

    //! Sends `payload` as `kind` to Ben's sockets; false when he has none (the app is connecting again).
    bool tryPush(const QString &kind, const QJsonObject &payload)
    {
        return !post(u"/_test/ws/push"_s, {{u"user_id"_s, ben}, {u"kind"_s, kind}, {u"payload"_s, payload}})
                    .value(u"connections"_s)
                    .toArray()
                    .isEmpty();
    }
    //! A game state with one player too many for a party, each time a different count: the app logs that count as
    //! it refuses the state, so the line says the feed got past whatever was sent before it.
    void pushMarker()
    {
        ++markers;
        QJsonArray players;
        for (int i = 0; i < 64 + markers; ++i) {
            players.append(QJsonObject{{u"user_id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                       {u"display_name"_s, u"P"_s},
                                       {u"score"_s, i}});
        }
        tryPush(u"arcade_state"_s, {{u"party_id"_s, party}, {u"game"_s, quipState(players)}});
    }
    bool markerSeen() const { return logCount(u"players hold %1 rows"_s.arg(64 + markers).toUtf8()) > 0; }
    //! Whether Ben's app connected again since `connectionsBefore` and joined its hang on the new socket.
    bool rejoined() { return benConnections() > connectionsBefore && logCount("ws join -> party_state") > joinsBefore; }
    void noteConnections()
    {
        connectionsBefore = benConnections();
        joinsBefore = logCount("ws join -> party_state");
    }
    //! Sends each of `frames` in turn, each once the feed got past the one before: a frame that makes the app drop
    //! its socket is passed once the app has joined again on a new one.
    bool sentInTurn(const QList<std::function<void()>> &frames)
    {
        if (!awaitingMarker) {
            if (nextFrame == frames.size()) {
                return true;
            }
            noteConnections();
            frames[nextFrame++]();
            pushMarker();
            awaitingMarker = true;
            return false;
        }
        if (markerSeen()) {
            awaitingMarker = false;
        } else if (rejoined()) {
            noteConnections();
            pushMarker();
        }
        return false;
    }
    QJsonObject quipState(const QJsonArray &players) const
    {
        return {{u"kind"_s, u"quip"_s},
                {u"round_id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)},
                {u"session_id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)},
                {u"started_by"_s, ann},
                {u"you_are_player"_s, true},
                {u"players"_s, players},
                {u"server_now_ms"_s, 1},
                {u"phase"_s, u"writing"_s},
                {u"prompt"_s, u"p"_s},
                {u"prompt_number"_s, 1},
                {u"prompt_count"_s, 3},
                {u"status"_s, QJsonArray{}}};
    }

    //! How many sockets Ben has opened so far.
    int benConnections()
    {
        int count = 0;
        for (const QJsonValue connection :
             server.request("GET", u"/_test/connections"_s).json().object().value(u"connections"_s).toArray()) {
            count += connection.toObject().value(u"user_id"_s).toString().compare(ben, Qt::CaseInsensitive) == 0;
        }
        return count;
    }
    //! Every load of the party's chat history is answered with `body`.
    void addHistoryFault(const QString &body)
    {
        const QJsonObject added = post(u"/_test/faults"_s,
                                       {{u"faults"_s,
                                         QJsonArray{QJsonObject{{u"scope"_s, u"http"_s},
                                                                {u"path"_s, u"/v1/parties/%1/messages"_s.arg(party)},
                                                                {u"method"_s, u"GET"_s},
                                                                {u"action"_s, u"status"_s},
                                                                {u"status"_s, 200},
                                                                {u"raw_body"_s, body},
                                                                {u"times"_s, -1}}}}});
        ASSERT_FALSE(added.value(u"ids"_s).toArray().isEmpty()) << "the devserver took no fault";
    }

    struct Case
    {
        const char *name;
        //! The most the app's resident memory may reach while the case runs, in MiB (the app signed in and in a call
        //! holds some 130 to 200).
        double peakBoundMiB;
        std::function<void()> send;
        //! Whether the app has shown what the case leads to (a log line, a screen, a sentence).
        std::function<bool()> settled;
    };

    //! Runs one case: the app's socket is asked all along, each answer within the bound, until the case has
    //! settled; the peak memory is read at the end.
    void run(const Case &c)
    {
        SCOPED_TRACE(c.name);
        const qint64 pid = app.processId();
        test::resetPeak(pid);
        const double before = test::statusMiB(pid, "VmRSS").value_or(0);
        c.send();
        if (HasFatalFailure()) {
            return;
        }
        std::chrono::milliseconds slowest{0};
        QElapsedTimer running;
        running.start();
        bool settled = false;
        while (!settled && std::chrono::milliseconds(running.elapsed()) < kCaseLimit) {
            ASSERT_EQ(app.state(), QProcess::Running) << "the app ended";
            std::chrono::milliseconds took{0};
            const QJsonObject answer = ask({{u"op"_s, u"frames"_s}}, &took);
            slowest = std::max(slowest, took);
            ASSERT_FALSE(answer.isEmpty()) << "the app did not answer within " << kAnswerBound.count() << " ms";
            ASSERT_LE(took, kAnswerBound);
            settled = c.settled();
        }
        EXPECT_TRUE(settled) << "the case did not settle within " << kCaseLimit.count() << " s";
        const double peak = test::statusMiB(pid, "VmHWM").value_or(0);
        std::printf("%-44s memory %6.1f MiB before, peak %6.1f MiB (bound %4.0f); slowest answer %4lld ms\n",
                    c.name,
                    before,
                    peak,
                    c.peakBoundMiB,
                    static_cast<long long>(slowest.count()));
        std::fflush(stdout);
        EXPECT_LE(peak, c.peakBoundMiB * kMemoryScale);
    }

    //! A text message as the server sends it, of `session`: a call session's id (any, as the chat does not check it).
    static QJsonObject chatMessage(const QString &party,
                                   const QString &sender,
                                   quint64 revision,
                                   const QString &session = u"5b0e8f55-0c3c-4d73-8f0a-1d2c3b4a5e01"_s)
    {
        return {{u"id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)},
                {u"party_id"_s, party},
                {u"session_id"_s, session},
                {u"sender_user_id"_s, sender},
                {u"sender_display_name"_s, u"Ann"_s},
                {u"kind"_s, u"text"_s},
                {u"body"_s, u"hello"_s},
                {u"revision"_s, qint64(revision)},
                {u"created_at"_s, u"2026-05-01T10:20:30Z"_s}};
    }

    inline static const QString kPhone = u"5550142"_s;
    QTemporaryDir dir;
    test::DevServer server;
    test::PrivateDBus bus;
    // Stopped before the bus it answers on.
    std::unique_ptr<test::PrivateGnomeKeyring> keyring;
    QProcess app;
    QLocalSocket socket;
    QString ben;
    QString ann;
    QByteArray annToken;
    QString party;
    int connectionsBefore = 0;
    bool followed = false;
    qsizetype historyLoads = 0;
    qsizetype historyFailures = 0;
    int markers = 0;
    bool awaitingMarker = false;
    qsizetype nextFrame = 0;
    qsizetype joinsBefore = 0;
    QElapsedTimer flapEnded;
};

TEST_F(HostileServerTest, TheAppHoldsWhatABrokenOrHostileServerSends)
{
    const QString round = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QJsonObject annPlayer{{u"user_id"_s, ann},
                                {u"display_name"_s, u"Ann"_s},
                                {u"score"_s, 0},
                                {u"turn_points"_s, 0},
                                {u"guessed_this_turn"_s, false}};
    const QJsonObject benPlayer{{u"user_id"_s, ben},
                                {u"display_name"_s, u"Ben"_s},
                                {u"score"_s, 0},
                                {u"turn_points"_s, 0},
                                {u"guessed_this_turn"_s, false}};
    const qint64 nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const QJsonObject drawing{{u"round_id"_s, round},
                              {u"session_id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)},
                              {u"started_by"_s, ann},
                              {u"phase"_s, u"drawing"_s},
                              {u"turn"_s, 0},
                              {u"turn_count"_s, 2},
                              {u"drawer_user_id"_s, ann},
                              {u"you_are_player"_s, true},
                              {u"you_are_drawer"_s, false},
                              {u"masked_word"_s, u"_ _ _ _"_s},
                              {u"deadline_ms"_s, nowMs + 600000},
                              {u"server_now_ms"_s, nowMs},
                              {u"players"_s, QJsonArray{annPlayer, benPlayer}},
                              {u"feed"_s, QJsonArray{}}};

    const Case cases[] = {
        {"a stroke of a million points",
         400,
         [&] {
             push(u"drawing_state"_s, {{u"party_id"_s, party}, {u"game"_s, drawing}});
             // A frame holds at most 1 MiB, so the million points come in five, each a single operation.
             for (int frame = 0; frame < 5; ++frame) {
                 QJsonArray points;
                 for (int i = 0; i < 400'000; ++i) {
                     points.append(i % 10);
                 }
                 const QJsonObject op{{u"t"_s, frame == 0 ? u"s"_s : u"p"_s}, {u"id"_s, 1}, {u"p"_s, points}};
                 push(u"drawing_stroke"_s,
                      {{u"party_id"_s, party}, {u"round_id"_s, round}, {u"turn"_s, 0}, {u"ops"_s, QJsonArray{op}}});
             }
         },
         [&] {
             return logCount("received stroke points") > 0;
         }},
        {"a game state of 10,000 players",
         350,
         [&] {
             QJsonArray players;
             // As many as a frame of 1 MiB holds.
             for (int i = 0; i < 10'000; ++i) {
                 players.append(QJsonObject{{u"user_id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                            {u"display_name"_s, u"P"_s},
                                            {u"score"_s, i}});
             }
             push(u"arcade_state"_s,
                  {{u"party_id"_s, party},
                   {u"game"_s,
                    QJsonObject{{u"kind"_s, u"quip"_s},
                                {u"round_id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                {u"session_id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                {u"started_by"_s, ann},
                                {u"you_are_player"_s, true},
                                {u"players"_s, players},
                                {u"server_now_ms"_s, nowMs},
                                {u"phase"_s, u"writing"_s},
                                {u"prompt"_s, u"p"_s},
                                {u"prompt_number"_s, 1},
                                {u"prompt_count"_s, 3},
                                {u"status"_s, QJsonArray{}}}}});
         },
         [&] {
             return logCount("refused a quip state") > 0;
         }},
        {"a chat message of 10 MB and frames that are no JSON",
         350,
         [&] {
             nextFrame = 0;
             awaitingMarker = false;
         },
         [&] {
             QJsonObject big = chatMessage(party, ann, 1);
             big.insert(u"body"_s, QString(10'000'000, u'x'));
             QJsonObject broken = chatMessage(party, ann, 2);
             broken.insert(u"body"_s, u"@BODY@"_s);
             const QString frame =
                 QString::fromUtf8(QJsonDocument(QJsonObject{{u"v"_s, 3},
                                                             {u"seq"_s, 900},
                                                             {u"kind"_s, u"chat_message"_s},
                                                             {u"payload"_s, QJsonObject{{u"message"_s, broken}}}})
                                       .toJson(QJsonDocument::Compact));
             return sentInTurn({
                 [&] {
                     tryPush(u"chat_message"_s, {{u"message"_s, big}});
                 },
                 [&] {
                     pushRaw(u"not json at all {"_s);
                 },
                 // Text escapes that name half a character, or a NUL.
                 [&, frame] {
                     pushRaw(QString(frame).replace(u"@BODY@"_s, u"\\ud800 half"_s));
                 },
                 [&, frame] {
                     pushRaw(QString(frame).replace(u"@BODY@"_s, u"\\u0000 nul"_s));
                 },
             });
         }},
        {"attachments not to fetch",
         350,
         [&] {
             QJsonObject local = chatMessage(party, ann, 3);
             local.insert(u"kind"_s, u"image"_s);
             local.insert(u"attachment"_s,
                          QJsonObject{{u"asset_id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                      {u"kind"_s, u"image"_s},
                                      {u"mime"_s, u"image/jpeg"_s},
                                      {u"width"_s, 40},
                                      {u"height"_s, 30},
                                      {u"blurhash"_s, u"\u00ff\u00ff garbage ~~~~~~~~~~~~~~~~~~"_s},
                                      {u"download_url"_s, u"file:///etc/passwd"_s},
                                      {u"download_token"_s, u"t"_s}});
             push(u"chat_message"_s, {{u"message"_s, local}});
             QJsonObject unknown = chatMessage(party, ann, 4);
             unknown.insert(u"kind"_s, u"hologram"_s);
             push(u"chat_message"_s, {{u"message"_s, unknown}});
             pushMarker();
         },
         [&] {
             return markerSeen();
         }},
        {"music centuries ahead and artwork on the disk",
         350,
         [&] {
             const QString session = QUuid::createUuid().toString(QUuid::WithoutBraces);
             const QJsonObject playback{{u"track_uri"_s, u"i:1"_s},
                                        {u"track_name"_s, u"Song"_s},
                                        {u"artist_name"_s, u"Ada"_s},
                                        {u"duration_ms"_s, 200000},
                                        {u"artwork_url"_s, u"file:///etc/passwd"_s},
                                        {u"queue_uris"_s, QJsonArray{}},
                                        {u"progress_ms"_s, 1000},
                                        {u"is_playing"_s, true},
                                        {u"updated_at"_s, u"2026-05-01T12:00:00Z"_s}};
             push(u"music_state"_s,
                  {{u"party_id"_s, party},
                   {u"revision"_s, 1},
                   {u"server_now_ms"_s, nowMs},
                   {u"activity"_s,
                    QJsonObject{{u"session_id"_s, session},
                                {u"provider"_s, u"apple_music"_s},
                                {u"started_by_user_id"_s, ann},
                                {u"started_at"_s, u"2026-05-01T11:59:00Z"_s},
                                {u"playback"_s, playback}}}});
             for (const qint64 ahead : {qint64(300) * 365 * 86'400'000, qint64(9'000'000'000'000'000'000)}) {
                 push(u"music_command"_s,
                      {{u"party_id"_s, party},
                       {u"session_id"_s, session},
                       {u"command_id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)},
                       {u"action"_s, u"pause"_s},
                       {u"issued_by_user_id"_s, ann},
                       {u"server_now_ms"_s, nowMs},
                       {u"execute_at_ms"_s, nowMs + ahead}});
             }
             pushMarker();
         },
         [&] {
             return markerSeen();
         }},
        {"a party state flapping 100 times a second",
         350,
         [&] {
             // The state the server last sent Ben, and the same with the hang gone.
             const QJsonArray frames = server.request("GET", u"/_test/frames?dir=out&kind=party_state&user_id="_s + ben)
                                           .json()
                                           .object()
                                           .value(u"frames"_s)
                                           .toArray();
             ASSERT_FALSE(frames.isEmpty());
             const QJsonObject live =
                 frames.last().toObject().value(u"json"_s).toObject().value(u"payload"_s).toObject();
             QJsonObject goneParty = live.value(u"party"_s).toObject();
             goneParty.insert(u"live_session"_s, QJsonValue::Null);
             const QJsonObject gone{{u"party"_s, goneParty}};
             // A hundred changes in a second, ending as it began: the hang stands.
             for (int i = 0; i < 50; ++i) {
                 push(u"party_state"_s, gone);
                 push(u"party_state"_s, live);
                 QThread::msleep(10);
             }
             flapEnded.start();
         },
         [&] {
             // A state that ends a hang is taken once it has stood a second; past that, the call must still show.
             return flapEnded.elapsed() > 1500 && shown(u"party.chat"_s);
         }},
        {"a history of 40,000 messages",
         450,
         [&] {
             // As many short messages as the test API takes in one reply: its request is at most 16 MiB, with the
             // reply's quotes escaped.
             QByteArray history = R"({"revision":200000,"messages":[)";
             for (int i = 0; i < 40'000; ++i) {
                 QJsonObject message = chatMessage(party, ann, quint64(i) + 10);
                 message.insert(u"body"_s, u"m"_s);
                 history += (i ? "," : "") + QJsonDocument(message).toJson(QJsonDocument::Compact);
             }
             history += "]}";
             historyLoads = logCount("history taken revision=200000 received=40000 listed=200");
             historyFailures = logCount("history load failed");
             addHistoryFault(QString::fromUtf8(history));
             push(u"chat_resync_required"_s, {{u"party_id"_s, party}});
         },
         [&] {
             // Decoded and taken, not only received: the chat keeps the newest 200 of them.
             return logCount("history taken revision=200000 received=40000 listed=200") > historyLoads
                    && logCount("history load failed") == historyFailures;
         }},
        {"a history reply that is no JSON",
         450,
         [&] {
             server.request("DELETE", u"/_test/faults"_s);
             addHistoryFault(u"{\"messages\": [oops"_s);
             push(u"chat_resync_required"_s, {{u"party_id"_s, party}});
             click(u"party.chat"_s);
         },
         [&] {
             return shown(u"party.chat.loadError"_s);
         }},
    };
    for (const Case &c : cases) {
        run(c);
        if (HasFatalFailure()) {
            return;
        }
    }
    // The refused history is told as a sentence a person can act on, not as the request's technical bound.
    const QString loadError = text(u"party.chat.loadError"_s);
    std::printf("the chat says: %s\n", qPrintable(loadError));
    EXPECT_TRUE(loadError.endsWith(u'.')) << qPrintable(loadError);
    EXPECT_FALSE(loadError.contains(u"MiB"_s) || loadError.contains(u"request accepts"_s)) << qPrintable(loadError);

    // Last, the server loses its state: restarted empty on the same address, it no longer knows the session.
    server.request("DELETE", u"/_test/faults"_s);
    const QUrl base = server.baseUrl();
    server.stop();
    ASSERT_TRUE(server.start({u"--listen"_s, u"127.0.0.1:%1"_s.arg(base.port())}));
    ASSERT_EQ(server.baseUrl(), base);
    run({"a server restarted with its state lost",
         450,
         [] {},
         [&] {
             return shown(u"onboarding.welcome.sessionEnded"_s);
         }});
    const QString sentence = text(u"onboarding.welcome.sessionEnded"_s);
    std::printf("the welcome screen says: %s\n", qPrintable(sentence));
    EXPECT_TRUE(sentence.endsWith(u'.')) << qPrintable(sentence);
    EXPECT_FALSE(sentence.contains(QRegularExpression(u"\\b[0-9]{3}\\b|HTTP|null|_"_s))) << qPrintable(sentence);
}

// For a look by hand, skipped unless asked for:
//   HOVELLA_BENCH_RECEIVED_MEMORY=7680x4320 scripts/test -- -R HostileServerBench
// Ann's camera of that size, sent from a process of its own (hv_webrtc_probe) for 20 seconds into the call the app
// is in, and the app's memory before, at its peak and five seconds after her camera ended.
class HostileServerBench : public HostileServerTest
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("HOVELLA_BENCH_RECEIVED_MEMORY").split(u'x').size() != 2) {
            GTEST_SKIP() << "received memory: set HOVELLA_BENCH_RECEIVED_MEMORY to WxH";
        }
        HostileServerTest::SetUp();
    }
};

TEST_F(HostileServerBench, ReceivedCameraMemory)
{
    const QString size = qEnvironmentVariable("HOVELLA_BENCH_RECEIVED_MEMORY");
    const qint64 pid = app.processId();
    const auto settle = [&](std::chrono::seconds d) {
        QElapsedTimer waited;
        waited.start();
        while (std::chrono::milliseconds(waited.elapsed()) < d) {
            ASSERT_FALSE(ask({{u"op"_s, u"frames"_s}}).isEmpty()) << "the app did not answer";
            test::spin(std::chrono::milliseconds(100));
        }
    };
    settle(5s);
    test::resetPeak(pid);
    const double before = test::statusMiB(pid, "VmRSS").value_or(0);
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedChannels);
    probe.start(QCoreApplication::applicationDirPath() + u"/../support/hv_webrtc_probe"_s,
                {u"--url"_s,
                 server.baseUrl().toString(),
                 u"--token"_s,
                 QString::fromUtf8(annToken),
                 u"--user"_s,
                 ann,
                 u"--party"_s,
                 party,
                 u"--seconds"_s,
                 u"20"_s,
                 u"--size"_s,
                 size,
                 u"--layer-divisors"_s,
                 u"16,1,16"_s,
                 u"--framerate"_s,
                 u"5"_s});
    ASSERT_TRUE(probe.waitForStarted()) << "hv_webrtc_probe did not start";
    ASSERT_TRUE(test::runUntil([&] {
        return probe.state() == QProcess::NotRunning;
    }));
    const double peak = test::statusMiB(pid, "VmHWM").value_or(0);
    settle(5s);
    ASSERT_EQ(app.state(), QProcess::Running) << "the app ended";
    std::printf("the app receiving a %s camera for 20 s (the sender exited %d): before %.0f MiB, peak %.0f MiB, "
                "after %.0f MiB\n",
                qPrintable(size),
                probe.exitCode(),
                before,
                peak,
                test::statusMiB(pid, "VmRSS").value_or(0));
}

} // namespace
} // namespace hv
