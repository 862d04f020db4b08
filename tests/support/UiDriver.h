#pragma once

#include <QAccessible>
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

    //! The item with `objectName` under the window's content item, once the window's pending polish ran; null when
    //! there is none.
    QQuickItem *find(const QString &objectName) const;
    //! Any object with `objectName` that the view made (a popup, a model), not only items; null when there is none.
    QObject *findObject(const QString &objectName) const;
    //! The keyboard and screen-reader face of a popup or sheet named `objectName`: the item it shows itself in
    //! (popups are objects of their own, not items); null while there is none.
    QQuickItem *popupItem(const QString &objectName) const;
    //! As find, and a test failure when it is missing.
    QQuickItem *item(const QString &objectName) const;

    //! Pointer input at the item's centre (or `offset` from its top-left), in window coordinates.
    void hover(QQuickItem *item);
    void leave();
    void press(QQuickItem *item);
    void release(QQuickItem *item);
    //! Moves the pointer, its left button held since a press, through `points` (window coordinates), as a drag.
    void dragThrough(const QList<QPointF> &points);
    void click(QQuickItem *item);
    //! A scroll of `pixels` (positive: towards the end) over the item, as a touchpad sends it: a begin, the move
    //! and an end.
    void scroll(QQuickItem *item, QPointF pixels);
    //! Gives the item keyboard focus as Tab would (so focus rings show) and makes the window active.
    void focus(QQuickItem *item);
    void keyClick(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    //! Types `text` into the item with the keyboard focus, one key event per character.
    void typeText(const QString &text);

    //! The accessible name that assistive technology reads for the item.
    static QString accessibleName(QQuickItem *item);
    //! The role and the state assistive technology reads for the item (NoRole without an interface).
    static QAccessible::Role accessibleRole(QQuickItem *item);
    static QAccessible::State accessibleState(QQuickItem *item);
    //! Every node of the window's accessibility tree under `item` (the whole window when null), depth first, as
    //! a screen reader walks it.
    QList<QAccessibleInterface *> accessibleNodes(QQuickItem *item = nullptr) const;
    //! The controls of the window's accessibility tree under `item` (the whole window when null) that a screen
    //! reader reaches but cannot name: each focusable node, or each control on screen (a button, a field, a box,
    //! a tab, a dialog…), whose name is empty. Each as "Role objectName (in the nearest named ancestor)"; empty
    //! when every one has a name.
    QStringList unnamedControls(QQuickItem *item = nullptr) const;
    //! The item that has the keyboard focus now; null when none has.
    QQuickItem *focusedItem() const;
    //! The controls Tab visits from the focused item, each once, in order: it presses Tab until a control comes
    //! round again or nothing has the focus (at most `limit` times).
    QList<QQuickItem *> tabCycle(int limit = 60);
    //! Whether the item is on screen: it and its ancestors are visible and not transparent.
    static bool shown(QQuickItem *item);
    //! The text items (Text, Label, and those inside the controls) under the window whose text holds `text`, shown or
    //! not, depth first: where a test looks for how a text another user typed is drawn.
    QList<QQuickItem *> textItemsHolding(const QString &text) const;
    //! Those of them that would read markup in it (any format but plain text), each as "Class in objectName (format
    //! N)" with the nearest named item; empty when every one draws it as typed.
    QStringList textsReadingMarkup(const QString &text) const;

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
    //! Runs the window's pending polish, if it is on screen; false when it does not end.
    bool polished() const;
    //! The item's centre once the window's pending polish ran.
    QPointF pointOf(QQuickItem *item) const;

    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QObject> m_root;
    std::unique_ptr<QQuickWindow> m_ownWindow;
    QQuickWindow *m_window = nullptr;
    QStringList m_warnings;
};

} // namespace hv::test
