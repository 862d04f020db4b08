#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QDBusServiceWatcher;

namespace hv {

class StatusNotifierItemAdaptor;

//! The application's item in the desktop's tray (the StatusNotifierItem protocol over D-Bus): its icon, title,
//! tooltip and status, and the clicks the tray host forwards. It registers with the StatusNotifierWatcher
//! whenever one is on the bus, so a tray that starts late (or restarts) still shows it.
class StatusNotifierItem : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hostAvailable READ isHostAvailable NOTIFY hostAvailableChanged)

public:
    enum class Status { Passive, Active, NeedsAttention };
    Q_ENUM(Status)

    static constexpr auto kWatcherService = "org.kde.StatusNotifierWatcher";
    static constexpr auto kWatcherPath = "/StatusNotifierWatcher";
    static constexpr auto kItemPath = "/StatusNotifierItem";

    explicit StatusNotifierItem(QString id, QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    //! Claims this process's item name on `bus`, exports the item and registers it with the watcher, if any.
    bool publish(QDBusConnection bus);
    QString serviceName() const { return m_serviceName; }
    //! Whether a tray can show the item now: a watcher is on the bus and reports a host.
    bool isHostAvailable() const { return m_hostAvailable; }

    QString id() const { return m_id; }
    QString title() const { return m_title; }
    Status status() const { return m_status; }
    QString iconName() const { return m_iconName; }
    QString overlayIconName() const { return m_overlayIconName; }
    const QList<QImage> &iconImages() const { return m_iconImages; }
    QString toolTipTitle() const { return m_toolTipTitle; }
    QString toolTipText() const { return m_toolTipText; }

    //! The object path of the item's com.canonical.dbusmenu menu on the same bus; set before `publish`.
    void setMenuPath(const QString &path) { m_menuPath = path; }
    QString menuPath() const { return m_menuPath; }

    void setTitle(const QString &title);
    void setStatus(Status status);
    void setIconName(const QString &name);
    //! The icon's own pixels, for hosts whose icon theme lacks `iconName` (an app not installed system-wide); one
    //! image per size, largest last.
    void setIconImages(QList<QImage> images);
    //! A small standard icon drawn over the item's icon (what the app is doing); empty for none.
    void setOverlayIconName(const QString &name);
    void setToolTip(const QString &title, const QString &text);

Q_SIGNALS:
    void hostAvailableChanged();
    //! The user clicked the item (primary button); coordinates on screen, 0 when the host gives none.
    void activated(int x, int y);
    void secondaryActivated(int x, int y);

private Q_SLOTS:
    void refreshHostAvailable();

private:
    friend class StatusNotifierItemAdaptor;
    void registerWithWatcher();
    void setHostAvailable(bool available);

    QString m_id;
    QString m_title;
    Status m_status = Status::Active;
    QString m_iconName;
    QString m_overlayIconName;
    QList<QImage> m_iconImages;
    QString m_toolTipTitle;
    QString m_toolTipText;
    QString m_serviceName;
    QString m_menuPath;
    bool m_hostAvailable = false;
    bool m_published = false;
    QDBusConnection m_bus{QString()};
    StatusNotifierItemAdaptor *m_adaptor = nullptr; // child
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
};

} // namespace hv
