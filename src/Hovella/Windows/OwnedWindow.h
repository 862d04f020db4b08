#pragma once

#include <QObject>

#include <memory>

namespace hv {

//! Deletes one of the app's windows made from QML, its scene hidden item by item first, while every object of it
//! still lives. Qt Quick tells the accessibility bridge each time an item's visibility changes, also from inside the
//! item's destructor, where an item its destruction unparents counts as shown again; with a screen reader
//! listening, the bridge then asks the half-destroyed control for its role and calls into the part of it already
//! gone (the menu bar's titles crashed every quit so). A hidden scene changes no visibility as it is destroyed.
struct SceneFirstDelete
{
    void operator()(QObject *window) const;
};

//! A window the app owns; destroyed scene first (above).
using OwnedWindow = std::unique_ptr<QObject, SceneFirstDelete>;

//! Hides every item of `window`'s scene (nothing for another object): the content from its root down, and the items
//! the window owns outside that tree (closed popups' content).
void hideSceneForTeardown(QObject *window);

} // namespace hv
