#include "Features/PartyList/FriendInvite/EmailComposing.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace hv::partylist {
namespace {

// The desktop's e-mail portal as a test's bus serves it: records what it was asked to compose.
class FakeEmailPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Email")

public:
    QList<QVariantMap> composed;

public Q_SLOTS:
    QDBusObjectPath ComposeEmail(const QString &parentWindow, const QVariantMap &options)
    {
        Q_UNUSED(parentWindow);
        composed.append(options);
        return QDBusObjectPath(u"/org/freedesktop/portal/desktop/request/1_1/t"_s);
    }
};

class EmailComposerDBusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::PrivateDBus::available()) {
            GTEST_SKIP() << "dbus-daemon not installed";
        }
        ASSERT_TRUE(bus.start());
    }

    test::PrivateDBus bus;
    QList<QStringList> launched;
    DesktopEmailComposer::Launcher launcher = [this](const QString &program, const QStringList &arguments) {
        launched.append(QStringList{program} + arguments);
        return true;
    };
};

TEST_F(EmailComposerDBusTest, ThePortalGetsTheSubjectAndTheMessageWithTheLinkOnItsOwnLine)
{
    FakeEmailPortal portal;
    QDBusConnection service = bus.connect(u"portal"_s);
    ASSERT_TRUE(service.registerObject(u"/org/freedesktop/portal/desktop"_s, &portal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(u"org.freedesktop.portal.Desktop"_s));

    QDBusConnection client = bus.connect(u"client"_s);
    DesktopEmailComposer composer(client, launcher);
    composer.compose(u"Add me on Hovella"_s, u"Tap this link."_s, u"https://l.example/f/t?a=1&b=2"_s);
    ASSERT_TRUE(test::runUntil([&portal] {
        return !portal.composed.isEmpty();
    }));
    EXPECT_EQ(portal.composed.first().value(u"subject"_s), u"Add me on Hovella"_s);
    EXPECT_EQ(portal.composed.first().value(u"body"_s), u"Tap this link.\n\nhttps://l.example/f/t?a=1&b=2"_s);
    // The portal's answer to the compose comes before its answer to this ping (one connection's messages keep
    // their order): once the ping is answered the composer's reply is in, and the spin hands it over. Only then
    // does "nothing launched" say that a portal that answered is not followed by xdg-email.
    const QDBusMessage pong = client.call(QDBusMessage::createMethodCall(u"org.freedesktop.portal.Desktop"_s,
                                                                         u"/org/freedesktop/portal/desktop"_s,
                                                                         u"org.freedesktop.DBus.Peer"_s,
                                                                         u"Ping"_s));
    ASSERT_EQ(pong.type(), QDBusMessage::ReplyMessage) << pong.errorMessage().toStdString();
    test::spin();
    EXPECT_TRUE(launched.isEmpty());
}

TEST_F(EmailComposerDBusTest, WithoutThePortalXdgEmailIsStartedWithPlainArguments)
{
    DesktopEmailComposer composer(bus.connect(u"client"_s), launcher);
    composer.compose(u"Add me; rm -rf ~"_s, u"Hi $(whoami)"_s, u"https://l.example/f/t"_s);
    ASSERT_TRUE(test::runUntil([this] {
        return !launched.isEmpty();
    }));
    EXPECT_EQ(launched.first(),
              (QStringList{u"xdg-email"_s,
                           u"--utf8"_s,
                           u"--subject"_s,
                           u"Add me; rm -rf ~"_s,
                           u"--body"_s,
                           u"Hi $(whoami)\n\nhttps://l.example/f/t"_s}));
}

} // namespace
} // namespace hv::partylist

#include "EmailComposerDBusTest.moc"
