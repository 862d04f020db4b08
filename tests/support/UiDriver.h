#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>

namespace hv::design {
class Theme;
}

namespace hv::test {

//! Drives QML views in tests: loads a document into a window of its own (software renderer, offscreen
//! unless the test says otherwise), finds items by objectName, and plays the pointer and the keyboard.
//! Animations of the shared views are off, accessibility is on (so Accessible.* can be asserted), and QML
//! warnings are collected. One per test.
class UiDriver
{
public:
    UiDriver();
    ~UiDriver();
    UiDriver(const UiDriver &) = delete;
    UiDriver &operator=(const UiDriver &) = delete;

    //! Loads a QML document given as text (it names its own imports) and shows it; an Item root goes into a
    //! window of `size`, a Window root is shown as it is. Returns the root, or null (with the errors
    //! reported to the test) when it does not load.
    QObject *loadText(const QByteArray &qml, QSize size = {640, 480});
    QObject *load(const QUrl &url, QSize size = {640, 480});

    QQmlEngine &engine() { return *m_engine; }
    QQuickWindow *window() const { return m_window; }
    //! The engine's theme singleton; animations are off unless a test turns them on.
    design::Theme *theme();

    //! The item with `objectName` under the window's content item; null when there is none.
    QQuickItem *find(const QString &objectName) const;
    //! As find, and a test failure when it is missing.
    QQuickItem *item(const QString &objectName) const;

    //! Pointer input at the item's centre (or `offset` from its top-left), in window coordinates.
    void hover(QQuickItem *item);
    void leave();
    void press(QQuickItem *item);
    void release(QQuickItem *item);
    void click(QQuickItem *item);
    //! Gives the item keyboard focus as Tab would (so focus rings show) and makes the window active.
    void focus(QQuickItem *item);
    void keyClick(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    //! Types `text` into the item with the keyboard focus, one key event per character.
    void typeText(const QString &text);

    //! The accessible name that assistive technology reads for the item.
    static QString accessibleName(QQuickItem *item);

    //! Frames the window draws while the event loop runs for `span`.
    int framesDrawnOver(std::chrono::milliseconds span);
    //! Whether the window comes to rest within `limit`: after one frame it is made to draw (so a counter that
    //! sees nothing cannot pass), a whole second without a frame. A screen that never rests (an animation left
    //! running, a binding that changes every frame) does not.
    bool settles(std::chrono::milliseconds limit = std::chrono::seconds(15));
    //! What runs now under the window (animations, timers, spinners: objects whose `running` is true), each as
    //! "Class objectName in ParentClass parentName", to say why a screen does not settle.
    QStringList runningObjects() const;

    //! The window as rendered now.
    QImage grab();
    //! The item's rectangle in window pixels.
    QRect rectOf(QQuickItem *item) const;
    //! Mean colour of `region` of `image`.
    static QColor averageColor(const QImage &image, const QRect &region);
    //! Whether every channel of the region's mean colour is within `tolerance` (0-255) of `expected`.
    static bool regionMatches(const QImage &image, const QRect &region, const QColor &expected, int tolerance = 6);

    //! Symbol names the views asked for that the catalogue lacks; a view test should expect none.
    QStringList missingSymbols();
    //! QML warnings raised since the driver was made.
    const QStringList &warnings() const { return m_warnings; }

private:
    static QQuickItem *findVisual(QQuickItem *item, const QString &objectName);
    QObject *finishLoad(class QQmlComponent &component, QSize size);
    QPointF centreOf(QQuickItem *item) const;

    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QObject> m_root;
    std::unique_ptr<QQuickWindow> m_ownWindow;
    QQuickWindow *m_window = nullptr;
    QStringList m_warnings;
};

} // namespace hv::test
