#include "AppProcess.h"
#include "support/FakeSecretService.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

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

    QTemporaryDir home;
    QProcessEnvironment environment;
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
    environment.insert(u"HOVELLA_QUIT_AFTER_LAUNCH"_qs, u"1"_qs);
    const QString trace = home.filePath(u"loader"_qs);
    environment.insert(u"LD_DEBUG"_qs, u"files"_qs);
    environment.insert(u"LD_DEBUG_OUTPUT"_qs, trace);
    QProcess app;
    start(app, {});
    const qint64 pid = app.processId();
    ASSERT_TRUE(app.waitForFinished(-1)) << "the main window never drew";
    ASSERT_EQ(app.exitCode(), 0) << app.readAll().toStdString();
    // The loader writes to <trace>.<pid>; helpers the app starts write files of their own.
    QFile file(trace + u'.' + QString::number(pid));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QByteArray opened = file.readAll();
    ASSERT_TRUE(opened.contains("file=libQt6Quick.so.6")) << "the loader's list does not read as expected";
    for (const char *library : {"libheif.so", "libx265.so", "libde265.so", "libaom.so", "libdav1d.so"}) {
        EXPECT_FALSE(opened.contains(QByteArray(QByteArray("file=") + library))) << library << " was loaded";
    }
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
        QFile day(home.path() + u"/data/Hovella/metrics/metrics-day.json"_qs);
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

    // How fast the handover is belongs to a benchmark; here it must happen, and the later launch must end.
    QProcess second;
    start(second, {u"hovella://invite/f/abc123"_qs});
    ASSERT_TRUE(second.waitForFinished(-1)) << "the later launch did not hand over";
    EXPECT_EQ(second.exitCode(), 0);

    // The first instance brought its main window up for the link and took it (logging its kind, never its
    // token).
    const QByteArray output = waitForOutput(first, "received a link");
    EXPECT_TRUE(output.contains("received a link")) << output.toStdString();
    EXPECT_FALSE(output.contains("abc123"));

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
    const QString xvfb = QStandardPaths::findExecutable(u"Xvfb"_qs);
    const QString xprop = QStandardPaths::findExecutable(u"xprop"_qs);
    const QString xdotool = QStandardPaths::findExecutable(u"xdotool"_qs);
    if (xvfb.isEmpty() || xprop.isEmpty() || xdotool.isEmpty())
        GTEST_SKIP() << "needs Xvfb, xprop and xdotool";
    QProcess display;
    display.start(xvfb,
                  {u"-displayfd"_qs, u"1"_qs, u"-screen"_qs, u"0"_qs, u"800x600x24"_qs, u"-nolisten"_qs, u"tcp"_qs});
    ASSERT_TRUE(display.waitForStarted(5000));
    while (!display.canReadLine() && display.waitForReadyRead(-1)) { }
    const QString number = QString::fromLatin1(display.readLine().trimmed());
    ASSERT_FALSE(number.isEmpty());
    const auto stopDisplay = qScopeGuard([&] {
        display.terminate();
        display.waitForFinished(5000);
    });

    environment.insert(u"DISPLAY"_qs, u":"_qs + number);
    environment.insert(u"QT_QPA_PLATFORM"_qs, u"xcb"_qs);
    QProcess app;
    start(app, {});
    const auto stopApp = qScopeGuard([&] {
        ::kill(pid_t(app.processId()), SIGTERM);
        app.waitForFinished(-1);
    });
    const auto run = [&](const QString &program, const QStringList &arguments) {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(program, arguments);
        tool.waitForFinished(-1);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    };
    const QString window =
        run(xdotool, {u"search"_qs, u"--sync"_qs, u"--onlyvisible"_qs, u"--pid"_qs, QString::number(app.processId())})
            .section(u'\n', 0, 0);
    ASSERT_FALSE(window.isEmpty()) << app.readAll().toStdString();
    // WM_CLASS(STRING) = "instance", "class"
    const QString wmClass = run(xprop, {u"-id"_qs, window, u"WM_CLASS"_qs}).section(u'"', 3, 3);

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

} // namespace

#include "support/moc_FakeSecretService.cpp"
