#pragma once

#include "Platform/IdleInhibiting.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

namespace hv {

//! The desktop's idle inhibit on the session bus: through the desktop portal (org.freedesktop.portal.Inhibit, with
//! the idle flag), else through the screen saver's own interface (org.freedesktop.ScreenSaver), the one each
//! desktop's screen locker and power manager follows. A desktop where neither answers has nothing to hold, and then
//! nothing is shown or retried: the screen may blank as it always did. Released when no longer held and at the
//! latest when this object goes; the desktop also drops it when the process's bus connection ends, as a process that
//! dies does. Main thread only.
class DesktopIdleInhibitor final : public QObject, public IdleInhibiting
{
    Q_OBJECT

public:
    enum class Via { None, Portal, ScreenSaver };
    Q_ENUM(Via)

    //! How long a desktop may take to answer before it counts as not answering.
    static constexpr int kAnswerTimeoutMs = 5000;

    //! `reason` is what the desktop shows where it lists inhibitors.
    DesktopIdleInhibitor(QDBusConnection sessionBus, QString reason, QObject *parent = nullptr);
    ~DesktopIdleInhibitor() override;

    void setHeld(bool held) override;
    //! What holds the inhibit now; none while it is not held (or nothing answered).
    Via holding() const { return m_held ? m_held->via : Via::None; }

Q_SIGNALS:
    //! The inhibit was taken or let go.
    void holdingChanged();

private:
    struct Held
    {
        Via via = Via::None;
        QString portalRequest; //!< the portal's request object, closed to let go
        uint cookie = 0; //!< the screen saver's
    };

    void take();
    void askScreenSaver(const QString &portalError);
    void taken(Held held);
    //! The message that lets `held` go.
    static QDBusMessage releaseMessage(const Held &held);
    void release();

    QDBusConnection m_bus;
    const QString m_reason;
    bool m_wanted = false;
    bool m_asking = false;
    std::optional<Held> m_held;
    bool m_toldNone = false;
};

} // namespace hv
