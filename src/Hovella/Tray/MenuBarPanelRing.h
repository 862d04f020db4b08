#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace hv {

//! The tray panel's ring: who rings into which hang, with Join and Decline. Join closes the panel first, since the
//! answer happens in the main window. Main thread only.
class MenuBarPanelRing : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool waiting READ isWaiting NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString partyName READ partyName NOTIFY changed)
    Q_PROPERTY(bool canDecline READ canDecline CONSTANT)

public:
    //! The answers; an empty member does nothing.
    struct Actions
    {
        std::function<void()> accept;
        //! Empty: this build cannot decline from the panel, and the button is not shown.
        std::function<void()> decline;
    };

    explicit MenuBarPanelRing(Actions actions, QObject *parent = nullptr);

    //! Shows the ring of `caller` (its display name; none while no ring waits) into `partyName`; `changed` only
    //! when that differs from what is shown.
    void apply(const std::optional<QString> &caller, const QString &partyName);

    bool isWaiting() const { return m_ring.caller.has_value(); }
    QString title() const;
    QString partyName() const { return m_ring.partyName; }
    bool canDecline() const { return static_cast<bool>(m_actions.decline); }

    Q_INVOKABLE void accept();
    Q_INVOKABLE void decline();

Q_SIGNALS:
    void changed();
    //! The panel window should close (the answer moves the user to the main window).
    void dismissRequested();

private:
    struct Ring
    {
        std::optional<QString> caller;
        QString partyName;
        bool operator==(const Ring &) const = default;
    };

    Actions m_actions;
    Ring m_ring;
};

} // namespace hv
