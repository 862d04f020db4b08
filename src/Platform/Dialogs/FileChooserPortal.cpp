/*
 * Passes a view's request to the desktop chooser and the chooser's outcome back as its own
 * signals. For the view's own dialog it also supplies starting folders and accessible names. The
 * naming walks the items in the window's overlay once at the start and then on each frame, until
 * it is stopped or moved to another window.
 */
#include "Platform/Dialogs/FileChooserPortal.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace hv {

FileChooserPortal::FileChooserPortal(QObject *parent)
    : QObject(parent)
{
    connect(&m_chooser, &DesktopFileChooser::chosen, this, &FileChooserPortal::chosen);
    connect(&m_chooser, &DesktopFileChooser::cancelled, this, &FileChooserPortal::cancelled);
    connect(&m_chooser, &DesktopFileChooser::unavailable, this, &FileChooserPortal::unavailable);
}

void FileChooserPortal::open(const QString &title,
                             bool folder,
                             bool multiple,
                             const QStringList &nameFilters,
                             const QUrl &startFolder,
                             QQuickWindow *window)
{
    // A start folder that is not a local file URL becomes an empty path here.
    FileChooserRequest request{.title = title,
                               .folder = folder,
                               .multiple = multiple,
                               .nameFilters = nameFilters,
                               .startFolder = startFolder.toLocalFile(),
                               .parentWindow = {}};
    // The desktop puts its chooser over the window that asked, where it can name it.
    if (window && QGuiApplication::platformName() == "xcb"_L1) {
        // The id is written in hexadecimal without a prefix: window 60817415 gives "x11:3a00007".
        // On other platforms the parent stays empty.
        request.parentWindow = u"x11:"_s + QString::number(window->winId(), 16);
    }
    m_chooser.open(request);
}

namespace {

void setAccessibleName(QQuickItem *item, const QString &name)
{
    // `Accessible` is an attached type, so its name is resolved through the item's own QML
    // context. Where that fails, the property is invalid and the item is skipped.
    QQmlProperty property(item, u"Accessible.name"_s, qmlContext(item));
    // This runs for the same items on each frame; comparing first avoids a write when nothing
    // changed.
    if (property.isValid() && property.read().toString() != name) {
        property.write(name);
    }
}

void nameControls(QQuickItem *item)
{
    {
        // Matched as a part of the class name, so a prefix or a generated suffix around it does no
        // harm.
        const QByteArray name = item->metaObject()->className();
        if (name.contains("FolderBreadcrumbBar")) {
            if (auto *up = item->property("upButton").value<QQuickItem *>()) {
                setAccessibleName(up, QCoreApplication::translate("hv::FileChooserPortal", "Up One Folder"));
            }
        } else if (name.contains("FileDialogDelegate")) {
            // Read anew on each pass, so a row that now shows another file gets that file's name.
            setAccessibleName(item, item->property("fileName").toString());
        }
    }
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children) {
        nameControls(child);
    }
}

} // namespace

void FileChooserPortal::nameFallbackControls(QQuickWindow *window)
{
    // Keeps at most one connection when this is called again. A null window therefore just stops
    // the naming.
    stopNamingFallbackControls();
    if (!window) {
        return;
    }
    // The dialog shows in the window's overlay, a child of its root item beside the views.
    const auto name = [window] {
        const QList<QQuickItem *> layers = window->contentItem()->childItems();
        for (QQuickItem *layer : layers) {
            // Limits the walk to the overlay, so the views' own items are neither renamed nor
            // visited on each frame.
            if (qstrcmp(layer->metaObject()->className(), "QQuickOverlay") == 0) {
                nameControls(layer);
            }
        }
    };
    name();
    // Rows are made as the folder is read and as the list scrolls: each frame while the dialog shows names new ones.
    m_naming = connect(window, &QQuickWindow::afterAnimating, this, name);
}

void FileChooserPortal::stopNamingFallbackControls()
{
    // Does nothing when no connection was made or it has already gone, as it does when the window
    // is destroyed.
    disconnect(m_naming);
}

QUrl FileChooserPortal::picturesFolder()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // A configured folder that does not exist, or is not a directory, falls back to the home
    // folder.
    return !pictures.isEmpty() && QFileInfo(pictures).isDir() ? QUrl::fromLocalFile(pictures) : homeFolder();
}

QUrl FileChooserPortal::homeFolder()
{
    return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
}

} // namespace hv

#include "moc_FileChooserPortal.cpp"
