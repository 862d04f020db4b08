#include "AppProcess.h"
#include "support/FakeSecretService.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <csignal>

namespace {

//! The real binary, started as a desktop would start it, in a home and runtime directory of its own.
class AppLaunchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Nothing listens there: the app starts signed out without reaching any other address.
        environment = hv::test::appProcessEnvironment(home.path(), u"http://127.0.0.1:9"_qs);
        environment.remove(u"DBUS_SESSION_BUS_ADDRESS"_qs);
    }

    void start(QProcess &process, const QStringList &arguments)
    {
        ASSERT_TRUE(hv::test::startApp(process, environment, arguments));
    }

    //! Launches the app to its first frame and back with the dynamic loader's `what` debugging on, from
    //! `workingDirectory` when given; what the loader wrote for the app's own process (helpers the app starts write
    //! files of their own), or nothing after a failure.
    QByteArray loaderTraceOfALaunch(const QString &what, const QString &workingDirectory = {})
    {
        environment.insert(u"HOVELLA_QUIT_AFTER_LAUNCH"_qs, u"1"_qs);
        const QString trace = home.filePath(u"loader"_qs);
        environment.insert(u"LD_DEBUG"_qs, what);
        environment.insert(u"LD_DEBUG_OUTPUT"_qs, trace);
        QProcess app;
        app.setWorkingDirectory(workingDirectory);
        start(app, {});
        const qint64 pid = app.processId();
        if (!app.waitForFinished(-1) || app.exitCode() != 0) {
            ADD_FAILURE() << "the main window never drew: " << app.readAll().toStdString();
            return {};
        }
        // The loader writes to <trace>.<pid>.
        QFile file(trace + u'.' + QString::number(pid));
        if (!file.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "no loader trace " << file.fileName().toStdString();
            return {};
        }
        return file.readAll();
    }

    //! Waits until the app's output holds `text` or the app ends; its output so far. No time budget of its own:
    //! on a loaded machine start-up takes a while, and a launch that never gets there is ended by CTest.
    static QByteArray waitForOutput(QProcess &process, const QByteArray &text)
    {
        QByteArray output;
        while (!output.contains(text) && process.state() == QProcess::Running) {
            process.waitForReadyRead(100);
            output += process.readAll();
        }
        return output + process.readAll();
    }
    static QByteArray waitUntilRunning(QProcess &process) { return waitForOutput(process, "running"); }

    //! Whether Xvfb and `tools` are installed.
    static bool hasX11Tools(const QStringList &tools)
    {
        return std::ranges::all_of(QStringList{u"Xvfb"_qs} + tools, [](const QString &tool) {
            return !QStandardPaths::findExecutable(tool).isEmpty();
        });
    }
    //! Starts an X server of the test's own, stopped after the test, and points the app at it.
    void useOwnDisplay()
    {
        display.start(
            u"Xvfb"_qs,
            {u"-displayfd"_qs, u"1"_qs, u"-screen"_qs, u"0"_qs, u"800x600x24"_qs, u"-nolisten"_qs, u"tcp"_qs});
        ASSERT_TRUE(display.waitForStarted(5000));
        while (!display.canReadLine() && display.waitForReadyRead(-1)) { }
        const QString number = QString::fromLatin1(display.readLine().trimmed());
        ASSERT_FALSE(number.isEmpty());
        environment.insert(u"DISPLAY"_qs, u":"_qs + number);
        environment.insert(u"QT_QPA_PLATFORM"_qs, u"xcb"_qs);
        // With a display and no bus address, libdbus starts a session bus of its own through the display: a
        // forked child (which a sanitized app could deadlock in) and a daemon that outlives the test. An address
        // where nothing listens leaves the app without a bus, as the other launches are.
        if (!environment.contains(u"DBUS_SESSION_BUS_ADDRESS"_qs)) {
            environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_qs, u"unix:path="_qs + home.filePath(u"no-bus"_qs));
        }
    }
    //! An X tool's output, run against the test's display.
    QString runTool(const QString &program, const QStringList &arguments) const
    {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(program, arguments);
        tool.waitForFinished(-1);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }
    //! The app's visible window, waiting for it to show.
    QString windowOf(const QProcess &app) const
    {
        return runTool(u"xdotool"_qs,
                       {u"search"_qs, u"--sync"_qs, u"--onlyvisible"_qs, u"--pid"_qs, QString::number(app.processId())})
            .section(u'\n', 0, 0);
    }

    //! Connects to the automation socket of an app started with `automationPath` in its environment.
    void connectAutomation()
    {
        automation.abort();
        ASSERT_TRUE(hv::test::runUntil([&] {
            automation.connectToServer(automationPath);
            return automation.waitForConnected(1000);
        }));
    }
    QJsonObject ask(const QString &op, const QString &name, QJsonObject request = {})
    {
        request.insert(u"op"_qs, op);
        request.insert(u"name"_qs, name);
        automation.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        while (!automation.canReadLine() && automation.waitForReadyRead(10000)) { }
        return QJsonDocument::fromJson(automation.readLine()).object();
    }
    bool shows(const QString &name) { return ask(u"find"_qs, name).value(u"visible"_qs).toBool(); }
    //! Moves the test's pointer onto the middle of the named item and clicks there, as a user would.
    void clickWithPointer(const QString &window, const QString &name)
    {
        const QJsonArray rect = ask(u"find"_qs, name).value(u"rect"_qs).toArray();
        ASSERT_EQ(rect.size(), 4) << name.toStdString();
        // In the screen's coordinates, as a hand's pointer moves (the window's own put the pointer there without
        // the item ever counting as hovered).
        const QString geometry = runTool(u"xdotool"_qs, {u"getwindowgeometry"_qs, u"--shell"_qs, window});
        const auto origin = [&](const QString &key) {
            const QRegularExpressionMatch match =
                QRegularExpression(u"^"_qs + key + u"=(-?\\d+)$"_qs, QRegularExpression::MultilineOption)
                    .match(geometry);
            return match.hasMatch() ? match.captured(1).toInt() : 0;
        };
        const auto middle = [&](int at, int from) {
            return QString::number(from + int(rect.at(at).toDouble() + rect.at(at + 2).toDouble() / 2));
        };
        // The pointer rests on the item before the click, as a hand's does: the item is hovered first.
        runTool(u"xdotool"_qs, {u"mousemove"_qs, middle(0, origin(u"X"_qs)), middle(1, origin(u"Y"_qs))});
        QThread::msleep(300);
        runTool(u"xdotool"_qs, {u"click"_qs, u"1"_qs});
    }

    void TearDown() override
    {
        display.terminate();
        display.waitForFinished(5000);
    }

    QTemporaryDir home;
    QProcessEnvironment environment;
    QProcess display;
    QString automationPath;
    QLocalSocket automation;
};

TEST_F(AppLaunchTest, APlainLaunchReachesItsFirstFrame)
{
    environment.insert(u"HOVELLA_QUIT_AFTER_LAUNCH"_qs, u"1"_qs);
    QProcess app;
    start(app, {});
    ASSERT_TRUE(app.waitForFinished(-1)) << "the main window never drew";
    EXPECT_EQ(app.exitCode(), 0) << app.readAll().toStdString();
    // The desktop entry that routes hovella: links to the app is in place.
    QFile entry(home.path() + u"/data/applications/dev.hovella.app.desktop"_qs);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.readAll().contains("MimeType=x-scheme-handler/hovella;"));
}

// Libraries that only a feature used later needs come with that feature's module, not with the process: a launch
// to its first frame maps none of them (the dynamic loader lists every object it opens, before main() and after).
TEST_F(AppLaunchTest, ALaunchToItsFirstFrameMapsNoneOfTheLibrariesItsModulesCarry)
{
    const QByteArray opened = loaderTraceOfALaunch(u"files"_qs);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(opened.contains("file=libQt6Quick.so.6")) << "the loader's list does not read as expected";
    // Only the HEIC and event-sound modules' own: the AV1 and HEVC codec libraries also come with the video sinks'
    // backend, which the call's warm-up loads after the first frame.
    for (const char *library : {"libheif.so", "libde265.so", "libcanberra.so", "libtdb.so"}) {
        EXPECT_FALSE(opened.contains(QByteArray(QByteArray("file=") + library))) << library << " was loaded";
    }
}

// Started from a folder of the user's, the app looks for its libraries in the system's folders only: a library
// placed in the folder it was started from is never tried (the loader lists each file it tries).
TEST_F(AppLaunchTest, TheLibrariesAreLookedForOnlyInTheSystemsFoldersNotWhereTheAppWasStartedFrom)
{
    QDir(home.path()).mkpath(u"started-from"_qs);
    const QByteArray tries = loaderTraceOfALaunch(u"libs"_qs, home.filePath(u"started-from"_qs));
    ASSERT_FALSE(HasFailure());
    int tried = 0;
    QStringList relative;
    for (const QByteArray &raw : tries.split('\n')) {
        const QByteArray line = raw.trimmed();
        const qsizetype at = line.indexOf("trying file=");
        if (at < 0) {
            continue;
        }
        ++tried;
        const QString path = QString::fromUtf8(line.mid(at + 12));
        if (!QDir::isAbsolutePath(path)) {
            relative.append(path);
        }
    }
    ASSERT_GT(tried, 0) << "the loader's list does not read as expected";
    EXPECT_TRUE(relative.isEmpty()) << relative.size() << " tries in the folder the app was started from, first "
                                    << relative.first().toStdString();
}

// The launch writes nothing to disk before its first frame; what it puts off is written before the app goes.
TEST_F(AppLaunchTest, AFirstLaunchKeepsItsIdsAndRecordsItsRunAfterItsFirstFrame)
{
    environment.insert(u"HOVELLA_QUIT_AFTER_LAUNCH"_qs, u"1"_qs);
    const auto launch = [&] {
        QProcess app;
        start(app, {});
        ASSERT_TRUE(app.waitForFinished(-1)) << "the main window never drew";
        ASSERT_EQ(app.exitCode(), 0) << app.readAll().toStdString();
    };
    const QString defaultsPath = home.path() + u"/config/hovella/hovella.conf"_qs;
    const QStringList idKeys{u"hovella.observability.installation-id"_qs, u"hovella.metric-kit.installation-id"_qs};
    const auto ids = [&] {
        QSettings defaults(defaultsPath, QSettings::IniFormat);
        QStringList values;
        for (const QString &key : idKeys) {
            values << defaults.value(key).toString();
        }
        return values;
    };
    const auto runs = [&] {
        QFile day(home.path() + u"/data/hovella/metrics/metrics-day.json"_qs);
        return day.open(QIODevice::ReadOnly)
                   ? QJsonDocument::fromJson(day.readAll()).object().value(u"runs"_qs).toObject()
                   : QJsonObject();
    };

    launch();
    const QStringList first = ids();
    for (const QString &id : first) {
        EXPECT_FALSE(QUuid::fromString(id).isNull()) << "an installation id was not kept: " << id.toStdString();
    }
    ASSERT_EQ(runs().size(), 1);
    const QJsonObject run = runs().begin()->toObject();
    EXPECT_EQ(run.value(u"exit"_qs).toString(), u"clean"_qs);
    EXPECT_EQ(run.value(u"launchMs"_qs).toArray().size(), 1) << "the run does not carry its launch's duration";

    launch();
    EXPECT_EQ(ids(), first) << "a later launch made new installation ids";
    EXPECT_EQ(runs().size(), 2);
}

TEST_F(AppLaunchTest, TheDesktopDatabaseIsUpdatedOnlyWhenTheEntryChanged)
{
    // A stand-in for the desktop's tool, first on the PATH, that notes each run.
    const QString tools = home.path() + u"/tools"_qs;
    const QString runs = home.path() + u"/database-updates"_qs;
    ASSERT_TRUE(QDir().mkpath(tools));
    QFile tool(tools + u"/update-desktop-database"_qs);
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\necho \"$1\" >> '" + runs.toUtf8() + "'\n");
    tool.close();
    tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert(u"PATH"_qs, tools + u':' + environment.value(u"PATH"_qs));
    environment.insert(u"HOVELLA_QUIT_AFTER_LAUNCH"_qs, u"1"_qs);
    const QString entry = home.path() + u"/data/applications/dev.hovella.app.desktop"_qs;

    const auto launch = [&] {
        QProcess app;
        start(app, {});
        ASSERT_TRUE(app.waitForFinished(-1)) << "the main window never drew";
        ASSERT_EQ(app.exitCode(), 0) << app.readAll().toStdString();
    };
    // The tool runs detached: its note may land after the app has quit. Waits for `expected` notes, then half a
    // second more for one too many.
    const auto updatesAfter = [&](int expected) {
        QElapsedTimer waited;
        waited.start();
        QStringList lines;
        do {
            QFile file(runs);
            lines = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                                   : QStringList();
            if (lines.size() > expected) {
                break;
            }
            QThread::msleep(50);
        } while ((lines.size() < expected || !waited.hasExpired(500)) && !waited.hasExpired(30000));
        return lines;
    };

    launch();
    EXPECT_EQ(updatesAfter(1), QStringList{home.path() + u"/data/applications"_qs}) << "a new entry is announced";
    launch();
    EXPECT_EQ(updatesAfter(1).size(), 1) << "an unchanged entry is left alone";

    // An entry from an older version, or from where the app was before it moved.
    QFile stale(entry);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("[Desktop Entry]\nType=Application\nName=Hovella\nExec=/opt/old/hovella %u\n");
    stale.close();
    launch();
    EXPECT_EQ(updatesAfter(2).size(), 2) << "a changed entry is announced again";
}

TEST_F(AppLaunchTest, ALoginLaunchShowsNoWindowAndQuitsOnSigterm)
{
    // Any window would draw a first frame and end the process at once.
    environment.insert(u"HOVELLA_QUIT_AFTER_LAUNCH"_qs, u"1"_qs);
    QProcess app;
    start(app, {u"--autostart"_qs});
    const QByteArray output = waitUntilRunning(app);
    ASSERT_TRUE(output.contains("running")) << output.toStdString();
    EXPECT_FALSE(app.waitForFinished(1000)) << app.readAll().toStdString();

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(-1)) << "SIGTERM did not take the quit path";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

TEST_F(AppLaunchTest, ALaterLaunchHandsItsLinkToTheRunningOne)
{
    QProcess first;
    start(first, {u"--autostart"_qs});
    const QByteArray started = waitUntilRunning(first);
    ASSERT_TRUE(started.contains("running")) << started.toStdString();

    // How fast the handover is belongs to a benchmark; here it must happen, and the later launch must end, saying
    // on its terminal what became of it.
    QProcess second;
    start(second, {u"hovella://invite/f/abc123"_qs});
    ASSERT_TRUE(second.waitForFinished(-1)) << "the later launch did not hand over";
    EXPECT_EQ(second.exitCode(), 0);
    const QByteArray secondSaid = second.readAll();
    EXPECT_TRUE(secondSaid.contains("Hovella is already open; the link was opened there.\n"))
        << secondSaid.toStdString();

    // The first instance brought its main window up for the link and took it (logging its kind, never its
    // token).
    const QByteArray output = waitForOutput(first, "received a link");
    EXPECT_TRUE(output.contains("received a link")) << output.toStdString();
    EXPECT_FALSE(output.contains("abc123"));

    // A plain launch, as from a terminal or the desktop's launcher, brings the running one forward and says so.
    QProcess third;
    start(third, {});
    ASSERT_TRUE(third.waitForFinished(-1)) << "the plain later launch did not hand over";
    EXPECT_EQ(third.exitCode(), 0);
    const QByteArray thirdSaid = third.readAll();
    EXPECT_TRUE(thirdSaid.contains("Hovella is already open; its window was brought forward.\n"))
        << thirdSaid.toStdString();

    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(-1));
    EXPECT_EQ(first.exitCode(), 0);
}

// The keyring answers only when the user does (a prompt left open): the app meanwhile runs, and quits on SIGTERM.
TEST_F(AppLaunchTest, SigtermIsHandledWhileTheKeyringKeepsTheLaunchWaiting)
{
    if (!hv::test::PrivateDBus::available())
        GTEST_SKIP() << "no dbus-daemon";
    hv::test::PrivateDBus bus;
    ASSERT_TRUE(bus.start());
    hv::test::FakeSecretServiceObjects keyring;
    keyring.service.holdSearches = true;
    ASSERT_TRUE(keyring.serve(bus.connect(u"keyring"_qs)));
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_qs, bus.address());
    QProcess app;
    start(app, {});
    // The fake answers from this process's event loop, which must run while waiting.
    ASSERT_TRUE(hv::test::runUntil([&] {
        return keyring.service.searches >= 1 || app.state() != QProcess::Running;
    })) << app.readAll().toStdString();
    ASSERT_EQ(app.state(), QProcess::Running) << app.readAll().toStdString();

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(hv::test::runUntil([&] {
        return app.state() == QProcess::NotRunning;
    })) << "SIGTERM waited for the keyring";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << app.readAll().toStdString();
}

// Launchers, docks and task bars tie a window to its desktop entry on X11 by the window's class: it must be the
// entry's StartupWMClass. On a display of the test's own, so no other test's windows are disturbed.
TEST_F(AppLaunchTest, TheWindowsClassIsTheDesktopEntrysStartupWMClass)
{
    if (!hasX11Tools({u"xprop"_qs, u"xdotool"_qs}))
        GTEST_SKIP() << "needs Xvfb, xprop and xdotool";
    ASSERT_NO_FATAL_FAILURE(useOwnDisplay());
    QProcess app;
    start(app, {});
    const auto stopApp = qScopeGuard([&] {
        ::kill(pid_t(app.processId()), SIGTERM);
        app.waitForFinished(-1);
    });
    const QString window = windowOf(app);
    ASSERT_FALSE(window.isEmpty()) << app.readAll().toStdString();
    // WM_CLASS(STRING) = "instance", "class"
    const QString wmClass = runTool(u"xprop"_qs, {u"-id"_qs, window, u"WM_CLASS"_qs}).section(u'"', 3, 3);

    QFile entry(home.path() + u"/data/applications/dev.hovella.app.desktop"_qs);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly)); // written before the first window
    QString startupClass;
    for (const QByteArray &line : entry.readAll().split('\n')) {
        if (line.startsWith("StartupWMClass="))
            startupClass = QString::fromUtf8(line.mid(int(sizeof("StartupWMClass=") - 1)));
    }
    EXPECT_FALSE(startupClass.isEmpty());
    EXPECT_EQ(wmClass, startupClass);
}

// The menus' items are made the first time a menu opens, not at launch; the commands answer their shortcuts before
// any menu was opened, and the window gets its icon once it has drawn.
TEST_F(AppLaunchTest, TheMenusItemsAreMadeOnFirstOpenAndTheirShortcutsWorkBefore)
{
    if (!hasX11Tools({u"xprop"_qs, u"xdotool"_qs}))
        GTEST_SKIP() << "needs Xvfb, xprop and xdotool";
    ASSERT_NO_FATAL_FAILURE(useOwnDisplay());
    automationPath = home.filePath(u"automation"_qs);
    environment.insert(u"HOVELLA_TEST_AUTOMATION"_qs, automationPath);

    QProcess app;
    start(app, {});
    ASSERT_TRUE(waitUntilRunning(app).contains("running"));
    const QString window = windowOf(app);
    ASSERT_FALSE(window.isEmpty()) << app.readAll().toStdString();
    ASSERT_NO_FATAL_FAILURE(connectAutomation());
    const QStringList fileItems{u"app.menuItem.newHang"_qs,
                                u"app.menuItem.settings"_qs,
                                u"app.menuItem.checkForUpdates"_qs,
                                u"app.menuItem.quit"_qs};
    ASSERT_TRUE(hv::test::runUntil([&] {
        return ask(u"find"_qs, u"app.menu.file.title"_qs).value(u"visible"_qs).toBool();
    }));
    for (const QString &item : fileItems + QStringList{u"app.menuItem.mute"_qs, u"app.menuItem.leave"_qs}) {
        EXPECT_FALSE(ask(u"find"_qs, item).value(u"found"_qs).toBool()) << item.toStdString() << " made at launch";
    }
    EXPECT_TRUE(hv::test::runUntil([&] {
        return runTool(u"xprop"_qs, {u"-id"_qs, window, u"_NET_WM_ICON"_qs}).contains(u"Icon ("_qs);
    })) << "the window has no icon";

    // Ctrl+Q before any menu opened: signed out and outside a hang, the app quits at once.
    ASSERT_FALSE(runTool(u"xdotool"_qs, {u"windowfocus"_qs, u"--sync"_qs, window, u"key"_qs, u"ctrl+q"_qs})
                     .contains(u"fail"_qs));
    ASSERT_TRUE(app.waitForFinished(-1));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);

    // In a new launch the File menu shows its items in order, the same at each opening.
    start(app, {});
    const auto stopApp = qScopeGuard([&] {
        ::kill(pid_t(app.processId()), SIGTERM);
        app.waitForFinished(-1);
    });
    ASSERT_TRUE(waitUntilRunning(app).contains("running"));
    ASSERT_NO_FATAL_FAILURE(connectAutomation());
    ASSERT_TRUE(hv::test::runUntil([&] {
        return ask(u"find"_qs, u"app.menu.file.title"_qs).value(u"visible"_qs).toBool();
    }));
    QJsonArray firstQuitRect;
    for (int opening = 0; opening < 2; ++opening) {
        ASSERT_TRUE(ask(u"click"_qs, u"app.menu.file.title"_qs).value(u"ok"_qs).toBool());
        ASSERT_TRUE(hv::test::runUntil([&] {
            return ask(u"find"_qs, u"app.menuItem.quit"_qs).value(u"visible"_qs).toBool();
        })) << "opening "
            << opening;
        double previousTop = -1;
        for (const QString &item : fileItems) {
            const QJsonObject found = ask(u"find"_qs, item);
            ASSERT_TRUE(found.value(u"visible"_qs).toBool()) << item.toStdString();
            const double top = found.value(u"rect"_qs).toArray().at(1).toDouble();
            EXPECT_GT(top, previousTop) << item.toStdString() << " out of order";
            previousTop = top;
        }
        const QJsonArray quitRect = ask(u"find"_qs, u"app.menuItem.quit"_qs).value(u"rect"_qs).toArray();
        if (opening == 0) {
            firstQuitRect = quitRect;
        }
        EXPECT_EQ(quitRect, firstQuitRect) << "the menu changed between openings";
        // Each command shows its shortcut.
        EXPECT_EQ(ask(u"property"_qs, u"app.menuItem.newHang"_qs, {{u"property"_qs, u"keys"_qs}}).value(u"value"_qs),
                  u"Ctrl+N"_qs);
        EXPECT_EQ(ask(u"property"_qs, u"app.menuItem.quit"_qs, {{u"property"_qs, u"keys"_qs}}).value(u"value"_qs),
                  u"Ctrl+Q"_qs);
        // Clicking the title again closes the menu.
        ASSERT_TRUE(ask(u"click"_qs, u"app.menu.file.title"_qs).value(u"ok"_qs).toBool());
        ASSERT_TRUE(hv::test::runUntil([&] {
            return !ask(u"find"_qs, u"app.menuItem.quit"_qs).value(u"visible"_qs).toBool();
        })) << "opening "
            << opening;
    }

    // Alt+F opens the File menu from the keyboard; Escape closes it and leaves its title at rest.
    const QString window2 = windowOf(app);
    ASSERT_FALSE(runTool(u"xdotool"_qs, {u"windowfocus"_qs, u"--sync"_qs, window2, u"key"_qs, u"alt+f"_qs})
                     .contains(u"fail"_qs));
    ASSERT_TRUE(hv::test::runUntil([&] {
        return ask(u"find"_qs, u"app.menuItem.quit"_qs).value(u"visible"_qs).toBool();
    }));
    ASSERT_FALSE(runTool(u"xdotool"_qs, {u"key"_qs, u"Escape"_qs}).contains(u"fail"_qs));
    ASSERT_TRUE(hv::test::runUntil([&] {
        return !ask(u"find"_qs, u"app.menuItem.quit"_qs).value(u"visible"_qs).toBool();
    }));
    EXPECT_TRUE(hv::test::runUntil([&] {
        return !ask(u"property"_qs, u"app.menu.file.title"_qs, {{u"property"_qs, u"highlighted"_qs}})
                    .value(u"value"_qs)
                    .toBool();
    })) << "the File title stays lit";
}

//! How far the item's most distinct pixel stands from its most common one: the contrast of its text.
int inkContrast(const QImage &picture)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            ++counts[picture.pixel(x, y)];
        }
    }
    if (counts.isEmpty())
        return 0;
    QRgb background = counts.cbegin().key();
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > counts.value(background))
            background = it.key();
    }
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        most = std::max(most, qAbs(qGray(it.key()) - qGray(background)));
    }
    return most;
}

// A menu closed with Escape while the pointer still rests on its title leaves the bar at rest: the next title
// clicked opens its menu (rather than opening on the hover and closing again on the click). A command that cannot
// run now is drawn fainter than one that can.
TEST_F(AppLaunchTest, AMenuClosedWithEscapeLetsTheNextTitleOpenAndDisabledCommandsLookDisabled)
{
    if (!hasX11Tools({u"xdotool"_qs}))
        GTEST_SKIP() << "needs Xvfb and xdotool";
    ASSERT_NO_FATAL_FAILURE(useOwnDisplay());
    automationPath = home.filePath(u"automation"_qs);
    environment.insert(u"HOVELLA_TEST_AUTOMATION"_qs, automationPath);
    QProcess app;
    start(app, {});
    const auto stopApp = qScopeGuard([&] {
        ::kill(pid_t(app.processId()), SIGTERM);
        app.waitForFinished(-1);
    });
    ASSERT_TRUE(waitUntilRunning(app).contains("running"));
    const QString window = windowOf(app);
    ASSERT_FALSE(window.isEmpty()) << app.readAll().toStdString();
    ASSERT_NO_FATAL_FAILURE(connectAutomation());
    ASSERT_TRUE(hv::test::runUntil([&] {
        return shows(u"app.menu.file.title"_qs);
    }));

    ASSERT_NO_FATAL_FAILURE(clickWithPointer(window, u"app.menu.file.title"_qs));
    ASSERT_TRUE(hv::test::runUntil([&] {
        return shows(u"app.menuItem.quit"_qs);
    }));
    // Signed out, a new hang cannot be started; the settings can be opened.
    const auto enabled = [&](const QString &name) {
        return ask(u"property"_qs, name, {{u"property"_qs, u"enabled"_qs}}).value(u"value"_qs).toBool();
    };
    ASSERT_FALSE(enabled(u"app.menuItem.newHang"_qs));
    ASSERT_TRUE(enabled(u"app.menuItem.settings"_qs));
    const auto contrastOf = [&](const QString &name) {
        const QString path = home.filePath(name + u".bmp"_qs);
        EXPECT_TRUE(ask(u"grab"_qs, name, {{u"path"_qs, path}}).value(u"ok"_qs).toBool()) << name.toStdString();
        return inkContrast(QImage(path));
    };
    const int disabledInk = contrastOf(u"app.menuItem.newHang"_qs);
    const int enabledInk = contrastOf(u"app.menuItem.settings"_qs);
    EXPECT_GT(enabledInk, 0);
    EXPECT_LT(disabledInk * 4, enabledInk * 3) << "disabled " << disabledInk << ", enabled " << enabledInk;

    ASSERT_FALSE(runTool(u"xdotool"_qs, {u"key"_qs, u"Escape"_qs}).contains(u"fail"_qs));
    ASSERT_TRUE(hv::test::runUntil([&] {
        return !shows(u"app.menuItem.quit"_qs);
    }));
    // It opens and stays open: the old fault opened it on the hover and closed it again on the click.
    ASSERT_NO_FATAL_FAILURE(clickWithPointer(window, u"app.menu.call.title"_qs));
    EXPECT_TRUE(hv::test::runUntil([&] {
        return shows(u"app.menuItem.leave"_qs);
    })) << "the Call menu did not open on its click after Escape";
    QThread::msleep(500);
    EXPECT_TRUE(shows(u"app.menuItem.leave"_qs)) << "the Call menu closed again after its click";
    // A second click on the open menu's title closes it, as before.
    ASSERT_NO_FATAL_FAILURE(clickWithPointer(window, u"app.menu.call.title"_qs));
    EXPECT_TRUE(hv::test::runUntil([&] {
        return !shows(u"app.menuItem.leave"_qs);
    }));
}

} // namespace

#include "support/moc_FakeSecretService.cpp"
