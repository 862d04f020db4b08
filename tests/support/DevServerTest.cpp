#include "support/DevServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <chrono>
#include <csignal>
#include <cstdio>

#include <signal.h>

using namespace Qt::StringLiterals;

namespace {

// Whether the process has ended: gone, or a zombie its new parent has not reaped yet.
bool ended(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "Z";
}

} // namespace

// A test that its time limit kills never runs its destructors; the server it started must go with it
// instead of holding a port and memory until someone notices.
TEST(DevServerTest, AServerEndsWithTheTestThatStartedIt)
{
    if (!hv::test::DevServer::available()) {
        GTEST_SKIP() << "devserver not built";
    }
    if (qEnvironmentVariableIsSet("HV_DEVSERVER_TEST_CHILD")) {
        hv::test::DevServer server;
        ASSERT_TRUE(server.start());
        std::printf("devserver-pid %lld\n", static_cast<long long>(server.processId()));
        std::fflush(stdout);
        std::raise(SIGKILL);
    }

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HV_DEVSERVER_TEST_CHILD"_s, u"1"_s);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {u"--gtest_filter=DevServerTest.AServerEndsWithTheTestThatStartedIt"_s});
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    qint64 serverPid = 0;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith("devserver-pid ")) {
            serverPid = line.mid(14).toLongLong();
        }
    }
    ASSERT_GT(serverPid, 0);
    const bool gone = hv::test::runUntil(
        [&] {
            return ended(serverPid);
        },
        std::chrono::seconds(5));
    if (!gone) {
        ::kill(static_cast<pid_t>(serverPid), SIGKILL);
    }
    EXPECT_TRUE(gone) << "the devserver outlived the test process that started it";
}
