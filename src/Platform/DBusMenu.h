#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace hv {

class DBusMenuAdaptor;

//! A flat menu exported over D-Bus in the com.canonical.dbusmenu protocol, which tray hosts (Plasma, the
//! GNOME AppIndicator extension, Xfce, Cinnamon, waybar…) show on a right click of a tray item. Only what a
//! flat list of commands needs: labels, enabled states, separators and clicks; no submenus, icons, shortcuts
//! or check marks.
class DBusMenu : public QObject
{
    Q_OBJECT

public:
    struct Item
    {
        QString label; //!< with '_' before the mnemonic letter, or none
        bool enabled = true;
        bool separator = false;
        std::function<void()> action;
    };

    static constexpr auto kPath = "/MenuBar";

    explicit DBusMenu(QObject *parent = nullptr);
    ~DBusMenu() override;

    //! Exports the menu at `kPath` on `bus`.
    bool publish(QDBusConnection bus);
    //! Replaces the items (ids 1…n in order); hosts are told to read the menu again when anything changed.
    void setItems(QList<Item> items);
    const QList<Item> &items() const { return m_items; }
    unsigned revision() const { return m_revision; }

    //! Runs the action of item `id` (1-based), as a click in the host does.
    void activate(int id);
    //! The host is about to show the menu (its items may be refreshed before it reads them).
    std::function<void()> aboutToShow;

private:
    friend class DBusMenuAdaptor;

    QList<Item> m_items;
    unsigned m_revision = 1;
    bool m_published = false;
    QDBusConnection m_bus{QString()};
    DBusMenuAdaptor *m_adaptor = nullptr; // child
};

} // namespace hv
