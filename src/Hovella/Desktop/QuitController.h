#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"

#include <QCoroTask>

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace hv {

//! The one way the app quits. Outside a hang it exits at once. In a hang a quit the user asked for is
//! confirmed first; then the party is left and the app exits as soon as the leave is done, and never later
//! than 3 seconds after the confirmation, however long the leave stalls. A quit the session asks for
//! (SIGTERM, logout, shutdown) cannot be asked about: it leaves and exits the same way. The exit goes through
//! the event loop (`QCoreApplication::exit`), never by closing windows. A leave still running at the deadline is
//! stopped, and the exit follows as soon as it has ended (a turn of the event loop for a leave whose waits keep to
//! its stop token, at most kWindDown otherwise): work left suspended when the loop ends would never end.
//! Main thread only.
class QuitController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool confirming READ isConfirming NOTIFY confirmingChanged)
    Q_PROPERTY(bool leaving READ isLeaving NOTIFY leavingChanged)
    Q_PROPERTY(QString confirmationTitle READ confirmationTitle CONSTANT)
    Q_PROPERTY(QString confirmationText READ confirmationText CONSTANT)
    Q_PROPERTY(QString confirmTitle READ confirmTitle CONSTANT)
    Q_PROPERTY(QString cancelTitle READ cancelTitle CONSTANT)

public:
    static constexpr auto kLeaveDeadline = std::chrono::seconds(3);
    //! How long a leave stopped at the deadline has to end before the app exits without it.
    static constexpr auto kWindDown = std::chrono::milliseconds(250);

    struct Hooks
    {
        //! Whether the user is in a hang now.
        std::function<bool()> hasLiveHang;
        //! Leaves the current hang; may stall. It ends soon after `token` is stopped (the deadline).
        std::function<QCoro::Task<void>(std::stop_token token)> leave;
        //! Ends the event loop; by default `QCoreApplication::exit`.
        std::function<void(int)> exit;
    };

    QuitController(std::shared_ptr<Clock> clock, Hooks hooks, QObject *parent = nullptr);
    ~QuitController() override;

    //! The user asked to quit (the menu, the keyboard shortcut).
    Q_INVOKABLE void requestQuit();
    //! The session asks to quit: no question, the hang is left first.
    Q_INVOKABLE void requestQuitWithoutAsking();
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void cancel();

    bool isConfirming() const { return m_confirming; }
    bool isLeaving() const { return m_leaving; }
    bool isApproved() const { return m_approved; }

    QString confirmationTitle() const;
    QString confirmationText() const;
    QString confirmTitle() const;
    QString cancelTitle() const;

Q_SIGNALS:
    void confirmingChanged();
    void leavingChanged();

private:
    void startLeaving();
    void finish();
    void setConfirming(bool confirming);
    void stopLeaving();
    static QCoro::Task<void> leaveThenFinish(QPointer<QuitController> self,
                                             std::function<QCoro::Task<void>(std::stop_token)> leave,
                                             std::stop_token token);

    std::shared_ptr<Clock> m_clock;
    Hooks m_hooks;
    bool m_confirming = false;
    bool m_leaving = false;
    bool m_approved = false;
    std::unique_ptr<TimerHandle> m_deadline;
    TaskHandle m_leave;
};

} // namespace hv
