// The tray menu driven by the D-Bus menu library that tray hosts such as the Xfce panel are built on: the calls,
// their batching and their signatures are the library's own, not a reading of the protocol by this project.
#include "Platform/DBusMenu.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QStringList>

#include <memory>

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

struct GObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};

// What the host's library reported back for the events it sent, and when the menu was refreshed on opening.
struct HostLog
{
    QStringList eventErrors;
    int eventsAnswered = 0;
    int aboutToShowAnswered = 0;
};

void onEventResult(DbusmenuClient *, DbusmenuMenuitem *, gchar *name, GVariant *, guint, GError *error, gpointer data)
{
    auto *log = static_cast<HostLog *>(data);
    ++log->eventsAnswered;
    if (error)
        log->eventErrors << QString::fromUtf8(name) + u": "_s + QString::fromUtf8(error->message);
}

void onAboutToShow(DbusmenuMenuitem *, gpointer data)
{
    ++static_cast<HostLog *>(data)->aboutToShowAnswered;
}

QStringList labelsOf(DbusmenuMenuitem *root)
{
    QStringList labels;
    for (GList *child = dbusmenu_menuitem_get_children(root); child; child = child->next) {
        auto *item = DBUSMENU_MENUITEM(child->data);
        const gchar *type = dbusmenu_menuitem_property_get(item, DBUSMENU_MENUITEM_PROP_TYPE);
        const gchar *label = dbusmenu_menuitem_property_get(item, DBUSMENU_MENUITEM_PROP_LABEL);
        labels << (type ? u"-"_s : QString::fromUtf8(label));
    }
    return labels;
}

DbusmenuMenuitem *childAt(DbusmenuMenuitem *root, guint index)
{
    return DBUSMENU_MENUITEM(g_list_nth_data(dbusmenu_menuitem_get_children(root), index));
}

TEST(DBusMenuClientLibraryTest, OpeningAndClickingThroughTheHostLibraryRunsTheItems)
{
    if (!test::PrivateDBus::available())
        GTEST_SKIP() << "no dbus-daemon";
    test::PrivateDBus dbus;
    ASSERT_TRUE(dbus.start());
    // The library talks to the session bus; in this process that is the private one.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", qUtf8Printable(dbus.address()), TRUE);
    QDBusConnection app = dbus.connect(u"app"_s);

    QStringList ran;
    int refreshed = 0;
    DBusMenu menu;
    const auto items = [&](bool inCall) {
        return QList<DBusMenu::Item>{{u"_Open Hovella"_s,
                                      true,
                                      false,
                                      [&] {
                                          ran << u"open"_s;
                                      }},
                                     {u"_Leave Call"_s,
                                      inCall,
                                      false,
                                      [&] {
                                          ran << u"leave"_s;
                                      }},
                                     {{}, true, true, {}},
                                     {u"_Quit Hovella"_s, true, false, [&] {
                                          ran << u"quit"_s;
                                      }}};
    };
    menu.setItems(items(false));
    // The app refreshes the menu as it opens: a hang started meanwhile enables Leave Call.
    menu.aboutToShow = [&] {
        ++refreshed;
        menu.setItems(items(true));
    };
    ASSERT_TRUE(menu.publish(app));

    std::unique_ptr<DbusmenuClient, GObjectUnref> client(
        dbusmenu_client_new(qUtf8Printable(app.baseService()), DBusMenu::kPath));
    HostLog log;
    g_signal_connect(client.get(), DBUSMENU_CLIENT_SIGNAL_EVENT_RESULT, G_CALLBACK(onEventResult), &log);
    const auto root = [&] {
        return dbusmenu_client_get_root(client.get());
    };
    ASSERT_TRUE(test::runUntil([&] {
        return root() && labelsOf(root()).size() == 4;
    }));
    EXPECT_EQ(labelsOf(root()), (QStringList{u"_Open Hovella"_s, u"_Leave Call"_s, u"-"_s, u"_Quit Hovella"_s}));
    EXPECT_FALSE(dbusmenu_menuitem_property_get_bool(childAt(root(), 1), DBUSMENU_MENUITEM_PROP_ENABLED));

    // Opening: the host asks whether the menu must be read again, says it opened, and reads the new layout.
    dbusmenu_menuitem_send_about_to_show(root(), onAboutToShow, &log);
    dbusmenu_menuitem_handle_event(root(), DBUSMENU_MENUITEM_EVENT_OPENED, nullptr, 0);
    ASSERT_TRUE(test::runUntil([&] {
        return log.aboutToShowAnswered == 1;
    }));
    EXPECT_EQ(refreshed, 1);
    ASSERT_TRUE(test::runUntil([&] {
        DbusmenuMenuitem *leave = root() ? childAt(root(), 1) : nullptr;
        return leave && dbusmenu_menuitem_property_get_bool(leave, DBUSMENU_MENUITEM_PROP_ENABLED);
    }));

    // Clicks go out batched as event groups; each runs its item once, in order.
    dbusmenu_menuitem_handle_event(childAt(root(), 1), DBUSMENU_MENUITEM_EVENT_ACTIVATED, g_variant_new_int32(0), 0);
    dbusmenu_menuitem_handle_event(childAt(root(), 3), DBUSMENU_MENUITEM_EVENT_ACTIVATED, g_variant_new_int32(0), 0);
    dbusmenu_menuitem_handle_event(root(), DBUSMENU_MENUITEM_EVENT_CLOSED, nullptr, 0);
    ASSERT_TRUE(test::runUntil([&] {
        return ran.size() == 2 && log.eventsAnswered >= 4;
    }));
    test::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(ran, (QStringList{u"leave"_s, u"quit"_s}));
    EXPECT_EQ(log.eventErrors, QStringList());
}

} // namespace
} // namespace hv
