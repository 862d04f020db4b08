// The tray item as a tray host sees it, on a private bus with a watcher of the test's own.
#include "Hovella/Tray/MenuBarTray.h"
#include "Platform/DBusMenu.h"
#include "Platform/DBusMenuAdaptor_p.h"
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

// Checks how tray state becomes icon names and texts, and how a desktop host reads and drives the
// published item and its menu over D-Bus. The first test compares the pure mapping with a table.
// The other two start a private bus with separate host and app connections, so each read or click
// is a real D-Bus call, made through the itemProperty and menuLayout helpers or a hand-built
// message. Both ends live in one thread, so blocking calls must keep the event loop running, and
// results that may come late are awaited with runUntil.
TEST(MenuBarGlyphTest, SymbolAndLabelFollowTheFirstMatchingRow)
{
    struct Case
    {
        MenuBarGlyphState state;
        const char *symbol;
        const char *label;
    };
    // Rows set several flags at once to pin the precedence: ringing wins over a call, and a call
    // over live parties. The last row has ringing, inCall and muted all true and still expects the
    // bell and "incoming call". Live parties change only the symbol, so the third row keeps the
    // "offline" label.
    const Case cases[] = {
        {{}, "video", "Hovella, offline"},
        {{.online = true}, "video", "Hovella, online"},
        {{.hasLiveParties = true}, "video.badge.checkmark", "Hovella, offline"},
        {{.inCall = true, .hasLiveParties = true, .online = true}, "video.fill", "Hovella, in call, microphone on"},
        {{.inCall = true, .muted = true}, "video.fill", "Hovella, in call, muted"},
        {{.ringing = true, .inCall = true, .muted = true},
         "bell.and.waves.left.and.right.fill",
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
    bool isHostRegistered() const { return true; }
    // Keeps every registration in order, duplicates included, so comparing it with a one-element
    // list also proves that the item registered just once.
    QStringList registered;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service) { registered << service; }
};

// Reads one property of the item as a host would. An error reply or an empty one gives an invalid
// QVariant, so a comparison with any non-empty text then fails instead of crashing.
QVariant itemProperty(QDBusConnection bus, const QString &service, const QString &name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(service,
                                                      u"/StatusNotifierItem"_s,
                                                      u"org.freedesktop.DBus.Properties"_s,
                                                      u"Get"_s);
    get << u"org.kde.StatusNotifierItem"_s << name;
    // The item answers from this thread's event loop, so the call must keep it running.
    const QDBusMessage reply = bus.call(get, QDBus::BlockWithGui);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Properties.Get wraps its result in a D-Bus variant, which is taken off here. A structure
    // such as the tooltip may still be inside as an undecoded QDBusArgument, left for the caller
    // to cast.
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

TEST(MenuBarTrayTest, RegistersWithTheWatcherAndShowsTheGlyphState)
{
    if (!test::PrivateDBus::available())
        GTEST_SKIP() << "no dbus-daemon";
    test::PrivateDBus dbus;
    ASSERT_TRUE(dbus.start());
    QDBusConnection host = dbus.connect(u"host"_s);
    // QtDBus can only marshal and demarshal these custom structures once their types are
    // registered, so this comes before the item is published or read.
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmapList>();
    qDBusRegisterMetaType<SniToolTip>();

    // No tray yet: the item is published but nobody can show it.
    StatusNotifierItem item(u"hovella"_s);
    // The tray works on the item it is given here, and the item is declared first so that it is
    // destroyed after the tray.
    MenuBarTray tray(item);
    ASSERT_TRUE(item.publish(dbus.connect(u"app"_s)));
    test::spin(std::chrono::milliseconds(50));
    EXPECT_FALSE(item.isHostAvailable());

    // A tray that starts later still gets the item.
    FakeWatcher watcher;
    // The object is exported before the service name is claimed: the name's appearance is what
    // announces the watcher, and a registration call sent at that moment must find the object
    // there.
    ASSERT_TRUE(host.registerObject(u"/StatusNotifierWatcher"_s, &watcher, QDBusConnection::ExportAllContents));
    ASSERT_TRUE(host.registerService(u"org.kde.StatusNotifierWatcher"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return item.isHostAvailable();
    }));
    EXPECT_EQ(watcher.registered, QStringList{item.serviceName()});

    const QString service = item.serviceName();
    const auto toolTipText = [&] {
        const QVariant value = itemProperty(host, service, u"ToolTip"_s);
        // The tooltip can arrive already converted to SniToolTip or still as a raw QDBusArgument.
        // The exact type is checked because each form needs its own way of unpacking.
        if (value.canConvert<SniToolTip>() && value.metaType() == QMetaType::fromType<SniToolTip>())
            return value.value<SniToolTip>().text;
        return qdbus_cast<SniToolTip>(value.value<QDBusArgument>()).text;
    };
    EXPECT_EQ(itemProperty(host, service, u"Category"_s).toString(), u"Communications"_s);
    // The app's own icon, with the state drawn over it.
    EXPECT_EQ(itemProperty(host, service, u"IconName"_s).toString(), u"dev.hovella.app"_s);
    EXPECT_EQ(itemProperty(host, service, u"OverlayIconName"_s).toString(), QString());
    EXPECT_EQ(itemProperty(host, service, u"Status"_s).toString(), u"Active"_s);
    EXPECT_EQ(toolTipText(), u"Hovella, offline"_s);

    tray.apply({.ringing = true});
    EXPECT_EQ(itemProperty(host, service, u"IconName"_s).toString(), u"dev.hovella.app"_s);
    EXPECT_EQ(itemProperty(host, service, u"OverlayIconName"_s).toString(), u"call-start"_s);
    EXPECT_EQ(itemProperty(host, service, u"Status"_s).toString(), u"NeedsAttention"_s);
    EXPECT_EQ(toolTipText(), u"Hovella, incoming call"_s);

    // Flags not named here are false, so this state also ends the ringing: the status must fall
    // back from NeedsAttention to Active. Muting shows only in the tooltip, while the overlay is
    // the one for a call.
    tray.apply({.inCall = true, .online = true, .muted = true});
    EXPECT_EQ(itemProperty(host, service, u"OverlayIconName"_s).toString(), u"camera-web"_s);
    EXPECT_EQ(itemProperty(host, service, u"Status"_s).toString(), u"Active"_s);
    EXPECT_EQ(toolTipText(), u"Hovella, in call, muted"_s);

    // The spy has to exist before the call goes out, or an activation emitted while the call
    // blocks would be missed.
    QSignalSpy activated(&item, &StatusNotifierItem::activated);
    QDBusMessage activate = QDBusMessage::createMethodCall(service,
                                                           u"/StatusNotifierItem"_s,
                                                           u"org.kde.StatusNotifierItem"_s,
                                                           u"Activate"_s);
    activate << 10 << 20;
    host.call(activate, QDBus::BlockWithGui);
    ASSERT_TRUE(test::runUntil([&] {
        return activated.count() == 1;
    }));
    EXPECT_EQ(activated.first(), (QVariantList{10, 20}));

    // The icon's pixels for hosts without the icon in their theme: ARGB, one byte each, in network order.
    QImage pixels(2, 1, QImage::Format_ARGB32);
    pixels.setPixel(0, 0, qRgba(0x11, 0x22, 0x33, 0xff));
    pixels.setPixel(1, 0, qRgba(0x00, 0x00, 0x00, 0x00));
    item.setIconImages({pixels});
    const QVariant pixmapValue = itemProperty(host, service, u"IconPixmap"_s);
    const auto pixmaps = qdbus_cast<SniPixmapList>(pixmapValue.value<QDBusArgument>());
    ASSERT_EQ(pixmaps.size(), 1);
    EXPECT_EQ(pixmaps.first().width, 2);
    EXPECT_EQ(pixmaps.first().height, 1);
    // Two pixels of four bytes make 8. The first, red 11, green 22, blue 33 with alpha ff, becomes
    // ff 11 22 33 whatever the machine's byte order. The length is given explicitly because the
    // second pixel is all zero bytes, where a plain C string would end.
    EXPECT_EQ(pixmaps.first().data, QByteArray("\xff\x11\x22\x33\x00\x00\x00\x00", 8));

    // The tray goes away: the app must not count on it any more.
    ASSERT_TRUE(host.unregisterService(u"org.kde.StatusNotifierWatcher"_s));
    EXPECT_TRUE(test::runUntil([&] {
        return !item.isHostAvailable();
    }));
}

// Asks for the whole menu: parent 0 is the root, depth -1 means all levels, and an empty name list
// means all properties. On failure it returns an empty layout and leaves revision untouched, so
// callers initialise it themselves.
DBusMenuLayout menuLayout(QDBusConnection bus, const QString &service, uint *revision)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, u"/MenuBar"_s, u"com.canonical.dbusmenu"_s, u"GetLayout"_s);
    call << 0 << -1 << QStringList();
    const QDBusMessage reply = bus.call(call, QDBus::BlockWithGui);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return {};
    *revision = reply.arguments().at(0).toUInt();
    return qdbus_cast<DBusMenuLayout>(reply.arguments().at(1).value<QDBusArgument>());
}

// What a tray host reads of the item's menu and how its clicks come back.
TEST(DBusMenuTest, HostsReadTheFlatMenuAndClicksRunEnabledItemsOnly)
{
    if (!test::PrivateDBus::available())
        GTEST_SKIP() << "no dbus-daemon";
    test::PrivateDBus dbus;
    ASSERT_TRUE(dbus.start());
    QDBusConnection host = dbus.connect(u"host"_s);
    // Menu and item are published on this same connection, because the host looks for the menu's
    // path under the item's service name.
    QDBusConnection app = dbus.connect(u"app"_s);

    QStringList clicked;
    DBusMenu menu;
    int aboutToShow = 0;
    menu.aboutToShow = [&] {
        ++aboutToShow;
    };
    // Each entry gives label, enabled, separator and action. Ids follow the position starting at
    // 1, separator included: Open is 1, Leave Call 2, the separator 3 and Quit 4. The clicks below
    // rely on this.
    menu.setItems({{u"_Open Hovella"_s,
                    true,
                    false,
                    [&] {
                        clicked << u"open"_s;
                    }},
                   {u"_Leave Call"_s,
                    false,
                    false,
                    [&] {
                        clicked << u"leave"_s;
                    }},
                   {{}, true, true, {}},
                   {u"_Quit Hovella"_s, true, false, [&] {
                        clicked << u"quit"_s;
                    }}});
    ASSERT_TRUE(menu.publish(app));
    StatusNotifierItem item(u"hovella"_s);
    item.setMenuPath(QString::fromLatin1(DBusMenu::kPath));
    ASSERT_TRUE(item.publish(app));
    const QString service = item.serviceName();
    EXPECT_EQ(itemProperty(host, service, u"Menu"_s).value<QDBusObjectPath>().path(), u"/MenuBar"_s);

    uint revision = 0;
    const DBusMenuLayout layout = menuLayout(host, service, &revision);
    EXPECT_EQ(revision, menu.revision());
    ASSERT_EQ(layout.children.size(), 4);
    EXPECT_EQ(layout.children[0].properties.value(u"label"_s).toString(), u"_Open Hovella"_s);
    EXPECT_FALSE(layout.children[1].properties.value(u"enabled"_s).toBool());
    EXPECT_EQ(layout.children[2].properties.value(u"type"_s).toString(), u"separator"_s);

    // The argument types must match the menu protocol's Event signature: int id, string event,
    // variant data and unsigned timestamp, hence 0u. The reply is ignored, so an unknown id may be
    // answered with an error without failing the test here.
    const auto click = [&](int id) {
        QDBusMessage event =
            QDBusMessage::createMethodCall(service, u"/MenuBar"_s, u"com.canonical.dbusmenu"_s, u"Event"_s);
        event << id << u"clicked"_s << QVariant::fromValue(QDBusVariant(0)) << 0u;
        host.call(event, QDBus::BlockWithGui);
    };
    click(2); // disabled
    click(4);
    click(99); // no such item
    ASSERT_TRUE(test::runUntil([&] {
        return !clicked.isEmpty();
    }));
    // The wait above ends at the first recorded click. This extra time lets a wrongly accepted
    // click on 2 or 99 show up before the list is compared.
    test::spin(std::chrono::milliseconds(20));
    EXPECT_EQ(clicked, QStringList{u"quit"_s});

    // Hosts on the common menu library send their clicks in groups, and learn which ids were unknown.
    QDBusMessage events =
        QDBusMessage::createMethodCall(service, u"/MenuBar"_s, u"com.canonical.dbusmenu"_s, u"EventGroup"_s);
    events << QVariant::fromValue(
        QList<DBusMenuEvent>{{1, u"clicked"_s, QDBusVariant(0), 0}, {99, u"clicked"_s, QDBusVariant(0), 0}});
    const QDBusMessage eventsReply = host.call(events, QDBus::BlockWithGui);
    ASSERT_EQ(eventsReply.type(), QDBusMessage::ReplyMessage) << eventsReply.errorMessage().toStdString();
    EXPECT_EQ(qdbus_cast<QList<int>>(eventsReply.arguments().at(0)), QList<int>{99});
    ASSERT_TRUE(test::runUntil([&] {
        return clicked.size() == 2;
    }));
    EXPECT_EQ(clicked.last(), u"open"_s);

    // Hosts read items' properties in groups; ids they do not know are left out.
    QDBusMessage group =
        QDBusMessage::createMethodCall(service, u"/MenuBar"_s, u"com.canonical.dbusmenu"_s, u"GetGroupProperties"_s);
    group << QVariant::fromValue(QList<int>{1, 4, 99}) << QStringList{u"label"_s};
    const QDBusMessage groupReply = host.call(group, QDBus::BlockWithGui);
    ASSERT_EQ(groupReply.type(), QDBusMessage::ReplyMessage) << groupReply.errorMessage().toStdString();
    const auto properties = qdbus_cast<QList<DBusMenuItemProperties>>(groupReply.arguments().at(0));
    // Three ids were asked for and two come back, so the answer is matched by its id field: id 4
    // sits at index 1. Only the label was requested, so the map must hold nothing else.
    ASSERT_EQ(properties.size(), 2);
    EXPECT_EQ(properties[1].id, 4);
    EXPECT_EQ(properties[1].properties, (QVariantMap{{u"label"_s, u"_Quit Hovella"_s}}));

    QDBusMessage show =
        QDBusMessage::createMethodCall(service, u"/MenuBar"_s, u"com.canonical.dbusmenu"_s, u"AboutToShow"_s);
    show << 0;
    host.call(show, QDBus::BlockWithGui);
    // Checked without waiting, so the callback has to run before AboutToShow is answered; that
    // gives the app its chance to refresh the menu before the host draws it.
    EXPECT_EQ(aboutToShow, 1);

    // A changed menu gets a new revision; the same items again do not.
    const uint before = menu.revision();
    menu.setItems(menu.items());
    EXPECT_EQ(menu.revision(), before);
    auto items = menu.items();
    // Index 1 is the entry with id 2, Leave Call, which started disabled. Changing one flag must
    // raise the revision by exactly one, and the host's next layout must carry both the new number
    // and the new flag.
    items[1].enabled = true;
    menu.setItems(items);
    EXPECT_EQ(menu.revision(), before + 1);
    const DBusMenuLayout updated = menuLayout(host, service, &revision);
    EXPECT_EQ(revision, before + 1);
    EXPECT_TRUE(updated.children.value(1).properties.value(u"enabled"_s).toBool());
}

} // namespace
} // namespace hv

#include "MenuBarTrayTest.moc"
