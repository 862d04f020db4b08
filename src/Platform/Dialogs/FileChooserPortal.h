#pragma once

#include "Platform/DesktopFileChooser.h"

#include <QObject>
#include <QQmlEngine>
#include <QUrl>

class QQuickWindow;

namespace hv {

//! The desktop's file chooser for a view: asks the portal, and says `unavailable` when none answers so that the
//! view opens its own dialog. The folders the view's own dialog starts in come with it.
class FileChooserPortal : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl picturesFolder READ picturesFolder CONSTANT)
    Q_PROPERTY(QUrl homeFolder READ homeFolder CONSTANT)

public:
    explicit FileChooserPortal(QObject *parent = nullptr);

    //! Asks for files (or a folder) over `window`, starting in `startFolder`.
    Q_INVOKABLE void open(const QString &title,
                          bool folder,
                          bool multiple,
                          const QStringList &nameFilters,
                          const QUrl &startFolder,
                          QQuickWindow *window);

    //! Names the controls of the app's own dialog that the toolkit leaves unnamed for assistive technology (the up
    //! button, the rows of files and folders), in `window` where the dialog shows, and those it makes later.
    Q_INVOKABLE void nameFallbackControls(QQuickWindow *window);
    Q_INVOKABLE void stopNamingFallbackControls();

    static QUrl picturesFolder();
    static QUrl homeFolder();

Q_SIGNALS:
    void chosen(const QList<QUrl> &urls);
    void cancelled();
    void unavailable();

private:
    DesktopFileChooser m_chooser;
    QMetaObject::Connection m_naming;
};

} // namespace hv
