#include "Platform/DesktopNotifications.h"
#include "Platform/NotificationCenter.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

// Answers like a desktop notification server, as far as the permission check needs.
class FakeNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public Q_SLOTS:
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        ++calls;
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake-notifications");
    }

public:
    int calls = 0;
};

class FreedesktopNotificationCenterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::PrivateDBus::available()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        ASSERT_TRUE(bus.start());
    }

    test::PrivateDBus bus;
};

TEST_F(FreedesktopNotificationCenterTest, WithoutServerPermissionIsDenied)
{
    FreedesktopNotificationCenter center(bus.connect(QStringLiteral("client")));
    const auto answer = test::runTask(center.requestAuthorization());
    EXPECT_FALSE(answer.granted);
    EXPECT_TRUE(answer.error);
    EXPECT_EQ(test::runTask(center.authorizationStatus()), NotificationAuthorizationStatus::Denied);
}

TEST_F(FreedesktopNotificationCenterTest, AnsweringServerGrantsPermission)
{
    QDBusConnection serverBus = bus.connect(QStringLiteral("server"));
    FakeNotificationServer server;
    ASSERT_TRUE(serverBus.registerObject(QString::fromLatin1(FreedesktopNotificationCenter::kPath),
                                         &server,
                                         QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serverBus.registerService(QString::fromLatin1(FreedesktopNotificationCenter::kService)));

    FreedesktopNotificationCenter center(bus.connect(QStringLiteral("client")));
    const auto answer = test::runTask(center.requestAuthorization());
    EXPECT_TRUE(answer.granted);
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(test::runTask(center.authorizationStatus()), NotificationAuthorizationStatus::Authorized);
    EXPECT_EQ(server.calls, 2);
}

TEST(FreedesktopNotificationCenterNoBusTest, DisconnectedBusIsDenied)
{
    FreedesktopNotificationCenter center(QDBusConnection(QStringLiteral("never-connected")));
    EXPECT_EQ(test::runTask(center.authorizationStatus()), NotificationAuthorizationStatus::Denied);
}

// Servers that look icon names up only in folders of their own still show a file: the icon goes as its PNG.
TEST(DesktopNotificationsIconTest, TheAppIconIsItsThemePngAsAFileWhereOneIsInstalled)
{
    QTemporaryDir root;
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(u"home"_s)));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(root.filePath(u"system"_s)));
    const auto install = [&](const QString &dataDir, const QString &size) {
        const QString dir = root.filePath(dataDir + u"/icons/hicolor/"_s + size + u"/apps"_s);
        QDir().mkpath(dir);
        QFile png(dir + u"/dev.hovella.app.png"_s);
        EXPECT_TRUE(png.open(QIODevice::WriteOnly));
        return QUrl::fromLocalFile(png.fileName()).toString();
    };
    EXPECT_EQ(DesktopNotifications::appIcon(u"dev.hovella.app"_s), u"dev.hovella.app"_s);
    const QString packaged = install(u"system"_s, u"48x48"_s);
    EXPECT_EQ(DesktopNotifications::appIcon(u"dev.hovella.app"_s), packaged);
    const QString users = install(u"home"_s, u"64x64"_s);
    EXPECT_EQ(DesktopNotifications::appIcon(u"dev.hovella.app"_s), users);
}

} // namespace
} // namespace hv

#include "NotificationCenterTest.moc"
