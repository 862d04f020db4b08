#include "Platform/DesktopNotifications.h"
#include "Platform/NotificationCenter.h"
#include "support/FakeNotificationServer.h"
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

// A notice is often posted and left to go on its own (the app's notices on the desktop, a ring at quit): the sender
// may go while the server answers its first question, and the notice still goes out, escaped for this server.
TEST_F(FreedesktopNotificationCenterTest, ANoticeGoesOutAfterItsSenderHasGone)
{
    test::FakeNotificationServer server(bus.connect(u"server"_s));
    ASSERT_TRUE(server.serve());
    server.capabilities = {u"actions"_s, u"body"_s, u"body-markup"_s};
    auto notifications = std::make_unique<DesktopNotifications>(bus.connect(u"client"_s));
    DesktopNotifications::Notification notice;
    notice.summary = u"Hovella"_s;
    notice.body = u"<b>Ada</b> & co"_s;
    auto posting = notifications->notify(std::move(notice));
    notifications.reset();
    EXPECT_TRUE(test::runTask(std::move(posting)).has_value());
    ASSERT_EQ(server.notified.size(), 1);
    EXPECT_EQ(server.notified.first().body, u"&lt;b&gt;Ada&lt;/b&gt; &amp; co"_s);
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

// The body is plain text: a server that reads markup there gets it escaped, so a name like "<b>Ada</b>" or an image
// tag shows as typed; one that shows the body as it stands gets it unchanged, or its entities would show.
TEST(DesktopNotificationsBodyTest, TheBodyIsEscapedWhereverTheServerMayReadMarkup)
{
    const QStringList markup{u"actions"_s, u"body"_s, u"body-markup"_s};
    const QStringList plain{u"actions"_s, u"body"_s};
    const struct
    {
        QString text;
        std::optional<QStringList> capabilities;
        QString sent;
    } cases[] = {
        {u"wants you in <b>Friday</b>"_s, markup, u"wants you in &lt;b&gt;Friday&lt;/b&gt;"_s},
        {u"<img src=\"http://127.0.0.1:9/x.png\">"_s,
         markup,
         u"&lt;img src=&quot;http://127.0.0.1:9/x.png&quot;&gt;"_s},
        {u"Fish & Chips's hang"_s, markup, u"Fish &amp; Chips's hang"_s},
        {u"wants you in <b>Friday</b>"_s, plain, u"wants you in <b>Friday</b>"_s},
        {u"Fish & Chips"_s, plain, u"Fish & Chips"_s},
        {u"<i>x</i> & y"_s, std::nullopt, u"&lt;i&gt;x&lt;/i&gt; &amp; y"_s},
        {u"wants you to hop in"_s, markup, u"wants you to hop in"_s},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DesktopNotifications::bodyFor(c.text, c.capabilities), c.sent) << qPrintable(c.text);
    }
}

} // namespace
} // namespace hv

#include "NotificationCenterTest.moc"
