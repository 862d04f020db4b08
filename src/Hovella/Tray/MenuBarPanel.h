#pragma once

#include "Hovella/Tray/MenuBarPanelContent.h"
#include "Hovella/Tray/MenuBarPanelCurrent.h"
#include "Hovella/Tray/MenuBarPanelRing.h"

#include <QAbstractListModel>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace hv {

class AppServices;

//! The rows of one list of the tray panel (live or recent hangs).
class MenuBarPanelRows : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { PartyIDRole = Qt::UserRole + 1, TitleRole, PresenceRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<MenuBarPanelRow> &rows() const { return m_rows; }
    //! Replaces the rows when they differ; an equal list changes nothing.
    void apply(const QList<MenuBarPanelRow> &rows);

private:
    QList<MenuBarPanelRow> m_rows;
};

//! The tray panel as the view shows it: a signed-out or signed-in panel, the connection line, a waiting ring
//! (`ring`), the current hang with its mute and leave buttons (`current`), the other live hangs with Join, three
//! recent hangs, and the footer (New Hang, Settings, Open Hovella, Quit). Everything the view reads is
//! display-ready; the actions go to the ports main() gives. Main thread only.
class MenuBarPanel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool signedIn READ isSignedIn NOTIFY changed)
    Q_PROPERTY(bool realtime READ isRealtime NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(hv::MenuBarPanelRing *ring READ ring CONSTANT)
    Q_PROPERTY(hv::MenuBarPanelCurrent *current READ current CONSTANT)
    Q_PROPERTY(bool showsEmpty READ showsEmpty NOTIFY changed)
    Q_PROPERTY(bool canJoin READ canJoin NOTIFY changed)
    Q_PROPERTY(hv::MenuBarPanelRows *liveRows READ liveRows CONSTANT)
    Q_PROPERTY(hv::MenuBarPanelRows *recentRows READ recentRows CONSTANT)

public:
    //! What the panel shows, as read from the stores at one moment.
    struct Snapshot
    {
        bool signedIn = false;
        bool realtime = false;
        std::optional<QString> ringCaller; //!< a ring waits: the caller's display name
        QString ringPartyName;
        MenuBarPanelContent content;
        std::optional<bool> engineMuted; //!< none while no call engine runs
        bool operator==(const Snapshot &) const = default;
    };

    //! The actions; an empty member does nothing.
    struct Actions
    {
        std::function<void()> openMain;
        std::function<void()> newHang;
        std::function<void()> acceptRing;
        //! Empty: this build cannot decline from the panel, and the button is not shown.
        std::function<void()> declineRing;
        std::function<void(PartyID)> join;
        std::function<void()> toggleMute;
        std::function<void()> leave;
        std::function<void()> openSettings;
        std::function<void()> quit;
    };

    explicit MenuBarPanel(Actions actions, QObject *parent = nullptr);

    //! Shows `snapshot`: each section notifies only when what it shows differs, `changed` only when the panel's
    //! own values (signed in, the connection, the lists' state) do.
    void apply(const Snapshot &snapshot);
    const Snapshot &snapshot() const { return m_snapshot; }

    //! What the composition root shows now: the signed-out panel unless the session is ready and the
    //! signed-in graph runs the real parties store.
    static Snapshot read(const AppServices *services, const std::function<std::optional<bool>()> &engineMuted);

    bool isSignedIn() const { return m_snapshot.signedIn; }
    bool isRealtime() const { return m_snapshot.realtime; }
    QString statusText() const;
    bool showsEmpty() const { return m_snapshot.content.showsEmpty; }
    bool canJoin() const { return m_snapshot.content.canJoin; }
    MenuBarPanelRows *liveRows() { return &m_liveRows; }
    MenuBarPanelRows *recentRows() { return &m_recentRows; }
    MenuBarPanelRing *ring() { return &m_ring; }
    MenuBarPanelCurrent *current() { return &m_current; }

    Q_INVOKABLE void openApp();
    Q_INVOKABLE void startNewHang();
    Q_INVOKABLE void joinParty(int liveRow);
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void quit();

Q_SIGNALS:
    void changed();
    //! The panel window should close (the action moves the user elsewhere; the ring's Join among them).
    void dismissRequested();

private:
    Actions m_actions;
    Snapshot m_snapshot;
    MenuBarPanelRows m_liveRows;
    MenuBarPanelRows m_recentRows;
    MenuBarPanelRing m_ring;
    MenuBarPanelCurrent m_current;
};

} // namespace hv
