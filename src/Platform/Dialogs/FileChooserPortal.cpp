#include "Platform/Dialogs/FileChooserPortal.h"

#include <QFileInfo>
#include <QGuiApplication>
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
    FileChooserRequest request{.title = title,
                               .folder = folder,
                               .multiple = multiple,
                               .nameFilters = nameFilters,
                               .startFolder = startFolder.toLocalFile(),
                               .parentWindow = {}};
    // The desktop puts its chooser over the window that asked, where it can name it.
    if (window && QGuiApplication::platformName() == "xcb"_L1) {
        request.parentWindow = u"x11:"_s + QString::number(window->winId(), 16);
    }
    m_chooser.open(request);
}

QUrl FileChooserPortal::picturesFolder()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return !pictures.isEmpty() && QFileInfo(pictures).isDir() ? QUrl::fromLocalFile(pictures) : homeFolder();
}

QUrl FileChooserPortal::homeFolder()
{
    return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
}

} // namespace hv

#include "moc_FileChooserPortal.cpp"
