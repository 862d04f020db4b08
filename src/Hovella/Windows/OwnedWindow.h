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

//! Lets a window of the app's own that spends most of the process hidden (the settings, the tray panel, the update
//! window, the screen picker) give up its scene graph and its graphics context each time it is hidden, instead of
//! keeping them for the process: its render thread's context, compiled shaders, glyph caches and swap buffers are
//! several megabytes a window with a software rasteriser. Its items and their state stay as they were (a field's
//! text, a list's position), so it shows again as it was left; only its first frame then builds the scene graph
//! anew. Nothing for another object.
void releaseGraphicsWhileHidden(QObject *window);

//! The same for what goes while the app runs: installed on the application, it sees every deferred delete (a
//! `deleteLater`, a QML `destroy()`, a Loader's or a list's item) before it happens. Each item the object owns that
//! is out of sight already (a control in a closed pane) is marked hidden, and each item shown inside one of them
//! without being owned (a list's row, which the list's model destroys first) is taken out while whole. Either would
//! otherwise count as shown again half destroyed, with the same crash (a screen reader listening at Start hang or
//! on opening the chat). Items on screen are left alone: they stay shown as they go, and nothing of theirs changes.
class HiddenBeforeDeleted : public QObject
{
    Q_OBJECT

public:
    explicit HiddenBeforeDeleted(QObject *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace hv
