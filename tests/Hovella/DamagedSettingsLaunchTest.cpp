// The real binary started over a settings file that does not parse: the file is kept aside rather than read as
// empty and written over, and the user hears of it from the desktop's notification server (a fake on a private
// bus).
#include "AppProcess.h"
#include "support/FakeNotificationServer.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

TEST(DamagedSettingsLaunchTest, ADamagedSettingsFileIsKeptAsideAndTheUserIsTold)
{
    if (!test::PrivateDBus::available()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    test::PrivateDBus bus;
    ASSERT_TRUE(bus.start());
    test::FakeNotificationServer notifications(bus.connect(u"notifications"_s));
    ASSERT_TRUE(notifications.serve());

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString folder = home.path() + u"/config/hovella"_s;
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray damaged("[hovella\nhovella.launch-at-login=true\n\xff\xfe[");
    {
        QFile file(folder + u"/hovella.conf"_s);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }

    // Nothing listens at the API address: the app starts signed out without reaching any other address.
    QProcessEnvironment environment = test::appProcessEnvironment(home.path(), u"http://127.0.0.1:9"_s);
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, bus.address());
    QProcess app;
    ASSERT_TRUE(test::startApp(app, environment, {u"--autostart"_s}));
    // The fake server answers on this thread's event loop, so the wait spins it.
    test::waitFor([&] {
        return !notifications.notified.isEmpty() || app.state() != QProcess::Running;
    });
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(-1));
    const QByteArray output = app.readAll();
    ASSERT_EQ(notifications.notified.size(), 1) << output.toStdString();

    const QStringList kept = QDir(folder).entryList({u"hovella.conf.damaged-*"_s}, QDir::Files);
    ASSERT_EQ(kept.size(), 1) << QDir(folder).entryList(QDir::Files).join(u", "_s).toStdString();
    QFile keptFile(folder + u'/' + kept.first());
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptFile.readAll(), damaged);

    const test::FakeNotificationServer::Notified &notice = notifications.notified.first();
    EXPECT_EQ(notice.summary, u"Settings were reset"_s);
    EXPECT_TRUE(notice.body.contains(folder + u'/' + kept.first())) << notice.body.toStdString();
    EXPECT_TRUE(output.contains("does not parse; kept as")) << output.toStdString();
}

} // namespace
} // namespace hv

#include "support/moc_FakeNotificationServer.cpp"
