// The tray item's click, as a tray host sends it over D-Bus, opens the panel window with its objectNames.
#include "Hovella/Tray/MenuBarHost.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

TEST(MenuBarHostPanelTest, ActivateOverDBusShowsThePanelAndASecondActivateClosesIt)
{
    // The item is published on a private bus, so a machine without a dbus-daemon skips the test
    // rather than failing it.
    if (!test::PrivateDBus::available())
        GTEST_SKIP() << "no dbus-daemon";
    test::PrivateDBus dbus;
    ASSERT_TRUE(dbus.start());
    QDBusConnection host = dbus.connect(u"host"_s);

    QQmlEngine engine;
    engine.addImportPath(u"qrc:/"_s);
    QQmlComponent component(&engine, QUrl(u"qrc:/Hv/AppViews/MenuBarPanelWindow.qml"_s));
    ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
    std::unique_ptr<QObject> window;
    MenuBarHost::Hooks hooks;
    // `window` keeps ownership and the tray gets a bare pointer, null when the QML root is not a
    // QWindow.
    hooks.makePanelWindow = [&](MenuBarPanel *panel) -> QWindow * {
        window.reset(component.createWithInitialProperties({{u"panel"_s, QVariant::fromValue(panel)}}));
        return qobject_cast<QWindow *>(window.get());
    };
    MenuBarHost tray(nullptr, hooks);
    ASSERT_TRUE(tray.publish(dbus.connect(u"app"_s)));

    const auto activate = [&] {
        QDBusMessage call = QDBusMessage::createMethodCall(tray.item().serviceName(),
                                                           u"/StatusNotifierItem"_s,
                                                           u"org.kde.StatusNotifierItem"_s,
                                                           u"Activate"_s);
        // The arguments are the click's screen x and y. A y of 10 puts the tray at the top, so the
        // window has to open below it, at y 16.
        call << 200 << 10;
        // The tray answering this call lives in the same process. BlockWithGui keeps its events
        // running during the wait; a plain Block would leave the tray unable to reply.
        host.call(call, QDBus::BlockWithGui);
    };
    activate();
    ASSERT_TRUE(test::runUntil([&] {
        return tray.panelWindow() && tray.panelWindow()->isVisible();
    }));
    auto *quick = qobject_cast<QQuickWindow *>(tray.panelWindow());
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->objectName(), u"menubar.panel"_s);
    for (const auto &name : {u"menubar.open"_s, u"menubar.settings"_s, u"menubar.quit"_s})
        EXPECT_TRUE(quick->findChild<QQuickItem *>(name)) << name.toStdString();
    // Under a tray at the top of the screen, centred on the click.
    EXPECT_EQ(tray.panelWindow()->y(), 16);

    // The window has to be hidden, not dropped: the wait below dereferences panelWindow() without
    // a null check.
    activate();
    EXPECT_TRUE(test::runUntil([&] {
        return !tray.panelWindow()->isVisible();
    }));
}

} // namespace
} // namespace hv
