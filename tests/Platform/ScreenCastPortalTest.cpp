#include "Async/Cancellation.h"
#include "Platform/ScreenCastPortal.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QSignalSpy>
#include <QTimer>

#include <unistd.h>

namespace hv {
namespace {

using namespace Qt::StringLiterals;

struct PortalSize
{
    int width = 0;
    int height = 0;
};
struct PortalStream
{
    uint node = 0;
    QVariantMap properties;
};

} // namespace
} // namespace hv

Q_DECLARE_METATYPE(hv::PortalSize)
Q_DECLARE_METATYPE(hv::PortalStream)

namespace hv {
namespace {

QDBusArgument &operator<<(QDBusArgument &argument, const PortalSize &size)
{
    argument.beginStructure();
    argument << size.width << size.height;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalSize &size)
{
    argument.beginStructure();
    argument >> size.width >> size.height;
    argument.endStructure();
    return argument;
}
QDBusArgument &operator<<(QDBusArgument &argument, const PortalStream &stream)
{
    argument.beginStructure();
    argument << stream.node << stream.properties;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalStream &stream)
{
    argument.beginStructure();
    argument >> stream.node >> stream.properties;
    argument.endStructure();
    return argument;
}

// Answers like the desktop portal's screen cast, with a scripted answer to Start.
class FakeScreenCastPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.ScreenCast")
    Q_PROPERTY(uint AvailableCursorModes READ availableCursorModes)

public:
    explicit FakeScreenCastPortal(QDBusConnection bus)
        : m_bus(std::move(bus))
    { }
    uint availableCursorModes() const { return 1 | 2 | 4; }

    uint startResponse = 0;
    bool answerStart = true;
    QStringList calls;
    QVariantMap selection;
    QString sessionPath;

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap &options, const QDBusMessage &message)
    {
        calls << u"CreateSession"_s;
        sessionPath =
            u"/org/freedesktop/portal/desktop/session/%1/%2"_s.arg(senderPart(message),
                                                                   options.value(u"session_handle_token"_s).toString());
        return respond(message, options, 0, {{u"session_handle"_s, sessionPath}});
    }
    QDBusObjectPath SelectSources(const QDBusObjectPath &, const QVariantMap &options, const QDBusMessage &message)
    {
        calls << u"SelectSources"_s;
        selection = options;
        return respond(message, options, 0, {});
    }
    QDBusObjectPath
    Start(const QDBusObjectPath &, const QString &, const QVariantMap &options, const QDBusMessage &message)
    {
        calls << u"Start"_s;
        const QList<PortalStream> streams{{42, {{u"size"_s, QVariant::fromValue(PortalSize{1512, 982})}}}};
        if (!answerStart) {
            return QDBusObjectPath(requestPath(message, options));
        }
        return respond(message,
                       options,
                       startResponse,
                       startResponse == 0 ? QVariantMap{{u"streams"_s, QVariant::fromValue(streams)}} : QVariantMap{});
    }
    QDBusUnixFileDescriptor OpenPipeWireRemote(const QDBusObjectPath &, const QVariantMap &)
    {
        calls << u"OpenPipeWireRemote"_s;
        int fds[2];
        if (::pipe(fds) != 0) {
            return {};
        }
        QDBusUnixFileDescriptor fd(fds[0]); // keeps a copy of its own
        ::close(fds[0]);
        ::close(fds[1]);
        return fd;
    }

private:
    static QString senderPart(const QDBusMessage &message)
    {
        QString sender = message.service();
        return sender.remove(0, 1).replace(u'.', u'_');
    }
    static QString requestPath(const QDBusMessage &message, const QVariantMap &options)
    {
        return u"/org/freedesktop/portal/desktop/request/%1/%2"_s.arg(senderPart(message),
                                                                      options.value(u"handle_token"_s).toString());
    }
    // The reply names the request; its Response follows as a signal, as the real portal does.
    QDBusObjectPath respond(const QDBusMessage &message, const QVariantMap &options, uint code, QVariantMap results)
    {
        const QString path = requestPath(message, options);
        QTimer::singleShot(10, this, [this, path, code, results] {
            auto signal = QDBusMessage::createSignal(path, u"org.freedesktop.portal.Request"_s, u"Response"_s);
            signal.setArguments({code, results});
            m_bus.send(signal);
        });
        return QDBusObjectPath(path);
    }

    QDBusConnection m_bus;
};

class ScreenCastPortalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::PrivateDBus::available()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        qDBusRegisterMetaType<PortalSize>();
        qDBusRegisterMetaType<PortalStream>();
        qDBusRegisterMetaType<QList<PortalStream>>();
        ASSERT_TRUE(bus.start());
        serverBus = bus.connect(u"portal"_s);
        fake = std::make_unique<FakeScreenCastPortal>(serverBus);
        ASSERT_TRUE(serverBus.registerObject(QString::fromLatin1(ScreenCastPortal::kPath),
                                             fake.get(),
                                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(serverBus.registerService(QString::fromLatin1(ScreenCastPortal::kService)));
        portal = std::make_unique<ScreenCastPortal>(bus.connect(u"client"_s));
    }

    test::PrivateDBus bus;
    QDBusConnection serverBus{u"unset"_s};
    std::unique_ptr<FakeScreenCastPortal> fake;
    std::unique_ptr<ScreenCastPortal> portal;
};

TEST_F(ScreenCastPortalTest, AChoiceGivesItsStreamAndAPipeWireRemote)
{
    const auto session = test::runTask(portal->open());
    EXPECT_EQ(fake->calls, (QStringList{u"CreateSession"_s, u"SelectSources"_s, u"Start"_s, u"OpenPipeWireRemote"_s}));
    EXPECT_EQ(fake->selection.value(u"types"_s).toUInt(), 3u); // a screen or a window
    EXPECT_EQ(fake->selection.value(u"cursor_mode"_s).toUInt(), 2u); // drawn into the picture
    EXPECT_FALSE(fake->selection.value(u"multiple"_s).toBool());
    EXPECT_EQ(session.handle, fake->sessionPath);
    ASSERT_EQ(session.streams.size(), 1u);
    EXPECT_EQ(session.streams[0].node, 42u);
    EXPECT_EQ(session.streams[0].size, QSize(1512, 982));
    ASSERT_GE(session.pipeWireFd, 0);
    ::close(session.pipeWireFd);

    // The desktop ending the session is announced.
    QSignalSpy closed(portal.get(), &ScreenCastPortal::sessionClosed);
    serverBus.send(QDBusMessage::createSignal(session.handle, u"org.freedesktop.portal.Session"_s, u"Closed"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return closed.count() == 1;
    }));
    EXPECT_EQ(closed.at(0).at(0).toString(), session.handle);
}

TEST_F(ScreenCastPortalTest, DismissalAndRefusalAreTheirOwnFailures)
{
    fake->startResponse = 1;
    EXPECT_THROW(test::runTask(portal->open()), ScreenCastPortal::Cancelled);
    fake->startResponse = 2;
    EXPECT_THROW(test::runTask(portal->open()), ScreenCastPortal::Failed);
    EXPECT_FALSE(fake->calls.contains(u"OpenPipeWireRemote"_s));
}

TEST_F(ScreenCastPortalTest, AMissingPortalFailsAndAStoppedRequestIsWithdrawn)
{
    ScreenCastPortal nowhere(bus.connect(u"lonely"_s));
    serverBus.unregisterService(QString::fromLatin1(ScreenCastPortal::kService));
    EXPECT_THROW(test::runTask(nowhere.open()), ScreenCastPortal::Failed);
    ASSERT_TRUE(serverBus.registerService(QString::fromLatin1(ScreenCastPortal::kService)));

    fake->answerStart = false; // the user looks at the picker for ever
    std::stop_source stop;
    QTimer::singleShot(200, [&stop] {
        stop.request_stop();
    });
    EXPECT_THROW(test::runTask(portal->open(stop.get_token())), CancelledError);
}

} // namespace
} // namespace hv

#include "ScreenCastPortalTest.moc"
