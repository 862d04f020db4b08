// The main road through the real app: two copies of the binary, each under a profile of its own, on one X display
// against the devserver, with a private session bus that carries a real keyring and a notification server that
// records what the apps show. Ann and Ben sign in by phone and code, Ann invites Ben as a friend and Ben opens the
// link, Ann starts a hang with Ben, Ben joins from the desktop notification, and each window shows the other's
// synthetic camera live. The pointer and the keyboard are the display's own (xdotool); each app's automation
// socket tells where an item is by its objectName, whether it shows, and what its window draws of it.

#include "../Media/SpeakerMonitor.h"
#include "../Music/FakeMprisPlayer.h"
#include "Async/SystemClock.h"
#include "CoreModels/MusicSyncPolicy.h"
#include "Hovella/AppProcess.h"
#include "Hovella/DisplayApp.h"
#include "Media/SyntheticFrameRenderer.h"
#include "support/DevServer.h"
#include "support/FakeNotificationServer.h"
#include "support/PrivateDBus.h"
#include "support/PrivateGnomeKeyring.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QNetworkRequest>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <QWebSocket>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <xcb/xcb.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv {
namespace {

using test::AppInstance;
using test::bound;
using test::kSlowdown;
using test::kStep;
using test::runUntil;
using test::ScriptedMember;
using test::xdotool;
using test::xdotoolValues;

//! What the test display shows of a window, read back from the X server: the pixels the user sees there (another
//! window lying over it included), not a render of the window's scene.
class DisplayPixels
{
public:
    DisplayPixels()
        : m_connection(xcb_connect(qPrintable(qEnvironmentVariable("HOVELLA_TEST_DISPLAY")), nullptr))
    { }
    ~DisplayPixels() { xcb_disconnect(m_connection); }
    DisplayPixels(const DisplayPixels &) = delete;
    DisplayPixels &operator=(const DisplayPixels &) = delete;

    //! What the display shows of `rect` in `window`'s coordinates; a null picture when the server refuses (a window
    //! unmapped).
    QImage picture(quint32 window, const QRect &rect)
    {
        if (xcb_connection_has_error(m_connection)) {
            return {};
        }
        const xcb_get_image_cookie_t cookie = xcb_get_image(m_connection,
                                                            XCB_IMAGE_FORMAT_Z_PIXMAP,
                                                            window,
                                                            qint16(rect.x()),
                                                            qint16(rect.y()),
                                                            quint16(rect.width()),
                                                            quint16(rect.height()),
                                                            ~0u);
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
            xcb_get_image_reply(m_connection, cookie, nullptr),
            &std::free);
        // The test display is 24 bits deep, four bytes a pixel, blue first: the layout of QImage's RGB32.
        if (!reply || reply->depth != 24
            || xcb_get_image_data_length(reply.get()) != rect.width() * rect.height() * 4) {
            return {};
        }
        return QImage(xcb_get_image_data(reply.get()), rect.width(), rect.height(), QImage::Format_RGB32).copy();
    }

    //! The mean colour of `rect` in `window`'s coordinates; nothing when the server refuses.
    std::optional<QColor> meanColour(quint32 window, const QRect &rect)
    {
        const QImage shown = picture(window, rect);
        if (shown.isNull()) {
            return std::nullopt;
        }
        return meanColourOf(shown, shown.rect());
    }

    //! The mean colour of `rect` of `image` (RGB32); nothing when the two do not meet.
    static std::optional<QColor> meanColourOf(const QImage &image, const QRect &rect)
    {
        const QRect area = rect & image.rect();
        if (area.isEmpty()) {
            return std::nullopt;
        }
        double r = 0, g = 0, b = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = area.left(); x <= area.right(); ++x) {
                r += qRed(line[x]);
                g += qGreen(line[x]);
                b += qBlue(line[x]);
            }
        }
        const double pixels = double(area.width()) * area.height();
        return QColor(int(r / pixels), int(g / pixels), int(b / pixels));
    }

private:
    xcb_connection_t *m_connection;
};

//! The mean colour of the picture's lower part, below the synthetic camera's bar and text line.
QColor lowerColour(const QImage &image)
{
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = image.height() * 6 / 10; y < image.height() * 9 / 10; y += 3) {
        for (int x = image.width() / 10; x < image.width() * 9 / 10; x += 3) {
            const QColor c = image.pixelColor(x, y);
            r += c.red();
            g += c.green();
            b += c.blue();
            ++n;
        }
    }
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

int colourDistance(const QColor &a, const QColor &b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

//! The leftmost column of the bright bar, searched on every row of the picture's top third (the tile may crop
//! the camera's picture); nothing when no row has a bright run of a bar's width.
std::optional<int> barColumn(const QImage &image)
{
    for (int y = 0; y < image.height() / 3; ++y) {
        int run = 0;
        for (int x = 0; x < image.width(); ++x) {
            run = qGray(image.pixel(x, y)) > 215 ? run + 1 : 0;
            if (run >= image.width() / 16) {
                return x - run + 1;
            }
        }
    }
    return std::nullopt;
}

//! A bench round's figures as the closing notes give them: median, p90 (nearest rank) and the slowest.
void printRounds(const char *what, std::vector<double> values)
{
    if (values.empty()) {
        std::printf("%s: no rounds\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    const auto rank = [&](double p) {
        return values[std::max<std::size_t>(std::size_t(std::ceil(p * double(values.size()))), 1) - 1];
    };
    std::printf("%s: n=%zu median %.0f ms, p90 %.0f ms, max %.0f ms\n",
                what,
                values.size(),
                rank(0.5),
                rank(0.9),
                values.back());
}

//! The median the closing notes give (nearest rank), of a round's figures that are not empty.
double launchMedian(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[std::max<std::size_t>(std::size_t(std::ceil(0.5 * double(values.size()))), 1) - 1];
}

//! The machine's load averages, as /proc/loadavg gives them (1, 5 and 15 minutes).
QString machineLoadAverage()
{
    QFile file(u"/proc/loadavg"_s);
    if (!file.open(QIODevice::ReadOnly)) {
        return u"unknown"_s;
    }
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

//! The monotonic clock the app stamps its trace with and the bare window its first frame (steady_clock is
//! CLOCK_MONOTONIC), in milliseconds.
double steadyClockMs()
{
    return double(std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count())
           / 1000.0;
}

//! The last "coldLaunch" interval in a trace file: its begin (main()'s first line) and end (the first frame of the
//! screen the user came for, on screen), on the monotonic clock in milliseconds.
std::optional<std::pair<double, double>> lastColdLaunch(const QString &trace)
{
    QFile file(trace);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    std::optional<double> begin;
    std::optional<std::pair<double, double>> last;
    for (const QJsonValue &value : QJsonDocument::fromJson(file.readAll()).object().value(u"traceEvents"_s).toArray()) {
        const QJsonObject event = value.toObject();
        if (event.value(u"name"_s).toString() != u"coldLaunch"_s) {
            continue;
        }
        const double ms = event.value(u"ts"_s).toDouble() / 1000.0;
        if (event.value(u"ph"_s).toString() == u"b"_s) {
            begin = ms;
        } else if (begin) {
            last = std::pair{*begin, ms};
            begin.reset();
        }
    }
    return last;
}

//! Whether the bare window of Qt Quick Controls was built (with the benchmarks).
bool hasBareWindow()
{
    return !QStringLiteral(HV_BARE_BIN).isEmpty();
}

//! The size of the X window `window` (its identifier in decimal) on the test display, "WIDTHxHEIGHT", or nothing.
QString windowSize(const QString &window)
{
    const QHash<QByteArray, QString> geometry = xdotoolValues({u"getwindowgeometry"_s, u"--shell"_s, window});
    const QString width = geometry.value("WIDTH");
    const QString height = geometry.value("HEIGHT");
    return width.isEmpty() || height.isEmpty() ? QString() : width + u'x' + height;
}

//! Launches the bare window of Qt Quick Controls in `environment` until its first frame, at `size` ("WIDTHxHEIGHT")
//! or its own: the milliseconds from its process's start to that frame, nothing when it did not draw.
std::optional<double> launchBareControls(const QProcessEnvironment &environment, const QString &size = {})
{
    QProcess bare;
    bare.setProcessEnvironment(environment);
    const double startedMs = steadyClockMs();
    QStringList arguments{u"--controls"_s};
    if (!size.isEmpty()) {
        arguments << u"--size"_s << size;
    }
    bare.start(QStringLiteral(HV_BARE_BIN), arguments);
    if (!bare.waitForFinished(int(bound(30s).count())) || bare.exitCode() != 0) {
        return std::nullopt;
    }
    const QByteArray out = bare.readAllStandardOutput();
    const qsizetype at = out.indexOf("firstFrameAt ");
    if (at < 0) {
        return std::nullopt;
    }
    return out.mid(at + 13).split('\n').first().toDouble() / 1000.0 - startedMs;
}

//! Where the wait of each traced call went: every mark of the "callSetup" intervals in the trace file, from the join
//! request on, as median and p90 over the calls that reached it, in the order of their medians.
void printCallSteps(const QString &trace)
{
    QFile file(trace);
    if (!file.open(QIODevice::ReadOnly)) {
        std::printf("no trace at %s\n", qPrintable(trace));
        return;
    }
    std::map<QString, double> begunAt; // interval id → its start, in microseconds
    std::map<QString, std::vector<double>> steps;
    std::set<std::pair<QString, QString>> seen; // (interval id, mark): the first of each counts
    for (const QJsonValue &value : QJsonDocument::fromJson(file.readAll()).object().value(u"traceEvents"_s).toArray()) {
        const QJsonObject event = value.toObject();
        if (event.value(u"cat"_s).toString() != u"CallSetup"_s) {
            continue;
        }
        const QString id = event.value(u"id"_s).toString();
        const QString phase = event.value(u"ph"_s).toString();
        const double at = event.value(u"ts"_s).toDouble();
        if (phase == u"b"_s) {
            begunAt[id] = at;
        } else if (phase == u"n"_s && begunAt.contains(id)
                   && seen.emplace(id, event.value(u"name"_s).toString()).second) {
            steps[event.value(u"name"_s).toString()].push_back((at - begunAt[id]) / 1000.0);
        }
    }
    std::vector<std::pair<double, QString>> order;
    for (auto &[name, values] : steps) {
        std::sort(values.begin(), values.end());
        order.emplace_back(values[(values.size() - 1) / 2], name);
    }
    std::sort(order.begin(), order.end());
    std::printf("the calls' steps from the join request (Ben's trace):\n");
    for (const auto &[median, name] : order) {
        const std::vector<double> &values = steps[name];
        const double p90 = values[std::max<std::size_t>(std::size_t(std::ceil(0.9 * double(values.size()))), 1) - 1];
        std::printf("  %-20s n=%zu median %.0f ms, p90 %.0f ms\n", qPrintable(name), values.size(), median, p90);
    }
}

//! The steady clock in nanoseconds, as the apps' own timestamps read it.
qint64 steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class TwoAppsHangTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::DevServer::available()) {
            GTEST_SKIP() << "devserver not built";
        }
        if (!test::PrivateDBus::available() || qEnvironmentVariable("HOVELLA_TEST_DISPLAY").isEmpty()
            || qEnvironmentVariable("PULSE_SERVER").isEmpty() || !test::PrivateGnomeKeyring::available()
            || QStandardPaths::findExecutable(u"xdotool"_s).isEmpty()) {
            GTEST_SKIP() << "needs dbus-daemon, gnome-keyring-daemon, secret-tool, xdotool, the test display and the "
                            "test sound server";
        }
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(bus.start());
        notifications = std::make_unique<test::FakeNotificationServer>(bus.connect(u"notifications"_s));
        ASSERT_TRUE(notifications->serve());

        base = QProcessEnvironment::systemEnvironment();
        base.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, bus.address());
        base.insert(u"DISPLAY"_s, qEnvironmentVariable("HOVELLA_TEST_DISPLAY"));
        base.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        base.remove(u"QT_QUICK_BACKEND"_s);
        base.insert(u"HOVELLA_API_URL"_s, server.baseUrl().toString());
        base.insert(u"HOVELLA_REDUCE_MOTION"_s, u"1"_s);
        // A sanitized run keeps the GL driver loaded after an app closes its display: the leak check at the app's
        // exit then sees what the driver still holds, instead of reporting it as nameless leaks.
        if (const QString driver = qEnvironmentVariable("HV_SANITIZE_GL_DRIVER"); !driver.isEmpty()) {
            base.insert(u"LD_PRELOAD"_s, driver);
        }
        base.insert(u"LANG"_s, u"en_US.UTF-8"_s);
        base.insert(u"QT_LOGGING_RULES"_s, u"*.debug=false"_s);
        // Calls stay on this machine.
        base.insert(u"HOVELLA_ICE_ADDRESSES"_s, u"127.0.0.1"_s);
        base.remove(u"WAYLAND_DISPLAY"_s);
        base.remove(u"HOVELLA_SYNTH_CAM_PLAIN"_s);

        // A keyring of the test's own on the private bus, unlocked with a throwaway password.
        keyring = std::make_unique<test::PrivateGnomeKeyring>(bus.address());
        ASSERT_TRUE(keyring->startUnlocked("throwaway-test-password"));

        ann.pulseSource = qEnvironmentVariable("HOVELLA_TEST_PULSE_SOURCE_A");
        ann.pulseSink = qEnvironmentVariable("HOVELLA_TEST_PULSE_SINK_A");
        ben.pulseSource = qEnvironmentVariable("HOVELLA_TEST_PULSE_SOURCE_B");
        ben.pulseSink = qEnvironmentVariable("HOVELLA_TEST_PULSE_SINK_B");
        // Ann plays one song and Ben another, each on a player of the private bus.
        for (auto [app, uri] : {std::pair{&ann, kAnnTrack}, std::pair{&ben, kBenTrack}}) {
            auto &player = players.emplace_back(
                std::make_unique<test::FakeMprisPlayer>(bus.connect(app->profile + u"-player"_s), playerClock));
            player->addTrack(kAnnTrack, {u"Golden Hour"_s, {u"Juniper Lane"_s}, u"Sunsets"_s, 214000000});
            player->addTrack(kBenTrack, {u"Rain"_s, {u"Moss"_s}, u"Grey"_s, 180000000});
            player->load(uri, 30000, true);
            ASSERT_TRUE(player->serve(app->playerName()));
        }
        makeUser(ann);
        makeUser(ben);
        // Each has the other in the address book.
        ann.prepare(ben);
        ben.prepare(ann);
    }

    void TearDown() override
    {
        // Both usually quit from inside a hang: each leaves it and ends cleanly.
        for (AppInstance *app : {&ann, &ben}) {
            EXPECT_TRUE(app->stop()) << app->displayName.toStdString() << " did not quit cleanly\n" << app->logTail();
        }
        // A failure's message carries only the end of each log; HV_APP_LOG_DIR keeps both whole, named by the test.
        if (const QString kept = qEnvironmentVariable("HV_APP_LOG_DIR"); !kept.isEmpty()) {
            const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
            QDir().mkpath(kept);
            for (const AppInstance *app : {&ann, &ben}) {
                const QString copy =
                    QStringLiteral("%1/%2.%3.log").arg(kept, QString::fromUtf8(test->name()), app->profile);
                QFile::remove(copy);
                QFile::copy(app->logPath(), copy);
            }
        }
    }

    void makeUser(AppInstance &app)
    {
        const QJsonObject body{{u"display_name"_s, app.displayName},
                               {u"phone"_s, QString(u"+1"_s + app.phone)},
                               {u"session"_s, false}};
        const auto reply = server.request("POST", u"/_test/users"_s, QJsonDocument(body).toJson());
        ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
        app.userId = reply.json().object().value(u"user"_s).toObject().value(u"id"_s).toString();
    }

    void signIn(AppInstance &app) { app.signIn(server); }

    //! Ann invites a friend; Ben opens the invite link and adds her, and Ann's home shows him.
    void befriend()
    {
        ASSERT_TRUE(ann.click(u"mac.home.inviteFriend"_s));
        ASSERT_TRUE(runUntil(
            [&] {
                return !friendInvites().isEmpty();
            },
            kStep))
            << ann.logTail();
        const QString token = friendInvites().first().toObject().value(u"token"_s).toString();
        ASSERT_TRUE(ann.waitShown(u"friends.invite.done"_s));
        ASSERT_TRUE(ann.click(u"friends.invite.done"_s));
        ASSERT_TRUE(ben.handOver(base, u"hovella://invite/f/"_s + token)) << ben.logTail();
        ASSERT_TRUE(ben.waitShown(u"invite.friend.accept"_s)) << ben.logTail();
        ASSERT_TRUE(ben.click(u"invite.friend.accept"_s));
        ASSERT_TRUE(ben.waitShown(u"invite.friend.done"_s)) << ben.logTail();
        ASSERT_TRUE(ben.click(u"invite.friend.done"_s));
        ASSERT_TRUE(runUntil(
            [&] {
                return friendsOfFirstUser() == 1;
            },
            kStep))
            << "the server has no friendship; " << server.request("GET", u"/_test/state"_s).body.toStdString();

        // Nothing tells Ann's home of the new friend: she refreshes, and Ben shows among her friends.
        ASSERT_TRUE(ann.click(u"mac.home.refresh"_s));
        ASSERT_TRUE(ann.waitShown(u"mac.home.friend.0"_s)) << ann.logTail();
    }

    //! Both copies started, each in its environment, signed in and friends.
    void startAsFriends(const QProcessEnvironment &annEnvironment, const QProcessEnvironment &benEnvironment)
    {
        ASSERT_TRUE(ann.start(annEnvironment)) << ann.logTail();
        ASSERT_TRUE(ben.start(benEnvironment)) << ben.logTail();
        signIn(ann);
        if (HasFatalFailure()) {
            return;
        }
        signIn(ben);
        if (HasFatalFailure()) {
            return;
        }
        befriend();
    }

    //! For the bench rounds: both started as friends, Ben writing his signposts to `trace`.
    void startWithBenTraced(const QString &trace)
    {
        base.remove(u"HOVELLA_TRACE_FILE"_s);
        QProcessEnvironment traced = base;
        traced.insert(u"HOVELLA_TRACE_FILE"_s, trace);
        startAsFriends(base, traced);
    }

    //! What an app's windows drew and its process spent over a span of the frame rounds.
    struct FrameSpan
    {
        double framesPerSecond;
        double cpuPercent;
        double cpuPerFrame() const { return framesPerSecond > 0 ? cpuPercent / framesPerSecond : 0; }
    };
    //! The frames `app`'s windows present a second and its CPU over `seconds`, once what was set moving has played;
    //! nothing when its CPU cannot be read. Its windows' frames must be counted already ("frames" asked once).
    static std::optional<FrameSpan> measureFrames(AppInstance &app, int seconds)
    {
        // HOVELLA_BENCH_APP_CORES (a taskset list) moves every thread of the measured app onto quiet cores, away
        // from the other copy, the display and the devserver; threads it starts later inherit the mask.
        if (const QString cores = qEnvironmentVariable("HOVELLA_BENCH_APP_CORES"); !cores.isEmpty()) {
            QProcess taskset;
            taskset.setStandardOutputFile(QProcess::nullDevice());
            taskset.start(u"taskset"_s, {u"-a"_s, u"-p"_s, u"-c"_s, cores, QString::number(app.pid())});
            if (!taskset.waitForFinished(10000) || taskset.exitCode() != 0) {
                std::printf("could not pin %s's process to cores %s\n", qPrintable(app.displayName), qPrintable(cores));
            }
        }
        test::spin(std::chrono::milliseconds(1500));
        // For a profiler to attach to what is measured.
        std::printf("measuring %s's process %lld for %d s\n",
                    qPrintable(app.displayName),
                    qlonglong(app.pid()),
                    seconds);
        std::fflush(stdout);
        const qint64 framesBefore = app.ask({{u"op"_s, u"frames"_s}}).value(u"value"_s).toInteger();
        const auto cpuBefore = test::cpuSeconds(app.pid());
        QElapsedTimer span;
        span.start();
        test::spin(std::chrono::seconds(seconds));
        const qint64 framesAfter = app.ask({{u"op"_s, u"frames"_s}}).value(u"value"_s).toInteger();
        const auto cpuAfter = test::cpuSeconds(app.pid());
        const double elapsed = double(span.nsecsElapsed()) / 1e9;
        if (!cpuBefore || !cpuAfter) {
            return std::nullopt;
        }
        return FrameSpan{double(framesAfter - framesBefore) / elapsed, (*cpuAfter - *cpuBefore) * 100 / elapsed};
    }

    //! How many lines of `app`'s log hold `text`.
    static int logLines(const AppInstance &app, const QByteArray &text)
    {
        QFile log(app.logPath());
        if (!log.open(QIODevice::ReadOnly)) {
            return 0;
        }
        return int(log.readAll().count(text));
    }

    //! The chat of the hang that is ringing Ben comes to Ann with a history of `count` texts, two of Ben's to each
    //! of hers, as the server answers her chat's catching up; returns once her chat has taken it.
    void annGetsAChatHistory(int count)
    {
        QString party;
        for (const QJsonValue &entry :
             server.request("GET", u"/_test/state"_s).json().object().value(u"parties"_s).toArray()) {
            for (const QJsonValue &ring : entry.toObject().value(u"rings"_s).toArray()) {
                if (ring.toObject().value(u"state"_s).toString() == u"ringing"_s) {
                    party = entry.toObject().value(u"party"_s).toObject().value(u"id"_s).toString().toLower();
                }
            }
        }
        ASSERT_FALSE(party.isEmpty()) << "no hang is ringing";
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-4 * count);
        QJsonArray messages;
        for (int revision = 1; revision <= count; ++revision) {
            const AppInstance &sender = revision % 3 == 0 ? ann : ben;
            messages.append(test::DevServer::historyText(party, sender.userId, sender.displayName, revision, start));
        }
        ASSERT_EQ(server.serveHistory(party, messages, count), 200);
        const QByteArray taken = "history taken revision=" + QByteArray::number(count) + " ";
        const int takenBefore = logLines(ann, taken);
        ASSERT_EQ(server
                      .request("POST",
                               u"/_test/ws/push"_s,
                               QJsonDocument(QJsonObject{{u"user_id"_s, ann.userId},
                                                         {u"kind"_s, u"chat_resync_required"_s},
                                                         {u"payload"_s, QJsonObject{{u"party_id"_s, party}}}})
                                   .toJson(QJsonDocument::Compact))
                      .status,
                  200);
        ASSERT_TRUE(runUntil(
            [&] {
                return logLines(ann, taken) > takenBefore;
            },
            kStep))
            << "her chat did not take the history: " << ann.logTail();
    }

    //! Ben's log, beside the trace his app wrote, for the bench to read.
    void keepBensLogBeside(const QString &trace)
    {
        QFile::remove(trace + u".ben.log"_s);
        QFile::copy(ben.logPath(), trace + u".ben.log"_s);
    }

    //! Ann starts a hang with her first friend, Ben, and his ring shows its Join button.
    void annRingsBen()
    {
        ASSERT_TRUE(ann.click(u"mac.home.newHang"_s));
        ASSERT_TRUE(ann.waitShown(u"parties.member.0"_s)) << ann.logTail();
        ASSERT_TRUE(ann.click(u"parties.member.0"_s));
        ASSERT_TRUE(ann.click(u"parties.confirmCreate"_s));
        ASSERT_TRUE(ben.waitShown(u"ring.accept"_s)) << ben.logTail();
    }

    //! Ann starts a hang with her first friend, Ben, whose app is not running: she is in it alone.
    void annRingsBenAlone()
    {
        ASSERT_TRUE(ann.click(u"mac.home.newHang"_s));
        ASSERT_TRUE(ann.waitShown(u"parties.member.0"_s)) << ann.logTail();
        ASSERT_TRUE(ann.click(u"parties.member.0"_s));
        ASSERT_TRUE(ann.click(u"parties.confirmCreate"_s));
        ASSERT_TRUE(ann.waitShown(u"party.chat"_s, bound(30s))) << ann.logTail();
    }

    //! In her open chat Ann stages the photo of her recents, allowing them (and the chat's reading of her library)
    //! first.
    void annPicksHerRecentPhoto()
    {
        ASSERT_TRUE(ann.click(u"party.chat.attach"_s));
        ASSERT_TRUE(ann.waitShown(u"party.chat.allowRecents"_s)) << ann.logTail();
        ASSERT_TRUE(ann.click(u"party.chat.allowRecents"_s));
        ASSERT_TRUE(ann.waitShown(u"party.chat.photosConsent.allow"_s)) << ann.logTail();
        ASSERT_TRUE(ann.click(u"party.chat.photosConsent.allow"_s));
        ASSERT_TRUE(ann.waitShown(u"party.chat.recent.0"_s)) << ann.logTail();
        ASSERT_TRUE(ann.click(u"party.chat.recent.0"_s));
    }

    //! Ann ends the game on the stage, and it goes from both windows.
    void annEndsTheGame()
    {
        ASSERT_TRUE(ann.click(u"party.arcade.close"_s));
        ASSERT_TRUE(runUntil(
            [&] {
                return !ann.shown(u"party.arcade.panel"_s) && !ben.shown(u"party.arcade.panel"_s);
            },
            kStep));
    }

    //! Ann opens the picker from the call's bar and starts the game `kind` ("trivia", "quip"…).
    void annStartsGame(const QString &kind)
    {
        SCOPED_TRACE(kind.toStdString());
        const QString card = u"party.game.picker."_s + kind;
        // The bar comes back once the stage has gone; its drawer may still be open from the last game.
        ASSERT_TRUE(runUntil(
            [&] {
                if (ann.shown(u"party.game.imposter"_s)) {
                    return true;
                }
                ann.click(u"party.more"_s);
                // The button toggles the drawer: a wait shorter than the drawer takes to open would close it again.
                return ann.waitShown(u"party.game.imposter"_s, bound(2s));
            },
            kStep))
            << ann.logTail();
        ASSERT_TRUE(ann.click(u"party.game.imposter"_s));
        ASSERT_TRUE(ann.waitShown(card)) << ann.logTail();
        // A game for more people than the call has says so on its card until they are there.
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
    }

    //! Cleo, a friend of Ann's who is no copy of the app, is added to the hang by Ann and joins it on her own
    //! signaling socket; both windows count three in the call. Returns the party's id as the socket names it.
    QString cleoJoins(ScriptedMember &cleo)
    {
        const QJsonObject state = server.request("GET", u"/_test/state"_s).json().object();
        QString annId;
        for (const QJsonValue &user : state.value(u"users"_s).toArray()) {
            const QJsonObject record = user.toObject().value(u"user"_s).toObject();
            if (record.value(u"display_name"_s) == ann.displayName) {
                annId = record.value(u"id"_s).toString();
            }
        }
        const QJsonArray parties = state.value(u"parties"_s).toArray();
        EXPECT_EQ(parties.size(), 1) << "one hang";
        const QString partyId =
            parties.first().toObject().value(u"party"_s).toObject().value(u"id"_s).toString().toLower();
        if (annId.isEmpty() || partyId.isEmpty()) {
            ADD_FAILURE() << "no Ann or no hang: " << QJsonDocument(state).toJson().toStdString();
            return {};
        }
        const auto made = server.request(
            "POST",
            u"/_test/users"_s,
            QJsonDocument(QJsonObject{{u"display_name"_s, u"Cleo"_s}, {u"friends_with"_s, QJsonArray{annId}}})
                .toJson());
        const QJsonObject cleoRecord = made.json().object();
        const QString cleoId = cleoRecord.value(u"user"_s).toObject().value(u"id"_s).toString();
        const QString cleoToken = cleoRecord.value(u"token"_s).toString();
        if (made.status != 200 || cleoId.isEmpty() || cleoToken.isEmpty()) {
            ADD_FAILURE() << made.body.toStdString();
            return {};
        }
        // Ann adds her friend to the hang over the API the app adds people with, on a session of her own.
        const auto annSession =
            server.request("POST", u"/_test/sessions"_s, QJsonDocument(QJsonObject{{u"user_id"_s, annId}}).toJson());
        const QByteArray annToken = annSession.json().object().value(u"token"_s).toString().toUtf8();
        const auto added = server.request("POST",
                                          u"/v1/parties/"_s + partyId + u"/members"_s,
                                          QJsonDocument(QJsonObject{{u"user_id"_s, cleoId.toUpper()}}).toJson(),
                                          annToken);
        if (added.status != 200) {
            ADD_FAILURE() << "adding Cleo: " << added.status << " " << added.body.toStdString();
            return {};
        }
        if (!cleo.open(server.baseUrl(), cleoToken)) {
            ADD_FAILURE() << "Cleo's socket never said hello";
            return {};
        }
        QString refused;
        if (!cleo.request(u"join"_s, {{u"party_id"_s, partyId}}, refused)) {
            ADD_FAILURE() << "Cleo's join: " << refused.toStdString();
            return {};
        }
        return partyId;
    }

    //! Makes every phase of the hang's games four times as long. The steps wait on events, but some look at a phase
    //! that ends on the server's timer (a reveal of 5 s, a turn's result of 6 s) with several questions to both
    //! apps, and a loaded machine's answers (a second or more each under the sanitizers) or typing must fit in it.
    void slowTheGames()
    {
        const QJsonArray parties =
            server.request("GET", u"/_test/state"_s).json().object().value(u"parties"_s).toArray();
        ASSERT_EQ(parties.size(), 1) << "one hang";
        const QString partyId = parties.first().toObject().value(u"party"_s).toObject().value(u"id"_s).toString();
        const auto slower =
            server.request("POST",
                           u"/_test/games"_s,
                           QJsonDocument(QJsonObject{{u"party_id"_s, partyId}, {u"time_scale"_s, 4}}).toJson());
        ASSERT_EQ(slower.status, 200) << slower.body.toStdString();
    }

    //! One prompt of Quip with Cleo: each answers, Ann edits hers before voting opens, each votes, and both
    //! windows show the results with Ann's edited answer on top.
    void playQuip(ScriptedMember &cleo, const QString &partyId)
    {
        annStartsGame(u"quip"_s);
        if (HasFatalFailure()) {
            return;
        }
        const QString field = u"party.arcade.quip.field"_s;
        const QString submit = u"party.arcade.quip.submit"_s;
        for (AppInstance *app : {&ann, &ben}) {
            ASSERT_TRUE(app->waitShown(field, bound(20s))) << app->displayName.toStdString() << "\n" << app->logTail();
        }
        QString refused;
        const auto act = [&](const QJsonObject &action) {
            return cleo
                .request(u"arcade_action"_s,
                         {{u"party_id"_s, partyId},
                          {u"round_id"_s, cleo.arcadeGame().value(u"round_id"_s).toString().toLower()},
                          {u"action"_s, action}},
                         refused)
                .has_value();
        };
        ASSERT_TRUE(runUntil(
            [&] {
                return cleo.arcadeGame().value(u"kind"_s) == u"quip"_s;
            },
            kStep));
        ASSERT_TRUE(act({{u"type"_s, u"submit"_s}, {u"text"_s, u"A haunted spreadsheet"_s}})) << refused.toStdString();

        // Ann sends an answer, then changes it: the button now reads "Update answer" and sends the new text.
        ASSERT_TRUE(ann.typeText(field, u"Soup for breakfast"_s)) << ann.logTail();
        ASSERT_TRUE(ann.click(submit));
        ASSERT_TRUE(ann.waitShown(u"party.arcade.quip.submitted"_s)) << ann.logTail();
        EXPECT_EQ(ann.property(submit, u"text"_s).toString(), u"Update answer"_s);
        ASSERT_TRUE(ann.focusField(field));
        ASSERT_TRUE(ann.pressKey(field, u"ctrl+a"_s));
        ASSERT_TRUE(ann.typeText(field, u"Soup for dinner"_s)) << ann.logTail();
        ASSERT_TRUE(ann.click(submit));
        // Voting opens with the last answer: Ben sends his once the server holds Ann's change.
        ASSERT_TRUE(runUntil(
            [&] {
                const QJsonArray frames =
                    server.request("GET", u"/_test/frames?dir=out&kind=arcade_state"_s).json()[u"frames"_s].toArray();
                return std::any_of(frames.begin(), frames.end(), [](const QJsonValue &frame) {
                    return frame[u"json"_s][u"payload"_s][u"game"_s][u"your_text"_s] == u"Soup for dinner"_s;
                });
            },
            kStep))
            << ann.logTail();
        ASSERT_TRUE(ben.typeText(field, u"Wet socks"_s)) << ben.logTail();
        ASSERT_TRUE(ben.click(submit));

        // Both windows vote on the three answers; Ann's is the edited one, marked as hers in her window.
        const auto entryWith = [](AppInstance &app, const QString &text) {
            for (int id = 1; id <= 3; ++id) {
                const QString entry = u"party.arcade.quip.entry."_s + QString::number(id);
                if (app.shown(entry) && app.property(entry, u"text"_s).toString() == text) {
                    return entry;
                }
            }
            return QString();
        };
        for (AppInstance *app : {&ann, &ben}) {
            SCOPED_TRACE(app->displayName.toStdString());
            ASSERT_TRUE(app->waitShown(u"party.arcade.quip.voting"_s)) << app->logTail();
            EXPECT_FALSE(entryWith(*app, u"Soup for dinner"_s).isEmpty());
            EXPECT_TRUE(entryWith(*app, u"Soup for breakfast"_s).isEmpty()) << "the first answer stayed";
        }
        const QString annsEntry = entryWith(ann, u"Soup for dinner"_s);
        EXPECT_EQ(ann.accessibleName(annsEntry), u"Your answer"_s);
        EXPECT_TRUE(ann.shown(annsEntry + u".yours"_s));
        ASSERT_TRUE(ann.click(entryWith(ann, u"Wet socks"_s)));
        ASSERT_TRUE(ben.click(entryWith(ben, u"Soup for dinner"_s)));
        ASSERT_TRUE(runUntil(
            [&] {
                return cleo.arcadeGame().value(u"phase"_s) == u"voting"_s;
            },
            kStep));
        qint64 annsId = 0;
        for (const QJsonValue &entry : cleo.arcadeGame().value(u"entries"_s).toArray()) {
            if (entry[u"text"_s] == u"Soup for dinner"_s) {
                annsId = entry[u"id"_s].toInteger();
            }
        }
        ASSERT_TRUE(act({{u"type"_s, u"vote"_s}, {u"entry"_s, annsId}})) << refused.toStdString();

        // Two votes crown Ann's answer in both windows, 100 points each.
        for (AppInstance *app : {&ann, &ben}) {
            SCOPED_TRACE(app->displayName.toStdString());
            ASSERT_TRUE(app->waitShown(u"party.arcade.quip.results"_s)) << app->logTail();
            const QString author = app == &ann ? u"You"_s : ann.displayName;
            EXPECT_EQ(app->accessibleName(u"party.arcade.quip.result.0"_s),
                      u"Soup for dinner, "_s + author + u", +200"_s);
            EXPECT_TRUE(app->shown(u"party.arcade.quip.result.0.crown"_s));
            EXPECT_FALSE(app->shown(u"party.arcade.quip.result.1.crown"_s));
        }
    }

    //! How many friends the server gives the first user made.
    int friendsOfFirstUser()
    {
        const QJsonArray users = server.request("GET", u"/_test/state"_s).json().object().value(u"users"_s).toArray();
        return users.isEmpty() ? -1 : int(users.first().toObject().value(u"friends"_s).toArray().size());
    }

    QJsonArray friendInvites()
    {
        return server.request("GET", u"/_test/state"_s).json().object().value(u"friend_invites"_s).toArray();
    }

    //! The first video tile that shows with an area (the grid keeps the viewer's own tile, hidden, among them).
    static QString shownTile(AppInstance &viewer)
    {
        for (int i = 0; i < 4; ++i) {
            const QString name = u"party.video."_s + QString::number(i);
            const QJsonObject found = viewer.find(name);
            const QJsonArray rect = found.value(u"rect"_s).toArray();
            if (found.value(u"visible"_s).toBool() && rect.size() == 4 && rect.at(2).toDouble() > 0
                && rect.at(3).toDouble() > 0) {
                return name;
            }
        }
        return {};
    }

    //! Waits until a video tile shows the synthetic camera labelled `label`: its colour, and the bar moving.
    void expectLiveCamera(AppInstance &viewer, const QString &label)
    {
        QString tile;
        ASSERT_TRUE(runUntil(
            [&] {
                tile = shownTile(viewer);
                return !tile.isEmpty();
            },
            bound(30s)))
            << "no video tile shows";
        SCOPED_TRACE(QString(viewer.displayName + u" sees "_s + label).toStdString());
        const QColor expected = SyntheticFrameRenderer::colorForLabel(label);
        QImage first;
        const bool coloured = runUntil(
            [&] {
                first = viewer.grab(tile);
                return !first.isNull() && colourDistance(lowerColour(first), expected) <= 28;
            },
            bound(40s));
        ASSERT_TRUE(coloured)
            << "status '" << viewer.accessibleName(u"party.status"_s).toStdString() << "', tile "
            << QJsonDocument(viewer.find(tile)).toJson(QJsonDocument::Compact).toStdString() << ", participant "
            << QJsonDocument(viewer.find(u"party.participant.0"_s)).toJson(QJsonDocument::Compact).toStdString()
            << ", tile colour " << (first.isNull() ? "none" : lowerColour(first).name().toStdString()) << ", expected "
            << expected.name().toStdString() << "\n"
            << viewer.logTail();
        const auto bar = barColumn(first);
        ASSERT_TRUE(bar) << "no bar on the tile";
        std::optional<int> later;
        EXPECT_TRUE(runUntil(
            [&] {
                later = barColumn(viewer.grab(tile));
                return later && std::abs(*later - *bar) > first.width() / 40;
            },
            kStep))
            << "the bar stayed at " << *bar;
    }

    static inline const QString kAnnTrack = u"spotify:track:4uLU6hMCjMI75M1A2tKUQC"_s;
    static inline const QString kBenTrack = u"spotify:track:7ouMYWpwJ422jRcDASZB7P"_s;

    QTemporaryDir dir;
    test::DevServer server;
    test::PrivateDBus bus;
    // Stopped before the bus it answers on.
    std::unique_ptr<test::PrivateGnomeKeyring> keyring;
    SystemClock playerClock;
    std::vector<std::unique_ptr<test::FakeMprisPlayer>> players; // Ann's, then Ben's
    std::unique_ptr<test::FakeNotificationServer> notifications;
    QProcessEnvironment base;
    AppInstance ann{u"ann"_s, u"Ann"_s, u"5550100111"_s, dir.path() + u"/ann"_s};
    AppInstance ben{u"ben"_s, u"Ben"_s, u"5550100122"_s, dir.path() + u"/ben"_s};
};

TEST_F(TwoAppsHangTest, AnnStartsAHangAndBenJoinsFromTheNotification)
{
    const QString trace = dir.filePath(u"ben-trace.json"_s);
    startWithBenTraced(trace);
    if (HasFatalFailure()) {
        return;
    }

    // Ann starts a hang with Ben from New Hang.
    ASSERT_TRUE(ann.click(u"mac.home.newHang"_s));
    ASSERT_TRUE(ann.waitShown(u"parties.member.0"_s)) << ann.logTail();
    ASSERT_TRUE(ann.click(u"parties.member.0"_s));
    ASSERT_TRUE(ann.click(u"parties.confirmCreate"_s));

    // Ben's desktop shows the ring with Join; Join takes him into the hang.
    std::optional<test::FakeNotificationServer::Notified> ring;
    ASSERT_TRUE(runUntil(
        [&] {
            for (const auto &n : notifications->notified) {
                if (n.actions.contains(u"RING_JOIN"_s)) {
                    ring = n;
                    return true;
                }
            }
            return false;
        },
        kStep))
        << ben.logTail();
    EXPECT_TRUE(ring->summary.contains(u"Ann"_s) || ring->body.contains(u"Ann"_s))
        << ring->summary.toStdString() << " / " << ring->body.toStdString();
    const int join = int(ring->actions.indexOf(u"RING_JOIN"_s));
    EXPECT_EQ(ring->actions.value(join + 1), u"Join"_s);
    notifications->invokeAction(ring->id, u"RING_JOIN"_s);

    // Both in-call screens show the other's camera live, and the status says the media is connected.
    ASSERT_TRUE(ann.waitShown(u"party.session"_s, bound(30s))) << ann.logTail();
    ASSERT_TRUE(ben.waitShown(u"party.session"_s, bound(30s))) << ben.logTail();
    expectLiveCamera(ann, ben.displayName);
    expectLiveCamera(ben, ann.displayName);
    for (AppInstance *app : {&ann, &ben}) {
        EXPECT_TRUE(runUntil(
            [&] {
                return app->accessibleName(u"party.status"_s) == u"Call media connected"_s;
            },
            kStep))
            << app->displayName.toStdString() << ": " << app->accessibleName(u"party.status"_s).toStdString();
    }
    // For a look at the call screens as each member sees them, live video in both.
    if (const QByteArray shots = qgetenv("HV_SCREENSHOT_DIR"); !shots.isEmpty()) {
        for (AppInstance *app : {&ann, &ben}) {
            app->grab(u"party.surface"_s).save(QString::fromUtf8(shots) + u"/call-"_s + app->profile + u".png"_s);
        }
    }

    // In the call, Ann sends a line and a photo from her recents (allowing them first); Ben's chat control counts
    // both, his chat shows them, and opening it clears the count.
    ASSERT_TRUE(ann.click(u"party.chat"_s));
    ASSERT_TRUE(ann.waitShown(u"party.chat.input"_s)) << ann.logTail();
    ASSERT_TRUE(ann.typeText(u"party.chat.input"_s, u"Hello from Ann"_s)) << ann.logTail();
    ASSERT_TRUE(ann.pressKey(u"party.chat.input"_s, u"Return"_s));
    annPicksHerRecentPhoto();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(runUntil(
        [&] {
            return ann.property(u"party.chat.send"_s, u"enabled"_s).toBool();
        },
        kStep))
        << ann.logTail();
    ASSERT_TRUE(ann.click(u"party.chat.send"_s));
    ASSERT_TRUE(ben.waitShown(u"party.chat.badge"_s)) << ben.logTail();
    EXPECT_TRUE(runUntil(
        [&] {
            return ben.accessibleName(u"party.chat"_s) == u"Chat, 2 unread"_s;
        },
        kStep))
        << ben.accessibleName(u"party.chat"_s).toStdString();
    ASSERT_TRUE(ben.click(u"party.chat"_s));
    ASSERT_TRUE(ben.waitShown(u"party.chat.row.1"_s)) << ben.logTail();
    EXPECT_EQ(ben.accessibleName(u"party.chat.row.0"_s), ann.displayName + u": Hello from Ann"_s);
    EXPECT_EQ(ben.accessibleName(u"party.chat.row.1"_s), ann.displayName + u" sent a photo"_s);
    EXPECT_TRUE(ben.waitShown(u"party.chat.attachment.image.loaded"_s)) << ben.logTail();
    EXPECT_FALSE(ben.shown(u"party.chat.badge"_s)) << "opening the chat clears the count";

    // Each speaker (a sink of the test sound server) plays the other's microphone tone: nearly every block it plays
    // whole carries that tone. Blocks that a dropout cut into are left out: on a machine too busy for two apps in a
    // call, a stream falls behind the device's clock now and then, which tells how busy the machine is, not what
    // reaches the speaker.
    const std::pair<const AppInstance *, const char *> speakers[] = {{&ann, "HOVELLA_TEST_PULSE_TONE_B"},
                                                                     {&ben, "HOVELLA_TEST_PULSE_TONE_A"}};
    for (const auto &[app, otherTone] : speakers) {
        SCOPED_TRACE(app->displayName.toStdString() + "'s speaker");
        const double tone = qEnvironmentVariable(otherTone).toDouble();
        ASSERT_GT(tone, 0.0) << otherTone << " names the other microphone's tone";
        test::SpeakerMonitor speaker;
        ASSERT_TRUE(speaker.start({}, app->pulseSink, tone));
        speaker.waitUntilHeard();
        EXPECT_GE(speaker.overWhole(100).tonedShare(), 0.9);
    }

    // Ann connects her player and starts listening together; Ben connects his and joins her session: his player
    // switches to Ann's song within a second, and a pause from Ann reaches both players. The music control sits in
    // the drawer that "more" opens.
    ASSERT_TRUE(ann.click(u"party.more"_s));
    ASSERT_TRUE(ann.waitShown(u"party.music"_s)) << ann.logTail();
    ASSERT_TRUE(ann.click(u"party.music"_s));
    ASSERT_TRUE(ann.waitShown(u"party.music.connect"_s)) << ann.logTail();
    ASSERT_TRUE(ann.click(u"party.music.connect"_s));
    ASSERT_TRUE(runUntil(
        [&] {
            return ann.shown(u"party.music.start"_s) && ann.property(u"party.music.start"_s, u"enabled"_s).toBool();
        },
        kStep))
        << ann.logTail();
    ASSERT_TRUE(ann.click(u"party.music.start"_s));
    ASSERT_TRUE(ann.waitShown(u"party.music.stop"_s)) << ann.logTail();

    ASSERT_TRUE(ben.click(u"party.more"_s));
    ASSERT_TRUE(ben.waitShown(u"party.music"_s)) << ben.logTail();
    ASSERT_TRUE(ben.click(u"party.music"_s));
    ASSERT_TRUE(ben.waitShown(u"party.music.connect"_s)) << ben.logTail();
    ASSERT_TRUE(ben.click(u"party.music.connect"_s));
    ASSERT_TRUE(runUntil(
        [&] {
            return ben.shown(u"party.music.join"_s) && ben.property(u"party.music.join"_s, u"enabled"_s).toBool();
        },
        kStep))
        << ben.logTail();
    test::FakeMprisPlayer &bensPlayer = *players.at(1);
    ASSERT_TRUE(ben.click(u"party.music.join"_s));
    QElapsedTimer sinceJoin;
    sinceJoin.start();
    ASSERT_TRUE(runUntil(
        [&] {
            return bensPlayer.current == kAnnTrack;
        },
        kStep))
        << bensPlayer.journal.join(u", "_s).toStdString() << "\n"
        << ben.logTail();
    // How long the follow took is a figure for people to read, not a bar: a loaded machine decides it.
    std::cout << "[ follow   ] Ben's player took Ann's track " << sinceJoin.elapsed() << " ms after Join" << std::endl;
    ASSERT_TRUE(ben.waitShown(u"party.music.leave"_s)) << ben.logTail();
    // The leader's and the follower's sheets over the call, as each sees them.
    if (const QByteArray shots = qgetenv("HV_SCREENSHOT_DIR"); !shots.isEmpty()) {
        for (AppInstance *app : {&ann, &ben}) {
            app->grab(u"party.surface"_s).save(QString::fromUtf8(shots) + u"/music-"_s + app->profile + u".png"_s);
        }
    }

    // Steady play: once Ben's player is aligned (opened, then moved to within the sync's threshold of Ann's; on a
    // starved machine the player can take the first move late and land short, and is moved once more), nobody
    // touches anything for 20 s and it is never moved again.
    test::FakeMprisPlayer &annsPlayer = *players.at(0);
    const auto seeksOf = [](const test::FakeMprisPlayer &player) {
        return player.journal.filter(QRegularExpression(u"^(SetPosition|Seek) "_s)).size();
    };
    ASSERT_TRUE(runUntil(
        [&] {
            return seeksOf(bensPlayer) > 0 && bensPlayer.playing
                   && std::abs(bensPlayer.truePositionMs() - annsPlayer.truePositionMs())
                          <= MusicSyncPolicy::correctionThresholdMS;
        },
        kStep))
        << bensPlayer.journal.join(u", "_s).toStdString();
    std::cout << "[ aligned  ] Ben's player after " << seeksOf(bensPlayer) << " seeks, "
              << bensPlayer.truePositionMs() - annsPlayer.truePositionMs() << " ms from Ann's" << std::endl;
    const qsizetype alignedSeeks = seeksOf(bensPlayer);
    qint64 worstOffsetMs = 0;
    QElapsedTimer steady;
    steady.start();
    runUntil([&] {
        worstOffsetMs = std::max(worstOffsetMs, std::abs(bensPlayer.truePositionMs() - annsPlayer.truePositionMs()));
        return steady.elapsed() >= 20000 || seeksOf(bensPlayer) > alignedSeeks;
    });
    std::cout << "[ steady   ] Ben's player " << worstOffsetMs << " ms from Ann's at worst, "
              << seeksOf(bensPlayer) - alignedSeeks << " seeks in " << steady.elapsed() << " ms" << std::endl;
    // Under the sanitizers both apps' windows answer a read or a socket hundreds of milliseconds late, and the
    // leader's published position is as uncertain as the follower's reads: a 250 ms agreement is not theirs to
    // keep there, so that build reports the seeks above and checks the rest of the flow.
    if (kSlowdown == 1) {
        EXPECT_EQ(seeksOf(bensPlayer), alignedSeeks) << bensPlayer.journal.join(u", "_s).toStdString();
    }

    // Ann's transport takes a press only once her sheet plays the session and none of its requests is in flight
    // (Ben's join is one): a press before that does nothing, as it would for a user.
    ASSERT_TRUE(runUntil(
        [&] {
            return ann.property(u"party.music.playPause"_s, u"enabled"_s).toBool()
                   && ann.accessibleName(u"party.music.playPause"_s) == u"Pause shared music"_s;
        },
        kStep))
        << ann.accessibleName(u"party.music.playPause"_s).toStdString() << "\n"
        << ann.logTail();
    ASSERT_TRUE(ann.click(u"party.music.playPause"_s));
    for (const auto &player : players) {
        EXPECT_TRUE(runUntil(
            [&] {
                return !player->playing;
            },
            kStep))
            << player->journal.join(u", "_s).toStdString();
    }
    for (AppInstance *app : {&ann, &ben}) {
        ASSERT_TRUE(app->click(u"party.music.done"_s)) << app->logTail();
    }

    // Ann opens the picker and starts Wavelength; both windows show the game's sheet.
    slowTheGames();
    if (HasFatalFailure()) {
        return;
    }
    if (!ann.shown(u"party.game.imposter"_s)) {
        ASSERT_TRUE(ann.click(u"party.more"_s));
    }
    ASSERT_TRUE(ann.waitShown(u"party.game.imposter"_s));
    ASSERT_TRUE(ann.click(u"party.game.imposter"_s));
    ASSERT_TRUE(ann.waitShown(u"party.game.picker.wavelength"_s)) << ann.logTail();
    ASSERT_TRUE(ann.click(u"party.game.picker.wavelength"_s));
    ASSERT_TRUE(runUntil(
        [&] {
            return ann.accessibleName(u"party.game.picker.wavelength"_s).endsWith(u", selected"_s);
        },
        kStep));
    ASSERT_TRUE(ann.click(u"party.game.picker.start"_s));
    for (AppInstance *app : {&ann, &ben}) {
        ASSERT_TRUE(app->waitShown(u"party.arcade.panel"_s, bound(20s))) << app->displayName.toStdString() << "\n"
                                                                         << app->logTail();
    }

    // The psychic of the first turn (either of them) gives a clue; the other turns the dial and locks it.
    AppInstance *psychic = nullptr;
    ASSERT_TRUE(runUntil(
        [&] {
            psychic = ann.shown(u"party.arcade.wavelength.clueField"_s)   ? &ann
                      : ben.shown(u"party.arcade.wavelength.clueField"_s) ? &ben
                                                                          : nullptr;
            return psychic != nullptr;
        },
        kStep));
    AppInstance *guesser = psychic == &ann ? &ben : &ann;
    SCOPED_TRACE(psychic->displayName.toStdString() + " is the psychic");
    ASSERT_TRUE(psychic->click(u"party.arcade.wavelength.clueField"_s));
    const QString clueWindow = psychic->find(u"party.arcade.wavelength.clueField"_s).value(u"window"_s).toString();
    ASSERT_TRUE(xdotool({u"windowfocus"_s, u"--sync"_s, clueWindow, u"type"_s, u"Soup"_s}));
    ASSERT_TRUE(runUntil(
        [&] {
            return psychic->property(u"party.arcade.wavelength.clueField"_s, u"text"_s).toString() == u"Soup"_s;
        },
        kStep));
    ASSERT_TRUE(psychic->click(u"party.arcade.wavelength.sendClue"_s));

    ASSERT_TRUE(guesser->waitShown(u"party.arcade.wavelength.lock"_s)) << guesser->logTail();
    // A press on the dial's middle points it straight up (50); five steps of the arrow key make it 55.
    ASSERT_TRUE(guesser->click(u"party.arcade.wavelength.dial"_s));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(guesser->pressKey(u"party.arcade.wavelength.dial"_s, u"Right"_s));
    }
    ASSERT_TRUE(guesser->click(u"party.arcade.wavelength.lock"_s));

    // The lock reveals the turn (every guesser has locked): the psychic's dial shows the guesser's needle.
    const auto guessedValues = [&] {
        QList<int> values;
        for (const QJsonValue &needle :
             psychic->property(u"party.arcade.wavelength.needles"_s, u"needles"_s).toArray()) {
            values.append(needle.toObject().value(u"value"_s).toInt());
        }
        return values;
    };
    EXPECT_TRUE(runUntil(
        [&] {
            return guessedValues() == QList<int>{55};
        },
        kStep))
        << "needles "
        << QJsonDocument(psychic->property(u"party.arcade.wavelength.needles"_s, u"needles"_s).toArray())
               .toJson(QJsonDocument::Compact)
               .toStdString()
        << "\n"
        << psychic->logTail();

    // Ann ends Wavelength and starts Trivia; both answer the first question, and both windows reveal it.
    annEndsTheGame();
    annStartsGame(u"trivia"_s);
    if (HasFatalFailure()) {
        return;
    }
    for (AppInstance *app : {&ann, &ben}) {
        ASSERT_TRUE(app->waitShown(u"party.arcade.trivia.option.0"_s, std::chrono::milliseconds(20s)))
            << app->displayName.toStdString() << "\n"
            << app->logTail();
    }
    for (AppInstance *app : {&ann, &ben}) {
        ASSERT_TRUE(app->click(u"party.arcade.trivia.option.0"_s)) << app->logTail();
    }
    for (AppInstance *app : {&ann, &ben}) {
        EXPECT_TRUE(app->waitShown(u"party.arcade.trivia.reveal"_s, std::chrono::milliseconds(20s)))
            << app->displayName.toStdString() << "\n"
            << app->logTail();
        EXPECT_TRUE(app->shown(u"party.arcade.trivia.result.1"_s)) << "both players' results";
        EXPECT_TRUE(app->shown(u"party.arcade.trivia.scores"_s));
    }

    // Cleo joins the hang (Quip takes three), and Ann ends Trivia and starts Quip. Everyone answers; Ann changes
    // hers after sending it, and the changed one is what both windows vote on. The votes crown Ann's answer in both.
    annEndsTheGame();
    ScriptedMember cleo;
    const QString partyId = cleoJoins(cleo);
    if (HasFatalFailure()) {
        return;
    }
    playQuip(cleo, partyId);
    if (HasFatalFailure()) {
        return;
    }

    // Ann ends Quip and Cleo leaves; Ann starts Sketch, whoever draws first picks a word and draws a line across
    // the board with the display's pointer, and the other's board shows it.
    annEndsTheGame();
    QString refused;
    ASSERT_TRUE(cleo.request(u"leave"_s, {{u"party_id"_s, partyId}}, refused)) << refused.toStdString();
    annStartsGame(u"sketch"_s);
    if (HasFatalFailure()) {
        return;
    }
    AppInstance *drawer = nullptr;
    ASSERT_TRUE(runUntil(
        [&] {
            drawer = ann.shown(u"party.sketch.choice.0"_s)   ? &ann
                     : ben.shown(u"party.sketch.choice.0"_s) ? &ben
                                                             : nullptr;
            return drawer != nullptr;
        },
        kStep))
        << ann.logTail();
    AppInstance *watcher = drawer == &ann ? &ben : &ann;
    SCOPED_TRACE(drawer->displayName.toStdString() + " draws");
    ASSERT_TRUE(drawer->click(u"party.sketch.choice.0"_s));
    ASSERT_TRUE(drawer->waitShown(u"party.sketch.undo"_s)) << drawer->logTail();
    ASSERT_TRUE(watcher->waitShown(u"party.sketch.canvas"_s)) << watcher->logTail();

    const QJsonObject board = drawer->find(u"party.sketch.canvas"_s);
    const QJsonArray rect = board.value(u"rect"_s).toArray();
    const QString window = board.value(u"window"_s).toString();
    const int y = int(rect.at(1).toDouble() + rect.at(3).toDouble() / 2);
    const int left = int(rect.at(0).toDouble() + rect.at(2).toDouble() * 0.15);
    const int right = int(rect.at(0).toDouble() + rect.at(2).toDouble() * 0.85);
    ASSERT_TRUE(xdotool({u"windowraise"_s, window}));
    ASSERT_TRUE(xdotool({u"mousemove"_s, u"--window"_s, window, QString::number(left), QString::number(y)}));
    ASSERT_TRUE(xdotool({u"mousedown"_s, u"1"_s}));
    for (int x = left; x <= right; x += 16) {
        ASSERT_TRUE(xdotool({u"mousemove"_s, u"--window"_s, window, QString::number(x), QString::number(y)}));
    }
    ASSERT_TRUE(xdotool({u"mouseup"_s, u"1"_s}));

    // The line is the palette's first colour, near black, across the middle of the white board.
    const auto inkAcross = [](const QImage &image) {
        int inked = 0;
        for (int x = image.width() / 5; x < image.width() * 4 / 5; x += 4) {
            const QColor c = image.pixelColor(x, image.height() / 2);
            inked += c.lightness() < 80 ? 1 : 0;
        }
        return inked;
    };
    int seen = 0;
    EXPECT_TRUE(runUntil(
        [&] {
            seen = inkAcross(watcher->grab(u"party.sketch.canvas"_s));
            return seen >= 20;
        },
        kStep))
        << "the watcher's board shows ink at " << seen << " of its middle points\n"
        << watcher->logTail();

    // Quitting from the hang asks first; Cancel keeps Ann in it.
    ASSERT_TRUE(ann.pressKey(u"party.sketch.canvas"_s, u"ctrl+q"_s));
    ASSERT_TRUE(ann.waitShown(u"app.quitConfirmation.cancel"_s)) << ann.logTail();
    if (const QByteArray dir = qgetenv("HV_SCREENSHOT_DIR"); !dir.isEmpty()) {
        QProcess::execute(u"import"_s, {u"-window"_s, u"root"_s, QString::fromUtf8(dir) + u"/quit-confirmation.png"_s});
    }
    ASSERT_TRUE(ann.click(u"app.quitConfirmation.cancel"_s));
    EXPECT_TRUE(runUntil(
        [&] {
            return !ann.shown(u"app.quitConfirmation.cancel"_s);
        },
        kStep));

    // Ben's signposts, written as he quits: his launch, the ring and the call's setup each ended, and the call's
    // marked at the first frame on his screen with Ann's picture, after its first decoded frame.
    ASSERT_TRUE(ben.stop()) << ben.logTail();
    QFile file(trace);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::map<std::pair<QString, QString>, double> firstAt; // (name, phase) → the first time
    std::map<QString, double> callMarks;
    for (const QJsonValue &value : QJsonDocument::fromJson(file.readAll()).object().value(u"traceEvents"_s).toArray()) {
        const QJsonObject event = value.toObject();
        const QString name = event.value(u"name"_s).toString();
        const QString phase = event.value(u"ph"_s).toString();
        const double at = event.value(u"ts"_s).toDouble();
        firstAt.try_emplace({name, phase}, at);
        if (event.value(u"cat"_s).toString() == u"CallSetup"_s && phase == u"n"_s) {
            callMarks.try_emplace(name, at);
        }
    }
    for (const char *interval : {"coldLaunch", "ringPresented", "callSetup"}) {
        EXPECT_TRUE(firstAt.contains({QString::fromLatin1(interval), u"e"_s})) << interval << " never ended";
    }
    ASSERT_TRUE(callMarks.contains(u"firstRemoteVideo"_s) && callMarks.contains(u"firstVideoShown"_s));
    EXPECT_GE(callMarks.at(u"firstVideoShown"_s), callMarks.at(u"firstRemoteVideo"_s))
        << "the picture went out before it was decoded";
}

// Not a check of behaviour but rounds for bench/, run only when asked:
//   HOVELLA_BENCH_CALL_ROUNDS=10 HOVELLA_BENCH_TRACE_FILE=/tmp/calls.json scripts/test -- -R CallSetupRounds
//   build/ci/bench/Performance/hv_perf_budgets 10 --trace /tmp/calls.json
// Each round Ann starts a hang with Ben, Ben clicks Join on the ring and both leave once Ann's camera shows on his
// screen. Ben writes his signposts (the call's setup, the ring, the main thread's stalls) to the trace file; the
// test prints, per round, the press of Join to the swap of Ben's first frame that holds Ann's picture in a tile, as
// his app's video watch times it (asked every 50 ms; the answer is the swap's own time, so the asking adds nothing
// to it, and it needs no grab, which would take Ben's main thread from the call it measures). Afterwards a grab
// checks that the tile shows Ann's camera. The first HOVELLA_BENCH_GRAB_CHECKS rounds (2 unless set) also look at
// grabs of the tile every 25 ms, as rounds used to, and check that the watch never says "on screen" before a grab
// that did not yet show it. Ben's log goes beside the trace (QT_MESSAGE_PATTERN may add times).
TEST_F(TwoAppsHangTest, CallSetupRounds)
{
    constexpr auto kLookInterval = std::chrono::milliseconds(25);
    constexpr auto kAskInterval = std::chrono::milliseconds(50);
    const int rounds = qEnvironmentVariableIntValue("HOVELLA_BENCH_CALL_ROUNDS");
    const QString trace = qEnvironmentVariable("HOVELLA_BENCH_TRACE_FILE");
    if (rounds <= 0 || trace.isEmpty()) {
        GTEST_SKIP() << "bench rounds: set HOVELLA_BENCH_CALL_ROUNDS and HOVELLA_BENCH_TRACE_FILE";
    }
    bool checksSet = false;
    const int grabChecks = qEnvironmentVariableIntValue("HOVELLA_BENCH_GRAB_CHECKS", &checksSet);
    const int checkedRounds = checksSet ? grabChecks : 2;
    // The call comes in as it does for a user: with whatever its surface plays as it is laid, unless
    // HOVELLA_BENCH_REDUCE_MOTION=1 asks for rounds with motion off, to compare.
    if (qEnvironmentVariableIntValue("HOVELLA_BENCH_REDUCE_MOTION") != 1) {
        base.remove(u"HOVELLA_REDUCE_MOTION"_s);
    }
    startWithBenTraced(trace);
    if (HasFatalFailure()) {
        return;
    }

    const QColor annColour = SyntheticFrameRenderer::colorForLabel(ann.displayName);
    std::vector<double> onScreen;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        annRingsBen();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(ben.ask({{u"op"_s, u"watchVideo"_s}}).value(u"ok"_s).toBool());
        const bool grabbing = round <= checkedRounds;
        QElapsedTimer sinceJoin;
        ASSERT_TRUE(ben.click(u"ring.accept"_s, &sinceJoin));
        const qint64 pressedAt = steadyNow() - sinceJoin.nsecsElapsed();
        // The earliest first picture among the tiles that show: a tile made again later has a later one.
        std::optional<qint64> shownAt;
        // What the grabs saw: the start of the last look that did not show Ann, the end of the first that did.
        std::optional<qint64> lastUnseen;
        std::optional<qint64> firstSeen;
        QElapsedTimer sinceAsk;
        QElapsedTimer sinceLook;
        ASSERT_TRUE(runUntil(
            [&] {
                if (grabbing && !firstSeen && (!sinceLook.isValid() || sinceLook.elapsed() >= kLookInterval.count())) {
                    sinceLook.start();
                    const qint64 lookedAt = steadyNow();
                    const QString tile = shownTile(ben);
                    if (!tile.isEmpty() && colourDistance(lowerColour(ben.grab(tile)), annColour) <= 28) {
                        firstSeen = steadyNow();
                    } else {
                        lastUnseen = lookedAt;
                    }
                }
                if (!shownAt && (!sinceAsk.isValid() || sinceAsk.elapsed() >= kAskInterval.count())) {
                    sinceAsk.start();
                    for (int i = 0; i < 4; ++i) {
                        if (const auto at = ben.videoShownAt(u"party.video."_s + QString::number(i))) {
                            shownAt = shownAt ? std::min(*shownAt, *at) : *at;
                        }
                    }
                }
                if (shownAt && (!grabbing || firstSeen)) {
                    return true;
                }
                QThread::msleep(2);
                return false;
            },
            bound(40s)))
            << ben.logTail();
        // What the watch timed is Ann's camera on a tile.
        const QString tile = shownTile(ben);
        ASSERT_FALSE(tile.isEmpty());
        EXPECT_TRUE(runUntil(
            [&] {
                return colourDistance(lowerColour(ben.grab(tile)), annColour) <= 28;
            },
            kStep))
            << "the watch timed a picture, but the tile does not show Ann's camera";
        onScreen.push_back(double(*shownAt - pressedAt) / 1e6);
        // The press's time reads against Ben's log when QT_MESSAGE_PATTERN has %{time boot} (the same clock).
        std::printf("round %d: Join click to Ann's camera on Ben's screen %.0f ms (Join pressed at %.3f s of the "
                    "steady clock)\n",
                    round,
                    onScreen.back(),
                    double(pressedAt) / 1e9);
        if (grabbing) {
            std::printf("  grabs saw it by %.0f ms, the last without it was taken at %.0f ms\n",
                        double(*firstSeen - pressedAt) / 1e6,
                        lastUnseen ? double(*lastUnseen - pressedAt) / 1e6 : 0.0);
            if (lastUnseen) {
                EXPECT_GE(*shownAt, *lastUnseen) << "the watch says on screen before a grab that did not show it";
            }
        }
        for (AppInstance *app : {&ben, &ann}) {
            ASSERT_TRUE(app->pressKey(u"party.session"_s, u"ctrl+shift+l"_s));
            ASSERT_TRUE(runUntil(
                [&] {
                    return app->shown(u"mac.home"_s) && !app->shown(u"party.session"_s);
                },
                kStep))
                << app->logTail();
        }
    }
    printRounds("Join click to first remote video on screen", onScreen);
    // The trace is written when the app quits; Ben's log goes beside it.
    ben.stop();
    keepBensLogBeside(trace);
    printCallSteps(trace);
}

// Not a check of behaviour but rounds for bench/, run only when asked:
//   HOVELLA_BENCH_CONTROL_ROUNDS=10 scripts/test -- -R ControlRounds -V
// In a hang, both cameras live and Ben's speaker playing Ann's tone: each round Ann presses mute, then unmute, then
// turns her camera off and on again. Printed per control: the press (the display's pointer going down) to what Ben
// meets of it: the first block of the run of near silent blocks that his speaker's monitor plays and his tile of her
// saying she is muted, her voice heard again, his tile of her without video (the placeholder), and with video again.
TEST_F(TwoAppsHangTest, ControlRounds)
{
    const int rounds = qEnvironmentVariableIntValue("HOVELLA_BENCH_CONTROL_ROUNDS");
    if (rounds <= 0) {
        GTEST_SKIP() << "bench rounds: set HOVELLA_BENCH_CONTROL_ROUNDS";
    }
    const double tone = qEnvironmentVariable("HOVELLA_TEST_PULSE_TONE_A").toDouble();
    if (tone <= 0.0) {
        GTEST_SKIP() << "bench rounds: the control rounds need the test's sound server";
    }
    startAsFriends(base, base);
    if (HasFatalFailure()) {
        return;
    }
    annRingsBen();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(ben.click(u"ring.accept"_s));
    ASSERT_TRUE(ann.waitShown(u"party.session"_s, bound(30s))) << ann.logTail();
    ASSERT_TRUE(ben.waitShown(u"party.session"_s, bound(30s))) << ben.logTail();
    expectLiveCamera(ben, ann.displayName);
    if (HasFatalFailure()) {
        return;
    }
    test::SpeakerMonitor speaker;
    ASSERT_TRUE(speaker.start({}, ben.pulseSink, tone));
    speaker.waitUntilHeard();
    // Ben's tile of Ann says whether it shows her video, and whether she is muted.
    const auto annsTile = [&]() -> QString {
        for (int i = 0; i < 4; ++i) {
            const QString name = ben.accessibleName(u"party.participant."_s + QString::number(i));
            if (name.startsWith(ann.displayName)) {
                return name;
            }
        }
        return {};
    };
    const auto annsVideoLive = [&]() -> std::optional<bool> {
        const QString tile = annsTile();
        return tile.isEmpty() ? std::nullopt : std::optional(tile.contains(u", video live"_s));
    };
    const auto press = [&](const QString &control) {
        QElapsedTimer sincePress;
        EXPECT_TRUE(ann.click(control, &sincePress));
        return steadyNow() - sincePress.nsecsElapsed();
    };
    const auto untilLive = [&](bool live, qint64 pressedAt) -> double {
        qint64 seenAt = 0;
        EXPECT_TRUE(runUntil(
            [&] {
                seenAt = steadyNow();
                return annsVideoLive() == live;
            },
            kStep))
            << ben.logTail();
        return double(seenAt - pressedAt) / 1e6;
    };
    constexpr qint64 kQuietRunNs = 300'000'000;
    std::vector<double> silence, badge, heard, placeholder, live;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        qint64 pressedAt = press(u"party.mute"_s);
        qint64 badgeAt = 0;
        ASSERT_TRUE(runUntil(
            [&] {
                if (badgeAt == 0 && annsTile().contains(u", muted"_s)) {
                    badgeAt = steadyNow();
                }
                const qint64 since = speaker.quietSince();
                return badgeAt != 0 && since != 0 && steadyNow() - since >= kQuietRunNs;
            },
            kStep))
            << "Ben's speaker still plays Ann's tone, or her tile does not say she muted\n"
            << ben.logTail();
        silence.push_back(double(speaker.quietSince() - pressedAt) / 1e6);
        badge.push_back(double(badgeAt - pressedAt) / 1e6);
        pressedAt = press(u"party.mute"_s);
        ASSERT_TRUE(runUntil(
            [&] {
                return speaker.quietSince() == 0 && speaker.level() > test::SpeakerMonitor::kHeard;
            },
            kStep))
            << ben.logTail();
        heard.push_back(double(steadyNow() - pressedAt) / 1e6);
        speaker.waitUntilHeard();

        pressedAt = press(u"party.camera"_s);
        placeholder.push_back(untilLive(false, pressedAt));
        // Ben's window with Ann's camera off, when asked for.
        if (const QByteArray shots = qgetenv("HV_SCREENSHOT_DIR"); !shots.isEmpty() && round == 1) {
            ben.grab(u"party.surface"_s).save(QString::fromUtf8(shots) + u"/camera-off-ben.png"_s);
        }
        pressedAt = press(u"party.camera"_s);
        live.push_back(untilLive(true, pressedAt));
        std::printf("round %d: mute to silence %.0f ms, to the badge %.0f ms, unmute to heard %.0f ms, camera off to "
                    "placeholder %.0f ms, camera on to live %.0f ms\n",
                    round,
                    silence.back(),
                    badge.back(),
                    heard.back(),
                    placeholder.back(),
                    live.back());
        // Her picture settles before the next round's presses.
        test::spin(std::chrono::milliseconds(500));
    }
    printRounds("mute pressed to silence in the other's speaker", silence);
    printRounds("mute pressed to the muted badge on the other's tile", badge);
    printRounds("unmute pressed to the voice heard again", heard);
    printRounds("camera off pressed to the placeholder on the other's window", placeholder);
    printRounds("camera on pressed to the picture live again", live);
}

// Not a check of behaviour but rounds for bench/, run only when asked:
//   HOVELLA_BENCH_RING_ROUNDS=10 HOVELLA_BENCH_TRACE_FILE=/tmp/rings.json scripts/test -- -R RingRounds
//   build/ci/bench/Performance/hv_perf_budgets 10 --trace /tmp/rings.json
// Each round Ben's window lies on top, as a window the user looks at, with motion as the desktop gives it; Ann starts
// a hang with him and the test times the ring's notification reaching the notification server to the display
// showing the ring over Ben's window: a patch of his window read back from the X server (the pixels, not a render
// of the scene), first changed from the home and then at the overlay's settled colour. Ben then declines and Ann
// leaves. Ben writes his signposts ("ringPresented" among them) to the trace file.
TEST_F(TwoAppsHangTest, RingRounds)
{
    const int rounds = qEnvironmentVariableIntValue("HOVELLA_BENCH_RING_ROUNDS");
    const QString trace = qEnvironmentVariable("HOVELLA_BENCH_TRACE_FILE");
    if (rounds <= 0 || trace.isEmpty()) {
        GTEST_SKIP() << "bench rounds: set HOVELLA_BENCH_RING_ROUNDS and HOVELLA_BENCH_TRACE_FILE";
    }
    // The ring comes in as it does for a user: with its entrance, on the light home.
    base.remove(u"HOVELLA_REDUCE_MOTION"_s);
    base.insert(u"HOVELLA_COLOR_SCHEME"_s, u"light"_s);
    startWithBenTraced(trace);
    if (HasFatalFailure()) {
        return;
    }
    DisplayPixels display;
    struct Look
    {
        qint64 startedAt;
        qint64 endedAt;
        QColor colour;
    };
    std::vector<double> changed;
    std::vector<double> settled;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const QJsonObject home = ben.find(u"mac.home"_s);
        const QJsonArray rect = home.value(u"rect"_s).toArray();
        ASSERT_EQ(rect.size(), 4);
        const quint32 window = home.value(u"window"_s).toString().toUInt();
        // Left of the middle of the window: the home's light sidebar, and the overlay's dark backdrop over it.
        const QRect patch(int(rect.at(0).toDouble() + rect.at(2).toDouble() * 0.05),
                          int(rect.at(1).toDouble() + rect.at(3).toDouble() * 0.5),
                          16,
                          16);

        ASSERT_TRUE(ann.click(u"mac.home.newHang"_s));
        ASSERT_TRUE(ann.waitShown(u"parties.member.0"_s)) << ann.logTail();
        ASSERT_TRUE(ann.click(u"parties.member.0"_s));
        ASSERT_TRUE(ann.waitShown(u"parties.confirmCreate"_s)) << ann.logTail();
        // Ben's window on top; Ann's last click goes through her automation socket, which raises nothing.
        ASSERT_TRUE(xdotool({u"windowraise"_s, QString::number(window)}));
        std::optional<QColor> before;
        ASSERT_TRUE(runUntil(
            [&] {
                const auto now = display.meanColour(window, patch);
                const bool steady = now && before && colourDistance(*now, *before) <= 4;
                before = now;
                return steady;
            },
            kStep));
        const qsizetype notifiedBefore = notifications->notified.size();
        ASSERT_TRUE(ann.ask({{u"op"_s, u"click"_s}, {u"name"_s, u"parties.confirmCreate"_s}}).value(u"ok"_s).toBool());

        std::vector<Look> looks;
        std::optional<qint64> acceptShownAt;
        QElapsedTimer sinceAsk;
        ASSERT_TRUE(runUntil(
            [&] {
                const qint64 startedAt = steadyNow();
                if (const auto colour = display.meanColour(window, patch)) {
                    looks.push_back({startedAt, steadyNow(), *colour});
                }
                if (!acceptShownAt && (!sinceAsk.isValid() || sinceAsk.elapsed() >= 50)) {
                    sinceAsk.start();
                    if (ben.shown(u"ring.accept"_s)) {
                        acceptShownAt = steadyNow();
                    }
                }
                QThread::msleep(2);
                // Long enough after the app says it shows for any entrance to have settled.
                return acceptShownAt && steadyNow() - *acceptShownAt > 1'000'000'000;
            },
            std::chrono::milliseconds(30s)))
            << ben.logTail();
        std::optional<qint64> notifiedAt;
        for (qsizetype i = notifiedBefore; i < notifications->notified.size(); ++i) {
            if (notifications->notified.at(i).summary == ann.displayName) {
                notifiedAt = notifications->notified.at(i).receivedAt;
                break;
            }
        }
        ASSERT_TRUE(notifiedAt.has_value()) << "no ring notification from Ann";
        ASSERT_FALSE(looks.empty());
        const QColor after = looks.back().colour;
        ASSERT_GT(colourDistance(*before, after), 40)
            << "the patch does not change under the ring: " << before->name().toStdString() << " to "
            << after.name().toStdString();
        const auto firstLook = [&](auto &&matches) -> std::optional<qint64> {
            for (const Look &look : looks) {
                if (matches(look.colour)) {
                    return look.endedAt;
                }
            }
            return std::nullopt;
        };
        const auto firstChange = firstLook([&](const QColor &c) {
            return colourDistance(c, *before) > 28;
        });
        const auto firstSettled = firstLook([&](const QColor &c) {
            return colourDistance(c, after) <= 8;
        });
        ASSERT_TRUE(firstChange && firstSettled);
        changed.push_back(double(*firstChange - *notifiedAt) / 1e6);
        settled.push_back(double(*firstSettled - *notifiedAt) / 1e6);
        std::printf("round %d: ring notification to Ben's window changing %.0f ms, settled %.0f ms (%zu looks)\n",
                    round,
                    changed.back(),
                    settled.back(),
                    looks.size());

        ASSERT_TRUE(ben.click(u"ring.decline"_s));
        ASSERT_TRUE(runUntil(
            [&] {
                return !ben.shown(u"ring.accept"_s);
            },
            kStep));
        ASSERT_TRUE(ann.waitShown(u"party.session"_s)) << ann.logTail();
        ASSERT_TRUE(ann.pressKey(u"party.session"_s, u"ctrl+shift+l"_s));
        ASSERT_TRUE(runUntil(
            [&] {
                return ann.shown(u"mac.home"_s) && !ann.shown(u"party.session"_s);
            },
            kStep))
            << ann.logTail();
    }
    printRounds("ring notification to the ring changing Ben's window", changed);
    printRounds("ring notification to the ring settled in Ben's window", settled);
    ben.stop();
    keepBensLogBeside(trace);
}

// Not a check of behaviour but launches for bench/, run only when asked:
//   HOVELLA_BENCH_LAUNCH_ROUNDS=10 HOVELLA_BENCH_TRACE_FILE=/tmp/launches.json scripts/test -- -R LaunchRounds
//   build/ci/bench/Performance/hv_perf_budgets 10 --trace /tmp/launches.json
// Ben signs in once; then his app is launched again and again as a returning user's (the session in the keyring,
// the devserver answering) and quits by itself once the launch's deferred work has run. Each launch writes its
// "coldLaunch" interval, from the process's first line to the first frame of his home, to the trace file. On the
// test display unless HOVELLA_BENCH_LAUNCH_PLATFORM names another platform (offscreen). To compare builds,
// HOVELLA_BENCH_LAUNCH_APPS lists their executables (separated by ':'), launched in turn round by round, each
// writing to a trace of its own (the trace file's name with ".1", ".2"… after it, in the list's order).
// Each round also launches the bare window of Qt Quick Controls (bench/Performance) in the same environment, the
// floor under any first screen made of controls; the rounds print each launch from the process's start (what the
// dynamic loader maps and relocates before main() included) and from main(), beside the bare window's, with the
// load average. Pin the whole run (taskset) to time it on quiet cores.
TEST_F(TwoAppsHangTest, LaunchRounds)
{
    const int rounds = qEnvironmentVariableIntValue("HOVELLA_BENCH_LAUNCH_ROUNDS");
    const QString trace = qEnvironmentVariable("HOVELLA_BENCH_TRACE_FILE");
    if (rounds <= 0 || trace.isEmpty()) {
        GTEST_SKIP() << "bench rounds: set HOVELLA_BENCH_LAUNCH_ROUNDS and HOVELLA_BENCH_TRACE_FILE";
    }
    base.remove(u"HOVELLA_TRACE_FILE"_s);
    // The home comes up as it does for a user: with whatever it plays as it shows.
    base.remove(u"HOVELLA_REDUCE_MOTION"_s);
    ASSERT_TRUE(ben.start(base)) << ben.logTail();
    signIn(ben);
    if (HasFatalFailure()) {
        return;
    }
    // The software rasteriser's first frame costs by the pixel: the bare window is also launched at the size of the
    // home's window, the like-for-like floor.
    const QString homeSize = windowSize(ben.find(u"mac.home.columns"_s).value(u"window"_s).toString());
    ASSERT_FALSE(homeSize.isEmpty()) << "the home's window size could not be read";
    ASSERT_TRUE(ben.stop()) << ben.logTail();
    QFile::remove(trace);
    QProcessEnvironment launching = ben.environment(base);
    launching.insert(u"HOVELLA_QUIT_AFTER_LAUNCH"_s, u"1"_s);
    launching.remove(u"HOVELLA_TEST_AUTOMATION"_s);
    // HOVELLA_BENCH_LAUNCH_PLATFORM=offscreen times the launches off the display too.
    if (const QString platform = qEnvironmentVariable("HOVELLA_BENCH_LAUNCH_PLATFORM"); !platform.isEmpty()) {
        launching.insert(u"QT_QPA_PLATFORM"_s, platform);
    }
    QStringList apps = qEnvironmentVariable("HOVELLA_BENCH_LAUNCH_APPS").split(u':', Qt::SkipEmptyParts);
    QStringList traces{trace};
    if (apps.isEmpty()) {
        apps.append(QStringLiteral(HOVELLA_BINARY));
    } else {
        traces.clear();
        for (qsizetype i = 0; i < apps.size(); ++i) {
            traces.append(trace + u".%1"_s.arg(i + 1));
            QFile::remove(traces.last());
        }
    }
    const QString loadBefore = machineLoadAverage();
    // Each build's launches (from the process's start, and from main()) and the bare window's (from its start).
    std::vector<std::vector<double>> fromStart(std::size_t(apps.size())), fromMain(std::size_t(apps.size()));
    std::vector<double> bareFromStart;
    std::vector<double> bareAtHomeSize;
    // Once unmeasured, so that the bare window finds the shader cache Ben's launches have.
    if (hasBareWindow()) {
        ASSERT_TRUE(launchBareControls(launching)) << "the bare window of controls did not draw";
    }
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("launch " + std::to_string(round));
        const auto which = qsizetype(round - 1) % apps.size();
        launching.insert(u"HOVELLA_TRACE_FILE"_s, traces.at(which));
        QProcess app;
        app.setProcessEnvironment(launching);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.setStandardOutputFile(ben.logPath(), QIODevice::Append);
        const double startedMs = steadyClockMs();
        app.start(apps.at(which), {});
        ASSERT_TRUE(app.waitForStarted(10000));
        ASSERT_TRUE(runUntil(
            [&] {
                return app.state() == QProcess::NotRunning;
            },
            std::chrono::milliseconds(30s)))
            << ben.logTail();
        ASSERT_EQ(app.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(app.exitCode(), 0) << ben.logTail();
        if (const auto launch = lastColdLaunch(traces.at(which))) {
            fromStart[std::size_t(which)].push_back(launch->second - startedMs);
            fromMain[std::size_t(which)].push_back(launch->second - launch->first);
        }
        if (hasBareWindow()) {
            const std::optional<double> bare = launchBareControls(launching);
            ASSERT_TRUE(bare) << "the bare window of controls did not draw";
            bareFromStart.push_back(*bare);
            const std::optional<double> sized = launchBareControls(launching, homeSize);
            ASSERT_TRUE(sized) << "the bare window of controls did not draw at " << homeSize.toStdString();
            bareAtHomeSize.push_back(*sized);
        }
    }
    for (qsizetype i = 0; i < apps.size(); ++i) {
        const std::string name = apps.size() > 1 ? " (" + apps.at(i).toStdString() + ")" : std::string();
        printRounds(("launch to the home on screen from the process's start" + name).c_str(),
                    fromStart[std::size_t(i)]);
        printRounds(("launch to the home on screen from main()" + name).c_str(), fromMain[std::size_t(i)]);
        if (!bareFromStart.empty() && !fromStart[std::size_t(i)].empty()) {
            std::printf("the home from the process's start%s: %.2fx the bare window of controls, %.2fx it at the "
                        "home's size %s (medians)\n",
                        name.c_str(),
                        launchMedian(fromStart[std::size_t(i)]) / launchMedian(bareFromStart),
                        launchMedian(fromStart[std::size_t(i)]) / launchMedian(bareAtHomeSize),
                        qPrintable(homeSize));
        }
    }
    printRounds("the bare window of controls' first frame from its start", bareFromStart);
    printRounds(
        ("the bare window of controls at the home's size (" + homeSize.toStdString() + "), from its start").c_str(),
        bareAtHomeSize);
    std::printf("load average before: %s; after: %s\n", qPrintable(loadBefore), qPrintable(machineLoadAverage()));
    for (qsizetype i = 0; i < traces.size(); ++i) {
        QFile file(traces.at(i));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << traces.at(i).toStdString();
        const auto launches = (rounds + traces.size() - 1 - i) / traces.size();
        EXPECT_EQ(file.readAll().count("\"coldLaunch\""), 2 * launches) << "each launch ends its interval at the home";
    }
    // Ben's log goes beside the trace (QT_MESSAGE_PATTERN may add times).
    keepBensLogBeside(trace);
}

// Ann is sending a photo in a hang when her app is killed, its bytes still on their way to the server. Her next
// launch clears away what the send left (the tray's note of it, the photo's temporary copy and the asset declared on
// the server) and, when she is back in the hang, her chat says the photo was not sent.
TEST_F(TwoAppsHangTest, APhotoWhoseUploadAKillCutShortIsClearedAwayAndToldAtTheNextLaunch)
{
    ASSERT_TRUE(ann.start(base)) << ann.logTail();
    signIn(ann);
    if (HasFatalFailure()) {
        return;
    }
    // Ben is her friend on the server; her home shows him once refreshed.
    ASSERT_EQ(server
                  .request("POST",
                           u"/_test/friends"_s,
                           QJsonDocument(QJsonObject{{u"user_ids"_s, QJsonArray{ann.userId, ben.userId}}}).toJson())
                  .status,
              200);
    ASSERT_TRUE(ann.click(u"mac.home.refresh"_s));
    ASSERT_TRUE(ann.waitShown(u"mac.home.friend.0"_s)) << ann.logTail();
    annRingsBenAlone();
    if (HasFatalFailure()) {
        return;
    }
    // The photo's bytes never reach the server while Ann's app lives.
    ASSERT_EQ(server
                  .request("POST",
                           u"/_test/faults"_s,
                           R"({"faults":[{"scope":"http","method":"PUT","path":"/v1/assets/*","action":"delay",
                               "delay_ms":600000,"times":-1}]})")
                  .status,
              200);
    ASSERT_TRUE(ann.click(u"party.chat"_s));
    ASSERT_TRUE(ann.waitShown(u"party.chat.attach"_s)) << ann.logTail();
    annPicksHerRecentPhoto();
    if (HasFatalFailure()) {
        return;
    }

    // What the tray notes on disk, and the assets the server holds for Ann.
    const auto journal = [&]() -> QJsonArray {
        QDirIterator found(ann.dir() + u"/data"_s, {u"staged-*.json"_s}, QDir::Files, QDirIterator::Subdirectories);
        if (!found.hasNext()) {
            return {};
        }
        QFile file(found.next());
        return file.open(QIODevice::ReadOnly)
                   ? QJsonDocument::fromJson(file.readAll()).object().value(u"items"_s).toArray()
                   : QJsonArray();
    };
    const auto assets = [&] {
        QStringList ids;
        const auto state = server.request("GET", u"/_test/state"_s).json().object();
        for (const auto entry : state.value(u"assets"_s).toArray()) {
            if (entry.toObject().value(u"owner_user_id"_s).toString() == ann.userId) {
                ids << entry.toObject().value(u"asset"_s).toObject().value(u"id"_s).toString();
            }
        }
        return ids;
    };
    // Killed once the photo is declared on the server and its upload has begun.
    ASSERT_TRUE(runUntil(
        [&] {
            const QJsonArray items = journal();
            return items.size() == 1 && items.at(0).toObject().contains(u"asset"_s);
        },
        kStep))
        << ann.logTail();
    const QJsonObject noted = journal().at(0).toObject();
    const QString photoCopy = noted.value(u"file"_s).toString();
    ASSERT_EQ(assets(), QStringList{noted.value(u"asset"_s).toString()});
    ann.kill();
    ASSERT_TRUE(QFileInfo::exists(photoCopy)) << photoCopy.toStdString();
    ASSERT_EQ(server.request("DELETE", u"/_test/faults"_s).status, 200);

    // The next launch finds her signed in; she goes back into the hang and opens the chat.
    ASSERT_TRUE(ann.start(base)) << ann.logTail();
    ASSERT_TRUE(ann.waitShown(u"mac.home.recent.0"_s, bound(60s))) << ann.logTail();
    ASSERT_TRUE(ann.click(u"mac.home.recent.0"_s));
    ASSERT_TRUE(ann.waitShown(u"mac.party.primaryAction"_s)) << ann.logTail();
    ASSERT_TRUE(ann.click(u"mac.party.primaryAction"_s));
    ASSERT_TRUE(ann.waitShown(u"party.chat"_s, bound(30s))) << ann.logTail();
    ASSERT_TRUE(ann.click(u"party.chat"_s));
    ASSERT_TRUE(ann.waitShown(u"party.chat.mediaError"_s)) << ann.logTail();
    EXPECT_TRUE(ann.accessibleName(u"party.chat.mediaError"_s)
                    .startsWith(u"A photo or video you were sending when Hovella closed wasn't sent"_s))
        << ann.accessibleName(u"party.chat.mediaError"_s).toStdString();
    EXPECT_TRUE(runUntil(
        [&] {
            return journal().isEmpty() && !QFileInfo::exists(photoCopy) && assets().isEmpty();
        },
        kStep))
        << "journal " << QJsonDocument(journal()).toJson(QJsonDocument::Compact).toStdString() << ", the copy "
        << (QFileInfo::exists(photoCopy) ? "stays" : "went") << ", assets " << assets().join(u", "_s).toStdString();
}

// Not a check of behaviour but sends for bench/, run only when asked:
//   HOVELLA_BENCH_CHAT_SENDS=20 HOVELLA_BENCH_TRACE_FILE=/tmp/chat.json scripts/test -- -R ChatSendRounds
//   build/ci/bench/Performance/hv_perf_budgets 10 --trace /tmp/chat.json
// Ann starts a hang with Ben; in the call Ben opens the chat and sends one line at a time, each once the one before
// shows in his list as a message. Ben writes his signposts (each send's rows in the list and its acknowledgement by
// the server) to the trace file.
TEST_F(TwoAppsHangTest, ChatSendRounds)
{
    const int sends = qEnvironmentVariableIntValue("HOVELLA_BENCH_CHAT_SENDS");
    const QString trace = qEnvironmentVariable("HOVELLA_BENCH_TRACE_FILE");
    if (sends <= 0 || trace.isEmpty()) {
        GTEST_SKIP() << "bench sends: set HOVELLA_BENCH_CHAT_SENDS and HOVELLA_BENCH_TRACE_FILE";
    }
    startWithBenTraced(trace);
    if (HasFatalFailure()) {
        return;
    }
    annRingsBen();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(ben.click(u"ring.accept"_s));
    ASSERT_TRUE(ben.waitShown(u"party.chat"_s, bound(30s))) << ben.logTail();
    ASSERT_TRUE(ben.click(u"party.chat"_s));
    ASSERT_TRUE(ben.waitShown(u"party.chat.input"_s)) << ben.logTail();
    for (int i = 0; i < sends; ++i) {
        SCOPED_TRACE("send " + std::to_string(i + 1));
        ASSERT_TRUE(ben.typeText(u"party.chat.input"_s, u"Line %1"_s.arg(i + 1))) << ben.logTail();
        ASSERT_TRUE(ben.pressKey(u"party.chat.input"_s, u"Return"_s));
        ASSERT_TRUE(ben.waitShown(u"party.chat.row.%1"_s.arg(i))) << ben.logTail();
    }
    // The trace is written as the app quits; Ben's log goes beside it.
    ben.stop();
    keepBensLogBeside(trace);
}

// Not a check of behaviour but rounds for bench/, run only when asked:
//   HOVELLA_BENCH_CHAT_ARRIVALS=10 HOVELLA_BENCH_TRACE_FILE=/tmp/arrivals.json scripts/test -- -R ChatArrivalRounds
//   build/ci/bench/Performance/hv_perf_budgets 10 --trace /tmp/arrivals.json
// In a hang, both with the chat open, Ben sends a line with Return and the test times the key to the line in Ann's
// window: a band down the leading side of her message list, read back from the X server (the pixels, not a render
// of the scene), at the place the row lands. It takes three times: the patch first changing (15 % of the way from
// the empty list to the row as it ends), readable (85 %: the line is there to read) and settled (the arrival's
// motion has played out). Ann's window lies on top, as the window its user looks at, with motion as the desktop
// gives it, made as tall as the display so that her list holds ten rows (at most ten rounds): each lands on the
// empty part of the list, where what lay before is the list's own background. Return reaches Ben's field through his
// automation socket (a process of xdotool would take 20–100 ms to launch before the key went out). Beside each round it
// prints when the devserver took the line from Ben and pushed it to Ann. Ben writes his signposts (each send's echo
// in his list and its acknowledgement) to the trace file.
TEST_F(TwoAppsHangTest, ChatArrivalRounds)
{
    const int rounds = qEnvironmentVariableIntValue("HOVELLA_BENCH_CHAT_ARRIVALS");
    const QString trace = qEnvironmentVariable("HOVELLA_BENCH_TRACE_FILE");
    if (rounds <= 0 || trace.isEmpty()) {
        GTEST_SKIP() << "bench rounds: set HOVELLA_BENCH_CHAT_ARRIVALS and HOVELLA_BENCH_TRACE_FILE";
    }
    base.remove(u"HOVELLA_REDUCE_MOTION"_s);
    startWithBenTraced(trace);
    if (HasFatalFailure()) {
        return;
    }
    annRingsBen();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(ben.click(u"ring.accept"_s));
    for (AppInstance *app : {&ann, &ben}) {
        ASSERT_TRUE(app->waitShown(u"party.chat"_s, bound(30s))) << app->logTail();
        ASSERT_TRUE(app->click(u"party.chat"_s));
        ASSERT_TRUE(app->waitShown(u"party.chat.input"_s)) << app->logTail();
    }
    const auto rectOf = [](const QJsonObject &found) {
        const QJsonArray rect = found.value(u"rect"_s).toArray();
        return QRectF(rect.at(0).toDouble(), rect.at(1).toDouble(), rect.at(2).toDouble(), rect.at(3).toDouble())
            .toAlignedRect();
    };
    const QString annsWindow = ann.find(u"party.chat.list"_s).value(u"window"_s).toString();
    const int shortList = rectOf(ann.find(u"party.chat.list"_s)).height();
    ASSERT_TRUE(
        xdotool({u"windowmove"_s, annsWindow, u"0"_s, u"0"_s, u"windowsize"_s, annsWindow, u"900"_s, u"800"_s}));
    ASSERT_TRUE(runUntil(
        [&] {
            return rectOf(ann.find(u"party.chat.list"_s)).height() > shortList;
        },
        kStep));
    // Once the chat has settled at its new size.
    QRect listRect;
    ASSERT_TRUE(runUntil(
        [&] {
            const QRect now = rectOf(ann.find(u"party.chat.list"_s));
            const bool steady = now == listRect;
            listRect = now;
            test::spin(std::chrono::milliseconds(100));
            return steady;
        },
        kStep));
    const quint32 window = annsWindow.toUInt();
    // Where incoming rows start, clear of the scroll bar on the other side.
    const QRect band(listRect.x() + 12, listRect.y(), 64, listRect.height());
    struct Look
    {
        qint64 endedAt;
        QImage band;
    };
    DisplayPixels display;
    std::vector<double> changed;
    std::vector<double> readable;
    std::vector<double> settled;
    QRect lastRow;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        const QString rowName = u"party.chat.row.%1"_s.arg(round);
        ASSERT_TRUE(lastRow.isNull() || lastRow.bottom() + 8 + lastRow.height() <= listRect.bottom() - 8)
            << "Ann's list holds " << round << " rows: ask for fewer rounds";
        ASSERT_TRUE(ben.typeText(u"party.chat.input"_s, u"Line %1"_s.arg(round + 1))) << ben.logTail();
        ASSERT_TRUE(xdotool({u"windowraise"_s, annsWindow}));
        // Until her app has drawn the part just uncovered, the display still shows what lay over it: the band
        // counts as what she sees once it has held for a while.
        QImage before;
        QElapsedTimer held;
        ASSERT_TRUE(runUntil(
            [&] {
                QImage now = display.picture(window, band);
                if (now.isNull() || now != before) {
                    before = std::move(now);
                    held.start();
                    return false;
                }
                return held.elapsed() >= 300;
            },
            kStep));

        const qint64 keyAt = steadyNow();
        const QDateTime keyWallTime = QDateTime::currentDateTimeUtc();
        ASSERT_TRUE(ben.ask({{u"op"_s, u"key"_s}, {u"name"_s, u"party.chat.input"_s}, {u"key"_s, u"Return"_s}})
                        .value(u"ok"_s)
                        .toBool());
        std::vector<Look> looks;
        std::optional<qint64> rowShownAt;
        QElapsedTimer sinceAsk;
        ASSERT_TRUE(runUntil(
            [&] {
                QImage now = display.picture(window, band);
                if (!now.isNull()) {
                    looks.push_back({steadyNow(), std::move(now)});
                }
                if (!rowShownAt && (!sinceAsk.isValid() || sinceAsk.elapsed() >= 50)) {
                    sinceAsk.start();
                    if (ann.shown(rowName)) {
                        rowShownAt = steadyNow();
                    }
                }
                QThread::msleep(2);
                // Long enough after the row is made for its arrival to have played.
                return rowShownAt && steadyNow() - *rowShownAt > 1'000'000'000;
            },
            std::chrono::milliseconds(30s)))
            << ann.logTail();
        ASSERT_FALSE(looks.empty());

        // The row's patch within the band, and its brightness before, at the end and in each look.
        lastRow = rectOf(ann.find(rowName));
        ASSERT_TRUE(band.contains(lastRow.topLeft()) && lastRow.bottom() <= band.bottom())
            << "row " << round << " lies outside the band";
        const QRect patch(0, lastRow.y() - band.y(), band.width(), lastRow.height());
        const auto grey = [&](const QImage &image) {
            return qGray(DisplayPixels::meanColourOf(image, patch).value_or(QColor()).rgb());
        };
        const QImage beforePatch = before.copy(patch);
        const auto *first = reinterpret_cast<const QRgb *>(beforePatch.constBits());
        const auto [least, most] = std::minmax_element(first,
                                                       first + qsizetype(beforePatch.width()) * beforePatch.height(),
                                                       [](QRgb a, QRgb b) {
                                                           return qGray(a) < qGray(b);
                                                       });
        ASSERT_LE(qGray(*most) - qGray(*least), 6) << "the row landed on something other than the empty list";
        const int from = grey(before);
        const int to = grey(looks.back().band);
        ASSERT_GT(to - from, 12) << "the row does not change the patch: " << from << " to " << to;
        const auto firstAt = [&](double share) -> std::optional<qint64> {
            for (const Look &look : looks) {
                if (grey(look.band) - from >= share * (to - from)) {
                    return look.endedAt;
                }
            }
            return std::nullopt;
        };
        std::optional<qint64> settledAt;
        for (const Look &look : looks) {
            if (std::abs(grey(look.band) - to) > 2) {
                settledAt.reset();
            } else if (!settledAt) {
                settledAt = look.endedAt;
            }
        }
        const auto changedAt = firstAt(0.15);
        const auto readableAt = firstAt(0.85);
        ASSERT_TRUE(changedAt && readableAt && settledAt);
        changed.push_back(double(*changedAt - keyAt) / 1e6);
        readable.push_back(double(*readableAt - keyAt) / 1e6);
        settled.push_back(double(*settledAt - keyAt) / 1e6);
        // The devserver's own log of the line: in from Ben, out to Ann (its clock is the wall clock).
        const auto serverAt = [&](const QString &direction, const QString &user) -> double {
            const QJsonArray frames =
                server.request("GET", u"/_test/frames?dir="_s + direction).json()[u"frames"_s].toArray();
            for (const QJsonValue &frame : frames) {
                const QDateTime at = QDateTime::fromString(frame[u"at"_s].toString(), Qt::ISODateWithMs);
                if (at >= keyWallTime.addMSecs(-1) && frame[u"kind"_s].toString().contains(u"chat"_s)
                    && (user.isEmpty() || frame[u"user_id"_s].toString() != user)) {
                    return double(keyWallTime.msecsTo(at));
                }
            }
            return -1;
        };
        const QString bensId = [&] {
            const QJsonArray frames = server.request("GET", u"/_test/frames?dir=in"_s).json()[u"frames"_s].toArray();
            for (auto frame = frames.end(); frame != frames.begin();) {
                --frame;
                if ((*frame)[u"kind"_s].toString().contains(u"chat"_s)) {
                    return (*frame)[u"user_id"_s].toString();
                }
            }
            return QString();
        }();
        std::printf("round %d: Return in Ben's window to the line in Ann's changing %.0f ms, readable %.0f ms, "
                    "settled %.0f ms (%zu looks); the devserver took it at %.0f ms and pushed it to Ann at %.0f ms\n",
                    round + 1,
                    changed.back(),
                    readable.back(),
                    settled.back(),
                    looks.size(),
                    serverAt(u"in"_s, {}),
                    serverAt(u"out"_s, bensId));
    }
    printRounds("Return to the line changing the other window", changed);
    printRounds("Return to the line readable in the other window", readable);
    printRounds("Return to the line settled in the other window", settled);
    // The trace is written as the app quits; Ben's log goes beside it.
    ben.stop();
    keepBensLogBeside(trace);
}
// Not a check of behaviour but rounds for bench/, run only when asked:
//   HOVELLA_BENCH_RING_CHIP_ROUNDS=3 scripts/test -- -R RingChipFrameRounds -V
// What an almost still call costs: each round Ann starts a hang with Ben and turns her camera off, alone in the call
// while his ring goes out, and her chat takes a history of HOVELLA_BENCH_CHAT_ROWS texts (200 unless set; 0 for
// none); for HOVELLA_BENCH_SHEET_SECONDS (5 unless set) at a time, the frames her window presents a second and her
// process's CPU, while the ring chip wiggles with the chat closed, then with her chat open beside it (scrolled to the
// newest), then once Ben has declined and the chat is closed again (the chip still). Motion is on, as a user has it.
// With HV_SCREENSHOT_DIR set, her window in each phase of the first round is saved there.
TEST_F(TwoAppsHangTest, RingChipFrameRounds)
{
    const int rounds = qEnvironmentVariableIntValue("HOVELLA_BENCH_RING_CHIP_ROUNDS");
    if (rounds <= 0) {
        GTEST_SKIP() << "bench rounds: set HOVELLA_BENCH_RING_CHIP_ROUNDS";
    }
    bool secondsSet = false;
    const int asked = qEnvironmentVariableIntValue("HOVELLA_BENCH_SHEET_SECONDS", &secondsSet);
    const int seconds = secondsSet && asked > 0 ? asked : 5;
    bool rowsSet = false;
    const int askedRows = qEnvironmentVariableIntValue("HOVELLA_BENCH_CHAT_ROWS", &rowsSet);
    const int chatRows = rowsSet ? std::max(0, askedRows) : 200;
    base.remove(u"HOVELLA_REDUCE_MOTION"_s);
    startAsFriends(base, base);
    if (HasFatalFailure()) {
        return;
    }
    const auto measure = [&] {
        return measureFrames(ann, seconds);
    };
    ann.ask({{u"op"_s, u"frames"_s}}); // the windows are counted from here on
    std::map<int, std::vector<double>> cpu;
    std::map<int, std::vector<double>> fps;
    const char *const names[] = {"ringing", "ringing, chat open", "rung out"};
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        annRingsBen();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(ann.waitShown(u"party.session"_s, bound(30s))) << ann.logTail();
        ASSERT_TRUE(runUntil(
            [&] {
                return ann.shown(u"party.camera"_s) && ann.property(u"party.camera"_s, u"enabled"_s).toBool();
            },
            kStep))
            << ann.logTail();
        // The camera's state outlives the call: only the first round's call starts with it on, and a press in a
        // later round would measure a live picture instead of a still screen.
        if (!ann.property(u"party.camera"_s, u"active"_s).toBool()) {
            ASSERT_TRUE(ann.click(u"party.camera"_s));
        }
        ASSERT_TRUE(runUntil(
            [&] {
                return ann.property(u"party.camera"_s, u"active"_s).toBool();
            },
            kStep))
            << "her camera stays on";
        ASSERT_TRUE(ann.waitShown(u"party.ring.chip.0"_s)) << ann.logTail();
        if (chatRows > 0) {
            annGetsAChatHistory(chatRows);
            if (HasFatalFailure()) {
                return;
            }
        }
        for (int phase = 0; phase < 3; ++phase) {
            if (phase == 1) {
                ASSERT_TRUE(ann.click(u"party.chat"_s));
                ASSERT_TRUE(ann.waitShown(u"party.chat.input"_s)) << ann.logTail();
                // Rows are named by their place in the list, which keeps the newest 200 of a history.
                if (chatRows > 0) {
                    ASSERT_TRUE(ann.waitShown(u"party.chat.row.%1"_s.arg(std::min(chatRows, 200) - 1)))
                        << ann.logTail();
                }
            }
            if (phase == 2) {
                ASSERT_TRUE(ann.click(u"party.chat"_s));
                ASSERT_TRUE(ben.click(u"ring.decline"_s));
                ASSERT_TRUE(ann.waitShown(u"party.ring.again.0"_s)) << ann.logTail();
            }
            const QString window = ann.find(u"party.session"_s).value(u"window"_s).toString();
            ASSERT_TRUE(xdotool({u"windowraise"_s, window}));
            const auto span = measure();
            ASSERT_TRUE(span);
            // Her window in each phase, when asked for.
            if (const QByteArray shots = qgetenv("HV_SCREENSHOT_DIR"); !shots.isEmpty() && round == 1) {
                ann.grab(u"party.surface"_s)
                    .save(QString::fromUtf8(shots) + u"/ring-chip-"_s + QString::number(phase) + u".png"_s);
            }
            cpu[phase].push_back(span->cpuPercent);
            fps[phase].push_back(span->framesPerSecond);
            std::printf("round %d, %s: %.1f frames/s, %.1f %% of a core, %.2f %% per frame a second\n",
                        round,
                        names[phase],
                        span->framesPerSecond,
                        span->cpuPercent,
                        span->cpuPerFrame());
        }
        ASSERT_TRUE(ann.pressKey(u"party.session"_s, u"ctrl+shift+l"_s));
        ASSERT_TRUE(runUntil(
            [&] {
                return ann.shown(u"mac.home"_s) && !ann.shown(u"party.session"_s);
            },
            kStep))
            << ann.logTail();
    }
    for (int phase = 0; phase < 3; ++phase) {
        std::sort(cpu[phase].begin(), cpu[phase].end());
        std::sort(fps[phase].begin(), fps[phase].end());
        std::printf("%s: median %.1f %% of a core at %.1f frames/s\n",
                    names[phase],
                    cpu[phase][cpu[phase].size() / 2],
                    fps[phase][fps[phase].size() / 2]);
    }
}

// Not a check of behaviour but rounds for bench/, run only when asked:
//   HOVELLA_BENCH_SHEET_ROUNDS=3 scripts/test -- -R MusicSheetFrameRounds
// In a hang, both cameras live, Ben's window on top: for HOVELLA_BENCH_SHEET_SECONDS (5 unless set) at a time, the
// frames his windows present a second and his process's CPU per second and per frame, with the music sheet closed
// and open in turn, each round both; then the open spans against the closed ones of their own rounds (a loaded
// machine moves both of a round alike). With HV_SCREENSHOT_DIR set, his window with the sheet open is saved there.
TEST_F(TwoAppsHangTest, MusicSheetFrameRounds)
{
    const int rounds = qEnvironmentVariableIntValue("HOVELLA_BENCH_SHEET_ROUNDS");
    if (rounds <= 0) {
        GTEST_SKIP() << "bench rounds: set HOVELLA_BENCH_SHEET_ROUNDS";
    }
    bool secondsSet = false;
    const int asked = qEnvironmentVariableIntValue("HOVELLA_BENCH_SHEET_SECONDS", &secondsSet);
    const int seconds = secondsSet && asked > 0 ? asked : 5;
    startAsFriends(base, base);
    if (HasFatalFailure()) {
        return;
    }
    annRingsBen();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(ben.click(u"ring.accept"_s));
    ASSERT_TRUE(ben.waitShown(u"party.session"_s, bound(30s))) << ben.logTail();
    expectLiveCamera(ben, ann.displayName);
    if (HasFatalFailure()) {
        return;
    }
    const QString window = ben.find(u"party.session"_s).value(u"window"_s).toString();
    using Span = FrameSpan;
    const auto measure = [&] {
        return measureFrames(ben, seconds);
    };
    ben.ask({{u"op"_s, u"frames"_s}}); // the windows are counted from here on
    std::map<bool, std::vector<Span>> spans;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const bool open : {false, true}) {
            if (open) {
                if (!ben.shown(u"party.music"_s)) {
                    ASSERT_TRUE(ben.click(u"party.more"_s));
                }
                ASSERT_TRUE(ben.waitShown(u"party.music"_s)) << ben.logTail();
                ASSERT_TRUE(ben.click(u"party.music"_s));
                ASSERT_TRUE(ben.waitShown(u"party.music.connect"_s)) << ben.logTail();
            }
            ASSERT_TRUE(xdotool({u"windowraise"_s, window}));
            const auto span = measure();
            ASSERT_TRUE(span);
            spans[open].push_back(*span);
            std::printf("round %d, sheet %s: %.1f frames/s, %.1f %% of a core, %.2f %% per frame a second\n",
                        round,
                        open ? "open  " : "closed",
                        span->framesPerSecond,
                        span->cpuPercent,
                        span->cpuPerFrame());
            if (open) {
                if (const QByteArray shots = qgetenv("HV_SCREENSHOT_DIR"); !shots.isEmpty() && round == 1) {
                    QProcess::execute(
                        u"import"_s,
                        {u"-window"_s, window, QString::fromUtf8(shots) + u"/music-sheet-over-call.png"_s});
                }
                ASSERT_TRUE(ben.pressKey(u"party.session"_s, u"Escape"_s));
                ASSERT_TRUE(runUntil(
                    [&] {
                        return !ben.shown(u"party.music.connect"_s);
                    },
                    kStep));
            }
        }
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    for (const bool open : {false, true}) {
        std::vector<double> fps;
        std::vector<double> cpu;
        for (const Span &span : spans[open]) {
            fps.push_back(span.framesPerSecond);
            cpu.push_back(span.cpuPercent);
        }
        std::printf("sheet %s: median %.1f frames/s, %.1f %% of a core, %.2f %% per frame a second (%zu spans)\n",
                    open ? "open  " : "closed",
                    median(fps),
                    median(cpu),
                    median(cpu) / std::max(median(fps), 1e-9),
                    fps.size());
    }
    // Each round's open span beside its own closed one, which the machine's load of the moment shares.
    std::vector<double> frameRates;
    std::vector<double> frameCosts;
    for (std::size_t i = 0; i < spans[true].size(); ++i) {
        frameRates.push_back(spans[true][i].framesPerSecond / std::max(spans[false][i].framesPerSecond, 1e-9));
        frameCosts.push_back(spans[true][i].cpuPerFrame() / std::max(spans[false][i].cpuPerFrame(), 1e-9));
    }
    std::printf("sheet open against closed, median of the rounds: %.2fx the frame rate, %.2fx the CPU per frame\n",
                median(frameRates),
                median(frameCosts));
}

} // namespace
} // namespace hv

#include "support/moc_FakeNotificationServer.cpp"
