// The tray item as a tray host sees it, on a private bus with a watcher of the test's own.
#include "Hovella/MenuBarTray.h"
#include "Platform/StatusNotifierItemAdaptor_p.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

// Rows run from weakest state to strongest, so each later one shows what wins. Ringing beats a
// call, and a call beats live parties: the last row is ringing, in call and muted at once, yet
// gives the bell and "incoming call". A call's label names the microphone and drops online or
// offline. Live parties change the symbol alone, so row three still reads "offline".
TEST(MenuBarGlyphTest, SymbolAndLabelFollowTheFirstMatchingRow)
{
    struct Case
    {
        MenuBarGlyphState state;
        const char *symbol;
        const char *label;
    };
    const Case cases[] = {
        {{}, "video", "Hovella, offline"},
        {{.online = true}, "video", "Hovella, online"},
        {{.hasLiveParties = true}, "video.badge.checkmark", "Hovella, offline"},
        {{.inCall = true, .hasLiveParties = true, .online = true}, "video.fill", "Hovella, in call, microphone on"},
        {{.inCall = true, .muted = true}, "video.fill", "Hovella, in call, muted"},
        {{.ringing = true, .inCall = true, .muted = true}, "bell.and.waves.left.and.right.fill",
         "Hovella, incoming call"},
    };
    for (const Case &c : cases) {
        const MenuBarGlyphState &s = c.state;
        EXPECT_EQ(MenuBarGlyph::symbolName(s.ringing, s.inCall, s.hasLiveParties), QString::fromLatin1(c.symbol));
        EXPECT_EQ(MenuBarGlyph::accessibilityLabel(s.ringing, s.inCall, s.muted, s.online),
                  QString::fromLatin1(c.label));
    }
}

// Takes registrations the way a desktop's StatusNotifierWatcher does, with a host present.
class FakeWatcher : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)

public:
    // Fixed at true and exported as a property, so the one way this test has no tray is to have no
    // watcher on the bus.
    bool isHostRegistered() const { return true; }
    QStringList registered;

public Q_SLOTS:
    // Keeps every registration, duplicates included, so the test can tell one from several.
    void RegisterStatusNotifierItem(const QString &service) { registered << service; }
};

// Reads a property over the bus as a tray host would. An error or an empty reply gives an invalid
// QVariant, whose toString() is empty, so the caller's comparison fails instead of crashing.
QVariant itemProperty(QDBusConnection bus, const QString &service, const QString &name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, u"/StatusNotifierItem"_s,
                                                      u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << u"org.kde.StatusNotifierItem"_s << name;
    // The item answers from this thread's event loop, so the call must keep it running.
    const QDBusMessage reply = bus.call(get, QDBus::BlockWithGui);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Get wraps its result in a D-Bus variant, which has to be unwrapped to reach the value.
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

TEST(MenuBarTrayTest, RegistersWithTheWatcherAndShowsTheGlyphState)
{
    if (!test::PrivateDBus::available())
        GTEST_SKIP() << "no dbus-daemon";
    test::PrivateDBus dbus;
    ASSERT_TRUE(dbus.start());
    QDBusConnection host = dbus.connect(u"host"_s);
    // QtDBus can't marshal these structs until they are registered, so this comes before the item
    // is published or its tooltip read.
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmapList>();
    qDBusRegisterMetaType<SniToolTip>();

    // No tray yet: the item is published but nobody can show it.
    StatusNotifierItem item(u"hovella"_s);
    MenuBarTray tray(item);
    ASSERT_TRUE(item.publish(dbus.connect(u"app"_s)));
    // Gives the bus time to answer, so that the false below is more than a value nobody has
    // updated yet.
    test::spin(std::chrono::milliseconds(50));
    EXPECT_FALSE(item.isHostAvailable());

    // A tray that starts later still gets the item.
    FakeWatcher watcher;
    // The object is exported before the name is claimed, so a registration sent as soon as the
    // name appears finds something to receive it.
    ASSERT_TRUE(host.registerObject(u"/StatusNotifierWatcher"_s, &watcher, QDBusConnection::ExportAllContents));
    ASSERT_TRUE(host.registerService(u"org.kde.StatusNotifierWatcher"_s));
    ASSERT_TRUE(test::runUntil([&] { return item.isHostAvailable(); }));
    EXPECT_EQ(watcher.registered, QStringList{item.serviceName()});

    const QString service = item.serviceName();
    // The struct may arrive already converted or still as a raw QDBusArgument, so both are
    // handled. The exact type is compared too, because canConvert also accepts types that merely
    // convert.
    const auto toolTipText = [&] {
        const QVariant value = itemProperty(host, service, u"ToolTip"_s);
        if (value.canConvert<SniToolTip>() && value.metaType() == QMetaType::fromType<SniToolTip>())
            return value.value<SniToolTip>().text;
        return qdbus_cast<SniToolTip>(value.value<QDBusArgument>()).text;
    };
    // Nothing has been applied yet, so these are the values of a default state, matching the first
    // row of the glyph table.
    EXPECT_EQ(itemProperty(host, service, u"Category"_s).toString(), u"Communications"_s);
    EXPECT_EQ(itemProperty(host, service, u"IconName"_s).toString(), u"camera-video"_s);
    EXPECT_EQ(itemProperty(host, service, u"Status"_s).toString(), u"Active"_s);
    EXPECT_EQ(toolTipText(), u"Hovella, offline"_s);

    tray.apply({.ringing = true});
    EXPECT_EQ(itemProperty(host, service, u"IconName"_s).toString(), u"call-start"_s);
    EXPECT_EQ(itemProperty(host, service, u"Status"_s).toString(), u"NeedsAttention"_s);
    EXPECT_EQ(toolTipText(), u"Hovella, incoming call"_s);

    // Each apply carries a whole state: ringing is left out here, so it is false again and the
    // status falls back to Active.
    tray.apply({.inCall = true, .online = true, .muted = true});
    EXPECT_EQ(itemProperty(host, service, u"IconName"_s).toString(), u"camera-web"_s);
    EXPECT_EQ(itemProperty(host, service, u"Status"_s).toString(), u"Active"_s);
    EXPECT_EQ(toolTipText(), u"Hovella, in call, muted"_s);

    QSignalSpy activated(&item, &StatusNotifierItem::activated);
    QDBusMessage activate = QDBusMessage::createMethodCall(service, u"/StatusNotifierItem"_s,
                                                           u"org.kde.StatusNotifierItem"_s, u"Activate"_s);
    // Two ints, the click's x and y, which must come out of the signal in the same order.
    activate << 10 << 20;
    host.call(activate, QDBus::BlockWithGui);
    ASSERT_TRUE(test::runUntil([&] { return activated.count() == 1; }));
    EXPECT_EQ(activated.first(), (QVariantList{10, 20}));

    // The tray goes away: the app must not count on it any more.
    ASSERT_TRUE(host.unregisterService(u"org.kde.StatusNotifierWatcher"_s));
    EXPECT_TRUE(test::runUntil([&] { return !item.isHostAvailable(); }));
}

} // namespace
} // namespace hv

#include "MenuBarTrayTest.moc"
