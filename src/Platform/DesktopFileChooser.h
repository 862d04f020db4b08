#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <stop_token>

namespace hv {

//! What to ask the desktop's file chooser for.
struct FileChooserRequest
{
    QString title;
    bool folder = false; //!< a folder rather than files
    bool multiple = false;
    //! Filters as file dialogs write them: "Photos (*.jpg *.png)".
    QStringList nameFilters;
    //! Where the chooser starts (a local folder); the desktop's own choice when empty.
    QString startFolder;
    //! The window the chooser belongs to, as the portal names it ("x11:<hex id>"); none when empty.
    QString parentWindow;
};

//! The desktop's own file chooser through its portal (org.freedesktop.portal.FileChooser): one request at a time,
//! answered by one of `chosen`, `cancelled` (the user closed the chooser, by its button or any other way) or
//! `unavailable` (no portal service answers: only then does the caller show a chooser of its own). Lives on the
//! thread of its connection.
class DesktopFileChooser : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *kInterface = "org.freedesktop.portal.FileChooser";

    explicit DesktopFileChooser(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~DesktopFileChooser() override;

    //! Opens the chooser; a request still open is withdrawn first.
    void open(const FileChooserRequest &request);

    //! The portal's filters, a(sa(us)), for the dialog-style filters given.
    static QVariant portalFilters(const QStringList &nameFilters);

Q_SIGNALS:
    void chosen(const QList<QUrl> &urls);
    void cancelled();
    void unavailable();

private:
    QDBusConnection m_bus;
    std::stop_source m_open;
};

} // namespace hv
