#include "Hovella/Windows/OwnedWindow.h"

#include <QQuickItem>
#include <QQuickWindow>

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

} // namespace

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

} // namespace hv
