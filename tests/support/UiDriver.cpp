/*
 * Loads QML into a real window drawn by the software renderer and works it as a user would, with
 * mouse, touchpad and key events, then reads back the item tree, the accessibility tree and the
 * pixels. The constructor prepares the engine and theme; a load then sets m_window, which input
 * and frame counting need, so it has to come first. Name lookups and pointer positions wait for
 * the window's pending polish, so that they meet the geometry the next frame shows. Problems are
 * reported through ADD_FAILURE, which records them and lets the test go on.
 */
#include "support/UiDriver.h"

#include "DesignSystem/SymbolCatalog.h"
#include "DesignSystem/Theme.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMetaEnum>
#include <QQmlComponent>
#include <QQmlExtensionPlugin>
#include <QSGRendererInterface>
#include <QSet>
#include <QTest>
#include <QWheelEvent>
#include <QtQuickTest/quicktest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

// A statically linked QML module needs its plugin named in the executable; otherwise the linker
// may drop it and the import in the constructor fails.
Q_IMPORT_QML_PLUGIN(Hv_DesignSystemPlugin)

using namespace Qt::StringLiterals;

namespace hv::test {
namespace {

// Null until the module has been imported into an engine, because qmlTypeId() gives a negative id
// for a type not yet registered. The instance belongs to `engine`, so each driver has its own.
template <typename T> T *singleton(QQmlEngine &engine, const char *name)
{
    const int id = qmlTypeId("Hv.DesignSystem", 1, 0, name);
    return id < 0 ? nullptr : engine.singletonInstance<T *>(id);
}

} // namespace

UiDriver::UiDriver()
{
    // Pixels and geometry must not depend on a GPU or driver. Set once: the scene graph keeps its first.
    static const bool software = [] {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return true;
    }();
    Q_UNUSED(software)
    QAccessible::setActive(true);
    m_engine = std::make_unique<QQmlEngine>();
    m_engine->addImportPath(u"qrc:/"_s);
    // The engine is the connection's context as well as its sender, so the lambda holding `this`
    // goes away with the engine.
    QObject::connect(m_engine.get(), &QQmlEngine::warnings, m_engine.get(), [this](const QList<QQmlError> &errors) {
        for (const QQmlError &error : errors) {
            m_warnings.append(error.toString());
        }
    });
    // The module registers its types when first imported; import it once so the theme can be reached
    // before the view under test is made.
    QQmlComponent warmUp(m_engine.get());
    warmUp.setData("import QtQuick\nimport Hv.DesignSystem\nQtObject {}\n", QUrl(u"qrc:/test/WarmUp.qml"_s));
    // The object is dropped at once: what counts is the import made while the component was
    // compiled.
    std::unique_ptr<QObject>(warmUp.create());
    if (auto *t = theme()) {
        // With animations running, positions and colours would depend on the moment a test looks
        // at them.
        t->setAnimationsEnabled(false);
    } else {
        ADD_FAILURE() << "the Hv.DesignSystem theme is not available";
    }
}

UiDriver::~UiDriver()
{
    // The loaded object goes first, since an Item root is shown inside m_ownWindow, and the engine
    // last, since the objects it made have bindings that run in it.
    m_root.reset();
    m_ownWindow.reset();
    m_engine.reset();
}

design::Theme *UiDriver::theme()
{
    return singleton<design::Theme>(*m_engine, "Theme");
}

QStringList UiDriver::missingSymbols()
{
    auto *catalog = singleton<design::SymbolCatalog>(*m_engine, "SymbolCatalog");
    // A missing catalogue comes back as an entry of its own, so a test expecting an empty list
    // fails instead of passing unchecked.
    return catalog ? catalog->missingNames() : QStringList{u"(no symbol catalogue)"_s};
}

QObject *UiDriver::loadText(const QByteArray &qml, QSize size)
{
    QQmlComponent component(m_engine.get());
    // The URL is the base for relative addresses in the inline text and the name its errors are
    // reported under.
    component.setData(qml, QUrl(u"qrc:/test/Inline.qml"_s));
    return finishLoad(component, size);
}

QObject *UiDriver::load(const QUrl &url, QSize size)
{
    QQmlComponent component(m_engine.get(), url);
    return finishLoad(component, size);
}

QObject *UiDriver::finishLoad(QQmlComponent &component, QSize size)
{
    // The object is owned here until its kind is known, so a root that is neither a Window nor an
    // Item is deleted on return.
    std::unique_ptr<QObject> object(component.create());
    if (!object) {
        ADD_FAILURE() << "QML did not load: " << component.errorString().toStdString();
        return nullptr;
    }
    // A Window root keeps the size its QML gives it; `size` applies only to an Item root, which is
    // stretched to fill a window made for it.
    if (auto *window = qobject_cast<QQuickWindow *>(object.get())) {
        m_window = window;
    } else if (auto *item = qobject_cast<QQuickItem *>(object.get())) {
        m_ownWindow = std::make_unique<QQuickWindow>();
        m_ownWindow->resize(size);
        item->setParentItem(m_ownWindow->contentItem());
        item->setSize(size);
        m_window = m_ownWindow.get();
    } else {
        ADD_FAILURE() << "the QML root is neither an Item nor a Window";
        return nullptr;
    }
    m_root = std::move(object);
    m_window->show();
    // A window draws only once exposed, and polished() does not wait for one that is not. A
    // failure here is recorded, and the root is still returned.
    if (!QTest::qWaitForWindowExposed(m_window)) {
        ADD_FAILURE() << "the window was not exposed";
    }
    return m_root.get();
}

// False only when a pending polish did not finish in time; with no exposed window there is nothing
// to wait for and the answer is true. The wait runs the event loop, so posted work may change or
// delete items during any lookup that calls this.
bool UiDriver::polished() const
{
    // What the window shows: layouts and lists waiting for the window's polish (a row just added, a section just
    // hidden) are placed and made as they are before the next frame is drawn. A window off screen polishes nothing.
    return !m_window || !m_window->isExposed() || QQuickTest::qWaitForPolish(m_window);
}

QQuickItem *UiDriver::find(const QString &objectName) const
{
    polished();
    // Items made by QML are QObject children of the objects that declare them; the root also holds what
    // its own window shows.
    if (m_root) {
        // findChild() looks only below an object, so the root's own name is compared separately.
        if (auto *rootItem = qobject_cast<QQuickItem *>(m_root.get());
            rootItem && rootItem->objectName() == objectName) {
            return rootItem;
        }
        if (auto *found = m_root->findChild<QQuickItem *>(objectName, Qt::FindChildrenRecursively)) {
            return found;
        }
    }
    if (!m_window)
        return nullptr;
    if (auto *found = m_window->contentItem()->findChild<QQuickItem *>(objectName, Qt::FindChildrenRecursively))
        return found;
    // Delegates of a Repeater are children in the visual tree only.
    return findVisual(m_window->contentItem(), objectName);
}

// Also reaches objects that are not items, such as a Popup. When an item and another object share
// the name, the item wins.
QObject *UiDriver::findObject(const QString &objectName) const
{
    if (QQuickItem *item = find(objectName))
        return item;
    if (m_root) {
        if (auto *found = m_root->findChild<QObject *>(objectName, Qt::FindChildrenRecursively))
            return found;
    }
    return m_window ? m_window->findChild<QObject *>(objectName, Qt::FindChildrenRecursively) : nullptr;
}

// A popup is not an item itself. Its contentItem sits inside the item that is drawn as the whole
// popup, padding and background included, and that parent is returned.
QQuickItem *UiDriver::popupItem(const QString &objectName) const
{
    QObject *popup = findObject(objectName);
    auto *content = popup ? popup->property("contentItem").value<QQuickItem *>() : nullptr;
    return content ? content->parentItem() : nullptr;
}

// Goes depth first: a child, then everything below it, before the next sibling, so of several
// items with one name the first in that order is found.
QQuickItem *UiDriver::findVisual(QQuickItem *item, const QString &objectName)
{
    for (QQuickItem *child : item->childItems()) {
        if (child->objectName() == objectName)
            return child;
        if (auto *found = findVisual(child, objectName))
            return found;
    }
    return nullptr;
}

QQuickItem *UiDriver::item(const QString &objectName) const
{
    QQuickItem *found = find(objectName);
    if (!found) {
        ADD_FAILURE() << "no item named " << objectName.toStdString();
    }
    return found;
}

QPointF UiDriver::centreOf(QQuickItem *item) const
{
    // An unscaled 100 by 40 item with its corner at (20, 10) in the scene gives (70, 30). The
    // mapping also takes in the scale and rotation of the item and its ancestors.
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

void UiDriver::hover(QQuickItem *item)
{
    QTest::mouseMove(m_window, pointOf(item).toPoint());
}

void UiDriver::leave()
{
    // A point outside every test item; Qt Quick clears hover when the pointer moves over nothing.
    QTest::mouseMove(m_window, QPoint(m_window->width() - 1, m_window->height() - 1));
}

QPointF UiDriver::pointOf(QQuickItem *item) const
{
    // A user points at what the window shows.
    if (!polished()) {
        // The centre is still returned after this, worked out from the geometry as it stands.
        ADD_FAILURE() << "the window's layouts did not settle";
    }
    return centreOf(item);
}

void UiDriver::press(QQuickItem *item)
{
    QTest::mousePress(m_window, Qt::LeftButton, Qt::NoModifier, pointOf(item).toPoint());
}

// The point is worked out anew, so an item that moved since press() is released at its present
// centre.
void UiDriver::release(QQuickItem *item)
{
    QTest::mouseRelease(m_window, Qt::LeftButton, Qt::NoModifier, pointOf(item).toPoint());
}

void UiDriver::dragThrough(const QList<QPointF> &points)
{
    for (const QPointF &at : points) {
        // No button changes but the left one is reported as held, which makes this a drag and not
        // a hover. The points are window coordinates, and press() has to come first.
        QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window, &move);
    }
}

void UiDriver::click(QQuickItem *item)
{
    QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, pointOf(item).toPoint());
}

void UiDriver::scroll(QQuickItem *item, QPointF pixels)
{
    const QPointF at = pointOf(item);
    const QPointF global = m_window->mapToGlobal(at);
    // Static, so the device outlives the events that point to it and every scroll comes from the
    // same one.
    static const QPointingDevice touchpad(u"test touchpad"_s,
                                          0x7e57,
                                          QInputDevice::DeviceType::TouchPad,
                                          QPointingDevice::PointerType::Finger,
                                          QInputDevice::Capability::Position | QInputDevice::Capability::Scroll
                                              | QInputDevice::Capability::PixelScroll,
                                          2,
                                          0);
    // Kept across calls and moved on by 16 for each event, so time never goes backwards between
    // two scrolls and speeds worked out from the timestamps do not depend on the machine's load.
    static ulong timestamp = 1'000'000;
    auto send = [&](Qt::ScrollPhase phase, QPointF move) {
        // A wheel's delta says where the content goes: up is towards the start.
        const QPoint delta = (-move).toPoint();
        QWheelEvent event(at,
                          global,
                          delta,
                          delta,
                          Qt::NoButton,
                          Qt::NoModifier,
                          phase,
                          false,
                          Qt::MouseEventSynthesizedBySystem,
                          &touchpad);
        timestamp += 16;
        event.setTimestamp(timestamp);
        QGuiApplication::sendEvent(m_window, &event);
    };
    // A frame's worth at a time, as a touchpad reports a finger's move.
    const int steps = std::max(1, int(std::ceil(std::hypot(pixels.x(), pixels.y()) / 20)));
    // The begin and end events carry no movement; they mark the finger landing and lifting, so
    // that the view can tell when the gesture is over.
    send(Qt::ScrollBegin, {});
    for (int i = 0; i < steps; ++i) {
        send(Qt::ScrollUpdate, pixels / steps);
    }
    send(Qt::ScrollEnd, {});
}

void UiDriver::focus(QQuickItem *item)
{
    // An item has active focus only in an active window, so the window is activated first. The Tab
    // reason makes controls show focus as they do for a keyboard user.
    m_window->requestActivate();
    if (!QTest::qWaitForWindowActive(m_window)) {
        ADD_FAILURE() << "the window did not become active";
    }
    item->forceActiveFocus(Qt::TabFocusReason);
}

void UiDriver::keyClick(int key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(m_window, static_cast<Qt::Key>(key), modifiers);
}

void UiDriver::typeText(const QString &text)
{
    for (const QChar c : text) {
        // What a keyboard sends: the key (for ASCII) and the character as the event's text.
        const auto key = c.unicode() < 0x80 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(m_window, &press);
        QCoreApplication::sendEvent(m_window, &release);
    }
}

// An item with no accessible interface gives an empty string, the same as one whose interface has
// no name.
QString UiDriver::accessibleName(QQuickItem *item)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
    return iface ? iface->text(QAccessible::Name) : QString();
}

QAccessible::Role UiDriver::accessibleRole(QQuickItem *item)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
    return iface ? iface->role() : QAccessible::NoRole;
}

QAccessible::State UiDriver::accessibleState(QQuickItem *item)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
    return iface ? iface->state() : QAccessible::State();
}

// Lists the nodes below `item`, or below the window when it is null, in reading order and without
// the top node itself.
QList<QAccessibleInterface *> UiDriver::accessibleNodes(QQuickItem *item) const
{
    QList<QAccessibleInterface *> nodes;
    QAccessibleInterface *top =
        item ? QAccessible::queryAccessibleInterface(item) : QAccessible::queryAccessibleInterface(m_window);
    QList<QAccessibleInterface *> pending{top};
    while (!pending.isEmpty()) {
        QAccessibleInterface *node = pending.takeFirst();
        // A null or invalid node is dropped together with whatever is below it.
        if (!node || !node->isValid())
            continue;
        if (node != top)
            nodes.append(node);
        QList<QAccessibleInterface *> children;
        for (int i = 0; i < node->childCount(); ++i)
            children.append(node->child(i));
        // Putting children ahead of what is waiting keeps the walk depth first: for a top with A
        // and B, where A holds A1, the result is A, A1, B.
        pending = children + pending;
    }
    return nodes;
}

QStringList UiDriver::unnamedControls(QQuickItem *item) const
{
    // Roles that need a name even when they cannot take focus. A focusable node is checked
    // whatever its role, scroll bars excepted.
    static const QSet<QAccessible::Role> controls{
        QAccessible::Button,
        QAccessible::CheckBox,
        QAccessible::RadioButton,
        QAccessible::ComboBox,
        QAccessible::EditableText,
        QAccessible::Slider,
        QAccessible::SpinBox,
        QAccessible::PageTab,
        QAccessible::MenuItem,
        QAccessible::Link,
        QAccessible::ButtonMenu,
        QAccessible::ButtonDropDown,
        QAccessible::Dialog,
        QAccessible::PopupMenu,
        QAccessible::List,
        QAccessible::Dial,
    };
    // Without a screen reader on the bus the controls made since the driver switched accessibility on have no
    // accessible face yet; telling them again that it is on gives them the one a screen reader would meet.
    QAccessible::setActive(true);
    QStringList unnamed;
    for (QAccessibleInterface *node : accessibleNodes(item)) {
        const QAccessible::State state = node->state();
        // Only what can be met now is judged, so content that is hidden or scrolled out of view
        // has to be shown before it is checked.
        if (state.invisible || state.offscreen)
            continue;
        // Scroll bars are read through the view they scroll, and are named by none on the desktop.
        if (node->role() == QAccessible::ScrollBar || (!state.focusable && !controls.contains(node->role())))
            continue;
        QObject *object = node->object();
        // A control made while accessibility was off takes its text as its name only when it next changes (with a
        // screen reader on from the start, at once): its text stands for the name it will read.
        const QString text =
            object && node->role() != QAccessible::EditableText ? object->property("text").toString() : QString();
        if (!node->text(QAccessible::Name).trimmed().isEmpty() || !text.trimmed().isEmpty())
            continue;
        QString where;
        // A control without a name often has no object name either, so the nearest named ancestor
        // is given to help find it.
        for (QObject *at = object; at && where.isEmpty(); at = at->parent()) {
            if (at != object && !at->objectName().isEmpty())
                where = at->objectName();
        }
        unnamed << QStringLiteral("%1 %2 (in %3)")
                       .arg(QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(node->role())),
                            object
                                ? object->objectName() + u' ' + QString::fromLatin1(object->metaObject()->className())
                                : QString(),
                            where);
    }
    return unnamed;
}

QQuickItem *UiDriver::focusedItem() const
{
    return m_window ? m_window->activeFocusItem() : nullptr;
}

// With focus on A and further stops B and C, the presses reach B, C and then A again, and the
// result is A, B, C with focus back on A.
QList<QQuickItem *> UiDriver::tabCycle(int limit)
{
    QList<QQuickItem *> stops;
    QQuickItem *start = focusedItem();
    for (int i = 0; i < limit; ++i) {
        keyClick(Qt::Key_Tab);
        QQuickItem *now = focusedItem();
        if (now && now == start) {
            stops.prepend(start); // the cycle came round: the start is one of its stops
            break;
        }
        // Ends the walk when focus is lost, or when it goes round a loop that does not include the
        // start; `limit` bounds it otherwise.
        if (!now || stops.contains(now))
            break;
        stops.append(now);
    }
    return stops;
}

// Walks the visual tree, so delegates are included, and hidden items too. The match is a
// case-sensitive part of the text.
QList<QQuickItem *> UiDriver::textItemsHolding(const QString &text) const
{
    QList<QQuickItem *> found;
    if (!m_window)
        return found;
    polished();
    QList<QQuickItem *> pending{m_window->contentItem()};
    while (!pending.isEmpty()) {
        QQuickItem *at = pending.takeFirst();
        // Matching by class name needs no private Qt header and also takes in types derived from
        // Text, such as Label.
        if (at->inherits("QQuickText") && at->property("text").toString().contains(text))
            found.append(at);
        pending = at->childItems() + pending;
    }
    return found;
}

QStringList UiDriver::textsReadingMarkup(const QString &text) const
{
    QStringList reading;
    for (QQuickItem *item : textItemsHolding(text)) {
        const int format = item->property("textFormat").toInt();
        // Everything but PlainText is listed, including AutoText, the default of Text, which reads
        // a string as markup when it looks like markup.
        if (format != Qt::PlainText) {
            QQuickItem *named = item;
            while (named && named->objectName().isEmpty())
                named = named->parentItem();
            reading.append(QString::fromLatin1(item->metaObject()->className()) + u" in "_s
                           + (named ? named->objectName() : u"the window"_s) + u" (format "_s + QString::number(format)
                           + u')');
        }
    }
    return reading;
}

// isVisible() already takes in hidden ancestors, but opacity() is the item's own value, so an
// opaque item in a fully transparent parent is found only by climbing. Clipping and position are
// not looked at.
bool UiDriver::shown(QQuickItem *item)
{
    for (QQuickItem *at = item; at; at = at->parentItem()) {
        if (!at->isVisible() || at->opacity() <= 0.0)
            return false;
    }
    return true;
}

int UiDriver::framesDrawnOver(std::chrono::milliseconds span)
{
    // Counted on whichever thread renders; read once the loop has run.
    auto frames = std::make_shared<std::atomic_int>(0);
    // The direct connection counts each frame on the thread that drew it, without waiting for this
    // thread's event loop. The lambda shares ownership of the counter, so the counter lives as
    // long as the connection needs it.
    const auto counting = QObject::connect(
        m_window,
        &QQuickWindow::afterRendering,
        m_window,
        [frames] {
            ++*frames;
        },
        Qt::DirectConnection);
    spin(span);
    QObject::disconnect(counting);
    return frames->load();
}

// Settled means a whole second without a frame. The limit is checked only between such seconds, so
// the call can run past it.
bool UiDriver::settles(std::chrono::milliseconds limit)
{
    using namespace std::chrono_literals;
    QElapsedTimer elapsed;
    elapsed.start();
    // One frame is asked for and must be seen first; otherwise a window that draws nothing at all
    // would pass as settled.
    m_window->update();
    if (framesDrawnOver(200ms) == 0
        && !runUntil(
            [&] {
                return framesDrawnOver(100ms) > 0;
            },
            limit)) {
        ADD_FAILURE() << "the window drew no frame even when asked to";
        return false;
    }
    while (!elapsed.hasExpired(limit.count())) {
        if (framesDrawnOver(1s) == 0) {
            return true;
        }
    }
    return false;
}

// Names what may keep a window from settling: objects whose `running` property is true, such as
// animations and timers. An object without that property reads as false.
QStringList UiDriver::runningObjects() const
{
    QStringList running;
    const auto describe = [](const QObject *object) {
        return object ? QString::fromLatin1(object->metaObject()->className()) + u' ' + object->objectName() : u"-"_s;
    };
    QList<QObject *> objects;
    if (m_root) {
        objects << m_root.get() << m_root->findChildren<QObject *>();
    }
    if (m_window) {
        objects << m_window->contentItem()->findChildren<QObject *>();
    }
    for (const QObject *object : std::as_const(objects)) {
        if (object->property("running").toBool()) {
            const QObject *owner = object->parent();
            // The visual parent says better where an item is shown than its QObject parent, which
            // may be missing or far away.
            if (const auto *item = qobject_cast<const QQuickItem *>(object); item && item->parentItem()) {
                owner = item->parentItem();
            }
            running << describe(object) + u" in "_s + describe(owner);
        }
    }
    // The root's children and the window's items overlap, so one object can be listed twice.
    // Different objects with the same description are merged as well.
    running.removeDuplicates();
    return running;
}

QImage UiDriver::grab()
{
    return m_window ? m_window->grabWindow() : QImage();
}

QRect UiDriver::rectOf(QQuickItem *item) const
{
    // Grows outwards to whole pixels: an item from x 10.4 to 30.4 gives a left of 10 and a width
    // of 21.
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
}

QColor UiDriver::averageColor(const QImage &image, const QRect &region)
{
    // Cutting the region to the image keeps pixelColor() within bounds. If nothing is left the
    // colour is invalid, and regionMatches() takes that as no match.
    const QRect area = region.intersected(image.rect());
    if (area.isEmpty()) {
        return {};
    }
    double red = 0;
    double green = 0;
    double blue = 0;
    // QRect's bottom() and right() are the last row and column inside it, hence `<=`.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            red += c.red();
            green += c.green();
            blue += c.blue();
        }
    }
    const double n = double(area.width()) * area.height();
    return QColor(qRound(red / n), qRound(green / n), qRound(blue / n));
}

// Compares the mean and not each pixel, so a region half black and half white matches a grey of
// 128. Each channel must be within `tolerance` by itself: a mean of (250, 10, 10) against (255, 0,
// 0) fails at 8, because green is off by 10.
bool UiDriver::regionMatches(const QImage &image, const QRect &region, const QColor &expected, int tolerance)
{
    const QColor mean = averageColor(image, region);
    return mean.isValid() && std::abs(mean.red() - expected.red()) <= tolerance
           && std::abs(mean.green() - expected.green()) <= tolerance
           && std::abs(mean.blue() - expected.blue()) <= tolerance;
}

} // namespace hv::test
