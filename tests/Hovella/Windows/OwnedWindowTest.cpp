#include "Hovella/Windows/OwnedWindow.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>

#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

//! The window shown, hidden and shown again on the display of the test's own (below).
void showHideAndShowAgain()
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        Window {
            property int pane: 0
            width: 120; height: 80
            Rectangle { objectName: "fill"; anchors.fill: parent; color: "#ff0000" }
        })",
                      QUrl(u"qrc:/ReleaseGraphicsTest.qml"_s));
    OwnedWindow window(component.create());
    auto *quick = qobject_cast<QQuickWindow *>(window.get());
    ASSERT_TRUE(quick) << component.errorString().toStdString();
    releaseGraphicsWhileHidden(quick);
    QSignalSpy swapped(quick, &QQuickWindow::frameSwapped);
    QSignalSpy invalidated(quick, &QQuickWindow::sceneGraphInvalidated);
    QSignalSpy initialized(quick, &QQuickWindow::sceneGraphInitialized);
    quick->show();
    ASSERT_TRUE(swapped.wait(20000));
    ASSERT_EQ(quick->rendererInterface()->graphicsApi(), QSGRendererInterface::OpenGL);
    QQuickItem *fill = quick->findChild<QQuickItem *>(u"fill"_s);
    ASSERT_TRUE(fill);
    quick->setProperty("pane", 2);

    quick->hide();
    ASSERT_TRUE(invalidated.count() > 0 || invalidated.wait(20000));

    initialized.clear();
    swapped.clear();
    quick->show();
    ASSERT_TRUE(initialized.count() > 0 || initialized.wait(20000));
    ASSERT_TRUE(swapped.count() > 0 || swapped.wait(20000));
    EXPECT_EQ(quick->property("pane").toInt(), 2);
    EXPECT_EQ(quick->findChild<QQuickItem *>(u"fill"_s), fill);
    const QImage drawn = quick->grabWindow();
    ASSERT_FALSE(drawn.isNull());
    EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, drawn.height() / 2), QColor(0xff, 0, 0));
}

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

// A window of the app's own that is hidden lets its scene graph and graphics go, and shown again draws as it was
// left: its items and their state are the same objects, only the scene graph is built anew. A software scene graph
// has no graphics to let go, so the window draws through OpenGL on an X server of the test's own, in a run of this
// test in a process of its own on that display (the tests' platform is offscreen, and the shared test display's
// windows are other tests' own).
TEST(ReleaseGraphicsWhileHidden, AHiddenWindowLetsItsSceneGraphGoAndShowsAgainAsItWasLeft)
{
    if (qEnvironmentVariableIsSet("HV_TEST_RELEASE_GRAPHICS_DISPLAY")) {
        ASSERT_NO_FATAL_FAILURE(showHideAndShowAgain());
        return;
    }
    if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty()) {
        GTEST_SKIP() << "needs Xvfb";
    }
    QProcess display;
    display.start(u"Xvfb"_s,
                  {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"320x240x24"_s, u"-nolisten"_s, u"tcp"_s});
    const auto stopDisplay = qScopeGuard([&display] {
        display.terminate();
        display.waitForFinished(10000);
    });
    ASSERT_TRUE(display.waitForStarted(10000));
    while (!display.canReadLine() && display.waitForReadyRead(20000)) { }
    const QString number = QString::fromLatin1(display.readLine().trimmed());
    ASSERT_FALSE(number.isEmpty());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HV_TEST_RELEASE_GRAPHICS_DISPLAY"_s, u"1"_s);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.insert(u"DISPLAY"_s, u":"_s + number);
    environment.remove(u"QT_QUICK_BACKEND"_s);
    // Under the sanitizers this is the one run of the OpenGL driver: Mesa keeps what its GLX start-up and llvmpipe's
    // first frame allocate for the life of the process, and by the time the leak check runs the driver is unloaded,
    // so none of its frames has a name a suppression could match. The run checks windows, not the driver's memory;
    // the process that starts it is checked for leaks as every test is.
    if (const QString asan = environment.value(u"ASAN_OPTIONS"_s); !asan.isEmpty()) {
        environment.insert(u"ASAN_OPTIONS"_s, asan + u":detect_leaks=0"_s);
    }
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(
        QCoreApplication::applicationFilePath(),
        {u"--gtest_filter=ReleaseGraphicsWhileHidden.AHiddenWindowLetsItsSceneGraphGoAndShowsAgainAsItWasLeft"_s});
    ASSERT_TRUE(run.waitForFinished(90000));
    const QByteArray output = run.readAll();
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

} // namespace
} // namespace hv
