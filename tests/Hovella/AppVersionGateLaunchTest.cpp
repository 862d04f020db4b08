#include "support/DevServer.h"

#include "AppProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

// The app's main window asks the back end for the release policy of the build's own channel, and keeps what it
// learned in its settings file for launches that cannot reach the back end.
TEST(AppVersionGateLaunchTest, TheWindowAsksForItsChannelsPolicyAndKeepsIt)
{
    if (!hv::test::DevServer::available())
        GTEST_SKIP() << "devserver binary not built (scripts/devserver-build)";
    hv::test::DevServer server;
    ASSERT_TRUE(server.start());
    ASSERT_EQ(server
                  .request("PUT",
                           u"/_test/app-version"_s,
                           R"({"channel":"appStore","minimum_required_marketing_version":"99.0.0",
                               "minimum_required_build":1,"update_url":"https://example.test/get"})")
                  .status,
              200);

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment environment = hv::test::appProcessEnvironment(home.path(), server.baseUrl().toString());
    environment.insert(u"HOVELLA_NO_DESKTOP_ENTRY"_s, u"1"_s);
    QProcess app;
    ASSERT_TRUE(hv::test::startApp(app, environment, {}));

    const auto asked = [&] {
        return server.request("GET", u"/_test/requests?method=GET&path=/v1/app-version"_s)
            .json()
            .object()
            .value("requests"_L1)
            .toArray();
    };
    const QString settings = home.path() + u"/config/hovella/hovella.conf"_s;
    const auto kept = [&] {
        QFile file(settings);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("hovella.app-version-policy.appStore");
    };
    // However long start-up takes on a loaded machine; a launch that never gets there is ended by CTest.
    while ((asked().isEmpty() || !kept()) && app.state() == QProcess::Running) {
        app.waitForReadyRead(100);
    }
    const QJsonArray requests = asked();
    ASSERT_EQ(requests.size(), 1) << app.readAll().toStdString();
    EXPECT_EQ(requests.at(0).toObject().value("query"_L1).toString(), u"channel=appStore"_s);
    EXPECT_EQ(requests.at(0).toObject().value("status"_L1).toInt(), 200);
    EXPECT_TRUE(kept());

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(-1));
    EXPECT_EQ(app.exitCode(), 0);
}

} // namespace
