#include "support/DevServer.h"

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
    QDir(home.path()).mkpath(u"runtime"_s);
    QFile::setPermissions(home.path() + u"/runtime"_s,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home.path());
    environment.insert(u"XDG_RUNTIME_DIR"_s, home.path() + u"/runtime"_s);
    environment.insert(u"XDG_DATA_HOME"_s, home.path() + u"/data"_s);
    environment.insert(u"XDG_CONFIG_HOME"_s, home.path() + u"/config"_s);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"QT_QUICK_BACKEND"_s, u"software"_s);
    environment.insert(u"HOVELLA_API_URL"_s, server.baseUrl().toString());
    environment.insert(u"HOVELLA_NO_DESKTOP_ENTRY"_s, u"1"_s);
    environment.remove(u"DISPLAY"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(HOVELLA_BINARY), {});
    ASSERT_TRUE(app.waitForStarted(5000));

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
