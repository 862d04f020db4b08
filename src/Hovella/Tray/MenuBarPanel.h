#pragma once

#include "Hovella/Tray/MenuBarPanelContent.h"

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

//! The tray panel as the view shows it: a signed-out or signed-in panel, the connection line, a waiting ring,
//! the current hang with its mute and leave buttons, the other live hangs with Join, three recent hangs, and
//! the footer (New Hang, Settings, Open Hovella, Quit). Everything the view reads is display-ready; the
//! actions go to the ports main() gives. Main thread only.
class MenuBarPanel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool signedIn READ isSignedIn NOTIFY changed)
    Q_PROPERTY(bool realtime READ isRealtime NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool hasRing READ hasRing NOTIFY changed)
    Q_PROPERTY(QString ringTitle READ ringTitle NOTIFY changed)
    Q_PROPERTY(QString ringPartyName READ ringPartyName NOTIFY changed)
    Q_PROPERTY(bool canDeclineRing READ canDeclineRing CONSTANT)
    Q_PROPERTY(bool hasCurrent READ hasCurrent NOTIFY changed)
    Q_PROPERTY(QString currentTitle READ currentTitle NOTIFY changed)
    Q_PROPERTY(QString currentPresence READ currentPresence NOTIFY changed)
    Q_PROPERTY(bool muteVisible READ isMuteVisible NOTIFY changed)
    Q_PROPERTY(bool muted READ isMuted NOTIFY changed)
    Q_PROPERTY(QString muteHelp READ muteHelp NOTIFY changed)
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

    //! Shows `snapshot`; `changed` only when it differs from what is shown.
    void apply(const Snapshot &snapshot);
    const Snapshot &snapshot() const { return m_snapshot; }

    //! What the composition root shows now: the signed-out panel unless the session is ready and the
    //! signed-in graph runs the real parties store.
    static Snapshot read(const AppServices *services, const std::function<std::optional<bool>()> &engineMuted);

    bool isSignedIn() const { return m_snapshot.signedIn; }
    bool isRealtime() const { return m_snapshot.realtime; }
    QString statusText() const;
    bool hasRing() const { return m_snapshot.ringCaller.has_value(); }
    QString ringTitle() const;
    QString ringPartyName() const { return m_snapshot.ringPartyName; }
    bool canDeclineRing() const { return static_cast<bool>(m_actions.declineRing); }
    bool hasCurrent() const { return m_snapshot.content.current.has_value(); }
    QString currentTitle() const;
    QString currentPresence() const;
    bool isMuteVisible() const { return m_snapshot.engineMuted.has_value(); }
    bool isMuted() const { return m_snapshot.engineMuted.value_or(false); }
    QString muteHelp() const;
    bool showsEmpty() const { return m_snapshot.content.showsEmpty; }
    bool canJoin() const { return m_snapshot.content.canJoin; }
    MenuBarPanelRows *liveRows() { return &m_liveRows; }
    MenuBarPanelRows *recentRows() { return &m_recentRows; }

    Q_INVOKABLE void openApp();
    Q_INVOKABLE void startNewHang();
    Q_INVOKABLE void acceptRing();
    Q_INVOKABLE void declineRing();
    Q_INVOKABLE void joinParty(int liveRow);
    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void leaveHang();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void quit();

Q_SIGNALS:
    void changed();
    //! The panel window should close (the action moves the user elsewhere).
    void dismissRequested();

private:
    Actions m_actions;
    Snapshot m_snapshot;
    MenuBarPanelRows m_liveRows;
    MenuBarPanelRows m_recentRows;
};

} // namespace hv
