#pragma once

#include "Hovella/Tray/MenuBarPanelContent.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace hv {

//! The tray panel's row of the hang the user is in: its name and who is there, Mute (while a call engine runs)
//! and Leave. Neither button closes the panel. Main thread only.
class MenuBarPanelCurrent : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool present READ isPresent NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString presence READ presence NOTIFY changed)
    Q_PROPERTY(bool muteVisible READ isMuteVisible NOTIFY changed)
    Q_PROPERTY(bool muted READ isMuted NOTIFY changed)
    Q_PROPERTY(QString muteHelp READ muteHelp NOTIFY changed)

public:
    //! The buttons' actions; an empty member does nothing.
    struct Actions
    {
        std::function<void()> toggleMute;
        std::function<void()> leave;
    };

    explicit MenuBarPanelCurrent(Actions actions, QObject *parent = nullptr);

    //! Shows `row` (none while the user is in no hang) and the engine's mute (none while no call engine runs);
    //! `changed` only when that differs from what is shown.
    void apply(const std::optional<MenuBarPanelRow> &row, std::optional<bool> engineMuted);

    bool isPresent() const { return m_current.row.has_value(); }
    QString title() const { return m_current.row ? m_current.row->title : QString(); }
    QString presence() const { return m_current.row ? m_current.row->presence : QString(); }
    bool isMuteVisible() const { return m_current.engineMuted.has_value(); }
    bool isMuted() const { return m_current.engineMuted.value_or(false); }
    QString muteHelp() const;

    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void leave();

Q_SIGNALS:
    void changed();

private:
    struct Current
    {
        std::optional<MenuBarPanelRow> row;
        std::optional<bool> engineMuted;
        bool operator==(const Current &) const = default;
    };

    Actions m_actions;
    Current m_current;
};

} // namespace hv
