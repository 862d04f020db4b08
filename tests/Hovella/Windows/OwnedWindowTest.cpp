#include "Hovella/Windows/OwnedWindow.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

// Destroyed by QML on a later turn out of sight (a closed pane, a closed sheet's list): no control's visibility
// changes once its destruction has begun, when a listening screen reader's bridge would be told and ask the
// half-destroyed control about itself. A control on screen goes as it is: nothing of it is hidden first.
TEST(HiddenBeforeDeleted, NoControlChangesVisibilityHalfDestroyed)
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import QtQuick.Controls.Basic
        Item {
            Item { visible: false; Button { objectName: "outOfSight"; text: "Send" } }
            Item {
                visible: false
                ListView {
                    objectName: "closedList"
                    width: 100; height: 100
                    model: 2
                    delegate: Button { objectName: "row"; text: "Row " + index }
                }
            }
            Button { objectName: "onScreen"; text: "Close" }
        })",
                      QUrl(u"qrc:/OwnedWindowTest.qml"_s));
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    HiddenBeforeDeleted guard;
    QCoreApplication::instance()->installEventFilter(&guard);

    for (const char *name : {"outOfSight", "closedList", "onScreen"}) {
        SCOPED_TRACE(name);
        QPointer<QQuickItem> going = root->findChild<QQuickItem *>(QString::fromLatin1(name));
        ASSERT_TRUE(going);
        // Each change as whole (the control's own type still there) or not.
        QStringList changes;
        QList<QPointer<QQuickItem>> controls{going};
        for (QQuickItem *row : root->findChildren<QQuickItem *>(u"row"_s)) {
            controls.append(row);
        }
        for (const QPointer<QQuickItem> &control : std::as_const(controls)) {
            QObject::connect(control, &QQuickItem::visibleChanged, [&changes, control] {
                changes.append(control->inherits("QQuickControl") || control->inherits("QQuickListView")
                                   ? u"whole"_s
                                   : u"half destroyed"_s);
            });
        }
        going->deleteLater();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(going.isNull());
        EXPECT_FALSE(changes.contains(u"half destroyed"_s)) << changes.join(u", "_s).toStdString();
        if (std::strcmp(name, "onScreen") == 0) {
            EXPECT_EQ(changes, QStringList());
        }
    }
}

} // namespace
} // namespace hv
