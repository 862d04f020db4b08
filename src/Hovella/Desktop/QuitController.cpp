/*
 * Carries a quit from request to exit. Without a live hang a request goes straight to finish();
 * with one, requestQuit() first raises the question that confirm() or cancel() answers, while
 * requestQuitWithoutAsking() skips it. startLeaving() then runs the leave hook beside a timer, and
 * whichever reaches finish() first exits, with m_approved turning the other away.
 */
#include "Hovella/Desktop/QuitController.h"

#include "Async/Cancellation.h"
#include "CoreModels/Notifying.h"
#include "Hovella/Common/Logging.h"

#include <QCoreApplication>
#include <QPointer>

namespace hv {

QuitController::QuitController(std::shared_ptr<Clock> clock, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_clock(std::move(clock))
    , m_hooks(std::move(hooks))
{
    if (!m_hooks.exit) {
        m_hooks.exit = [](int code) {
            QCoreApplication::exit(code);
        };
    }
}

QuitController::~QuitController() = default;

QString QuitController::confirmationTitle() const
{
    return tr("Leave the call and quit Hovella?");
}

QString QuitController::confirmationText() const
{
    return tr("Quitting stops your camera and microphone and removes you from the current hang.");
}

QString QuitController::confirmTitle() const
{
    return tr("Leave Call and Quit");
}

QString QuitController::cancelTitle() const
{
    return tr("Cancel");
}

void QuitController::requestQuit()
{
    // finish() turns back once approved, so a repeated request calls the exit hook itself.
    if (m_approved) {
        m_hooks.exit(0);
        return;
    }
    if (m_leaving || m_confirming) {
        return;
    }
    if (!m_hooks.hasLiveHang || !m_hooks.hasLiveHang()) {
        finish();
        return;
    }
    setConfirming(true);
}

void QuitController::requestQuitWithoutAsking()
{
    if (m_approved || m_leaving) {
        return;
    }
    // An open question is withdrawn, so a later confirm() finds nothing to confirm and cannot
    // start a second leave.
    setConfirming(false);
    if (!m_hooks.hasLiveHang || !m_hooks.hasLiveHang()) {
        finish();
        return;
    }
    startLeaving();
}

void QuitController::confirm()
{
    if (!m_confirming) {
        return;
    }
    setConfirming(false);
    startLeaving();
}

void QuitController::cancel()
{
    setConfirming(false);
}

void QuitController::startLeaving()
{
    m_leaving = true;
    Q_EMIT leavingChanged();
    // Set before the leave starts, so that a leave that ends at once finds the timer in place for
    // finish() to drop. With a leave that ignores its token the exit comes at about 3 s + 250 ms =
    // 3.25 s.
    m_deadline = m_clock->schedule(m_clock->now() + kLeaveDeadline, [this] {
        qCWarning(lcApp) << "leaving the hang took too long; quitting anyway";
        stopLeaving();
    });
    m_leave.start([this](std::stop_token token) {
        return leaveThenFinish(QPointer(this), m_hooks.leave, std::move(token));
    });
}

void QuitController::stopLeaving()
{
    // The leave ends at its next wait and then finishes; should it not, the app exits without it shortly after.
    m_deadline = m_clock->schedule(m_clock->now() + kWindDown, [this] {
        qCWarning(lcApp) << "the leave did not stop; quitting without it";
        finish();
    });
    m_leave.cancel();
}

// Static, with its own copy of the hook and a QPointer, so that it touches no member if the
// controller is destroyed while the leave is suspended. A std::exception from the leave is logged
// unless it is a cancellation, and the exit follows either way.
QCoro::Task<void> QuitController::leaveThenFinish(QPointer<QuitController> self,
                                                  std::function<QCoro::Task<void>(std::stop_token)> leave,
                                                  std::stop_token token)
{
    if (leave) {
        try {
            auto leaving = leave(token);
            co_await std::move(leaving);
        } catch (const std::exception &error) {
            if (!isCancellation(std::current_exception())) {
                qCWarning(lcApp) << "leaving the hang failed:" << error.what();
            }
        }
    }
    if (self) {
        self->finish();
    }
}

void QuitController::finish()
{
    if (m_approved) {
        return;
    }
    m_approved = true;
    m_deadline.reset();
    m_hooks.exit(0);
}

void QuitController::setConfirming(bool confirming)
{
    hv::setNotifying(m_confirming, confirming, this, &QuitController::confirmingChanged);
}

} // namespace hv

#include "moc_QuitController.cpp"
