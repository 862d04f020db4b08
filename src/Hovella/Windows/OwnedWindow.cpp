#include "Hovella/Windows/OwnedWindow.h"

#include <QEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>

namespace hv {

namespace {

void hideFromTop(QQuickItem *item)
{
    // The top first: below a hidden item nothing changes visibility any more, so the rest only records it.
    item->setVisible(false);
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children) {
        hideFromTop(child);
    }
}

void hideIfOutOfSight(QQuickItem *item)
{
    // Out of sight already, so marking it hidden changes nothing on screen and emits nothing; its destructor then
    // finds it hidden with or without a parent.
    if (item->parentItem() && !item->isVisible()) {
        item->setVisible(false);
    }
}

} // namespace

void releaseGraphicsWhileHidden(QObject *window)
{
    if (auto *quick = qobject_cast<QQuickWindow *>(window)) {
        quick->setPersistentSceneGraph(false);
        quick->setPersistentGraphics(false);
    }
}

void hideSceneForTeardown(QObject *window)
{
    auto *quick = qobject_cast<QQuickWindow *>(window);
    if (!quick) {
        return;
    }
    if (QQuickItem *root = quick->contentItem()) {
        hideFromTop(root);
    }
    const QList<QQuickItem *> owned = quick->findChildren<QQuickItem *>();
    for (QQuickItem *item : owned) {
        item->setVisible(false);
    }
}

void SceneFirstDelete::operator()(QObject *window) const
{
    hideSceneForTeardown(window);
    delete window;
}

HiddenBeforeDeleted::HiddenBeforeDeleted(QObject *parent)
    : QObject(parent)
{ }

bool HiddenBeforeDeleted::eventFilter(QObject *watched, QEvent *event)
{
    // Whether or not anything listens now: one may start listening at any time, and an item out of sight has
    // nothing to emit or draw when it is marked hidden.
    if (event->type() != QEvent::DeferredDelete) {
        return false;
    }
    // The items it owns go with it.
    QList<QQuickItem *> owned = watched->findChildren<QQuickItem *>();
    if (auto *item = qobject_cast<QQuickItem *>(watched)) {
        owned.prepend(item);
    }
    const QSet<QQuickItem *> going(owned.cbegin(), owned.cend());
    for (QQuickItem *item : std::as_const(owned)) {
        // An item shown inside without being owned (a list's row, made and destroyed by the list's model, or
        // another view's item) is taken from it now, while whole, as the destructor would take it anyway: a row the
        // model destroys first would otherwise leave while still inside, and count as shown again half destroyed.
        const QList<QQuickItem *> children = item->childItems();
        for (QQuickItem *child : children) {
            if (!going.contains(child) && !child->isVisible()) {
                child->setParentItem(nullptr);
            }
        }
    }
    for (QQuickItem *item : std::as_const(owned)) {
        hideIfOutOfSight(item);
    }
    return false;
}

} // namespace hv
