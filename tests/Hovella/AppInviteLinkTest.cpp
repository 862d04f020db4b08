#include "support/DevServer.h"

#include "AppProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

// A friend link handed over by a later launch, even one made while the running app is stopped for a while,
// reaches the running app's invite model, which asks the back end for its preview while nobody is signed in (the
// sheet then waits for the account; the walkthrough of the root view covers accepting it).
TEST(AppInviteLinkTest, ALaterLaunchsFriendLinkIsPreviewedByTheSignedOutApp)
{
    if (!hv::test::DevServer::available())
        GTEST_SKIP() << "devserver binary not built (scripts/devserver-build)";
    hv::test::DevServer server;
    ASSERT_TRUE(server.start());
    const QJsonObject cy =
        server.request("POST", u"/_test/users"_s, R"({"display_name":"Cy","phone":"+15550100188"})").json().object();
    const QByteArray bearer = cy.value("token"_L1).toString().toUtf8();
    const QString token =
        server.request("POST", u"/v1/friend-invites"_s, {}, bearer).json().object().value("token"_L1).toString();
    ASSERT_FALSE(token.isEmpty());

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment environment = hv::test::appProcessEnvironment(home.path(), server.baseUrl().toString());
    environment.insert(u"HOVELLA_NO_DESKTOP_ENTRY"_s, u"1"_s);
    const auto start = [&](QProcess &process, const QStringList &arguments) {
        return hv::test::startApp(process, environment, arguments);
    };

    // The later launch must find the first one listening: wait until it says it runs, however long start-up
    // takes on a loaded machine (a launch that never gets there is ended by CTest).
    QProcess first;
    ASSERT_TRUE(start(first, {u"--autostart"_s}));
    QByteArray started;
    while (!started.contains("running") && first.state() == QProcess::Running) {
        first.waitForReadyRead(100);
        started += first.readAll();
    }
    ASSERT_TRUE(started.contains("running")) << started.toStdString();

    // The running app stops answering for 6 s (stopped, as a debugger or a long stall would): the later launch
    // waits for it instead of becoming a second instance on the same profile, and hands over once it is back.
    ::kill(pid_t(first.processId()), SIGSTOP);
    QProcess second;
    ASSERT_TRUE(start(second, {u"hovella://invite/f/"_s + token}));
    QElapsedTimer stopped;
    stopped.start();
    QByteArray secondOutput;
    while (stopped.elapsed() < 6000) {
        second.waitForReadyRead(100);
        secondOutput += second.readAll();
    }
    EXPECT_EQ(second.state(), QProcess::Running) << secondOutput.toStdString();
    EXPECT_FALSE(secondOutput.contains("running")) << "a second instance started";
    ::kill(pid_t(first.processId()), SIGCONT);
    ASSERT_TRUE(second.waitForFinished(-1)) << "the later launch did not hand over";
    secondOutput += second.readAll();
    EXPECT_EQ(second.exitCode(), 0) << secondOutput.toStdString();
    EXPECT_FALSE(secondOutput.contains("running")) << "a second instance started";

    const auto previews = [&] {
        return server.request("GET", u"/_test/requests?method=GET&path=/v1/friend-invites/*"_s)
            .json()
            .object()
            .value("requests"_L1)
            .toArray();
    };
    // Both forms of the link open it: the custom scheme (the launch above), and the web link the back end hands out.
    const QString webLink =
        server.request("POST", u"/v1/friend-invites"_s, {}, bearer).json().object().value("url"_L1).toString();
    ASSERT_TRUE(webLink.startsWith(server.baseUrl().toString())) << webLink.toStdString();
    const QStringList links{webLink};
    // The launch that waited out the stall had its link previewed once.
    QByteArray output;
    while (previews().isEmpty() && first.state() == QProcess::Running) {
        first.waitForReadyRead(100);
        output += first.readAll();
    }
    const qsizetype base = previews().size();
    ASSERT_EQ(base, 1) << output.toStdString();
    EXPECT_TRUE(previews().at(0).toObject().value("path"_L1).toString().endsWith(token));
    for (qsizetype i = 0; i < links.size(); ++i) {
        SCOPED_TRACE(links[i].left(30).toStdString());
        QProcess later;
        ASSERT_TRUE(start(later, {links[i]}));
        ASSERT_TRUE(later.waitForFinished(-1)) << "the later launch did not hand over";
        EXPECT_EQ(later.exitCode(), 0);
        while (previews().size() <= base + i && first.state() == QProcess::Running) {
            first.waitForReadyRead(100);
            output += first.readAll();
        }
        const QJsonArray seen = previews();
        ASSERT_EQ(seen.size(), base + i + 1) << output.toStdString();
        EXPECT_EQ(seen.at(base + i).toObject().value("status"_L1).toInt(), 200);
        EXPECT_TRUE(seen.at(base + i).toObject().value("path"_L1).toString().endsWith(links[i].section(u'/', -1)));
    }
    output += first.readAll();
    EXPECT_FALSE(output.contains(token.toUtf8())); // the token is a credential: never logged

    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(-1));
    EXPECT_EQ(first.exitCode(), 0);
}

} // namespace
