#include "IncomingRingModel.h"

#include "Async/Detach.h"
#include "CoreModels/Notifying.h"
#include "IncomingRings.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>

namespace hv {

IncomingRingModel::IncomingRingModel(IncomingRings *rings, QObject *parent)
    : QObject(parent)
    , m_rings(rings)
{
    if (rings) {
        connect(rings, &IncomingRings::incomingRingChanged, this, &IncomingRingModel::follow);
    }
    follow();
}

void IncomingRingModel::follow()
{
    const std::optional<RingEventDTO> shown = m_rings ? m_rings->incomingRing() : std::nullopt;
    if (shown && *shown != m_ring) {
        const bool textChanged =
            shown->callerDisplayName != m_ring.callerDisplayName || shown->partyName != m_ring.partyName;
        m_ring = *shown;
        if (textChanged) {
            Q_EMIT ringChanged();
        }
    }
    const bool appears = shown && !m_present;
    hv::setNotifying(m_present, shown.has_value(), this, &IncomingRingModel::presentChanged);
    if (!shown) {
        m_awaitingFrame.reset();
        m_answered = false;
        hv::setNotifying(m_awaitsAnswer, false, this, &IncomingRingModel::awaitsAnswerChanged);
    } else if (appears && m_rings && viewIsOnScreen()) {
        // In the turn the ring is shown: the timing then waits for this window rather than the notification.
        m_rings->onScreenTiming().expectDrawn(shown->attemptID);
        m_awaitingFrame = shown->attemptID;
        timeWhenShown();
    }
}

void IncomingRingModel::setView(QQuickItem *view)
{
    if (m_view == view) {
        return;
    }
    if (m_view) {
        disconnect(m_view, nullptr, this, nullptr);
    }
    m_view = view;
    if (view) {
        connect(view, &QQuickItem::opacityChanged, this, &IncomingRingModel::timeWhenShown);
    }
}

bool IncomingRingModel::viewIsOnScreen() const
{
    const QQuickWindow *window = m_view ? m_view->window() : nullptr;
    return window && window->isVisible() && window->isExposed() && window->visibility() != QWindow::Minimized;
}

void IncomingRingModel::timeWhenShown()
{
    QQuickWindow *window = m_view ? m_view->window() : nullptr;
    if (!m_awaitingFrame || !window || m_view->opacity() < 1.0) {
        return;
    }
    const QUuid attempt = *std::exchange(m_awaitingFrame, std::nullopt);
    // The frame being drawn now may have been synchronised before the view became opaque; the first swap after the
    // next synchronisation holds it (both come on the render thread when the window has one).
    QPointer<IncomingRingModel> self(this);
    connect(
        window,
        &QQuickWindow::afterSynchronizing,
        window,
        [window, self, attempt] {
            connect(
                window,
                &QQuickWindow::frameSwapped,
                window,
                [self, attempt] {
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(),
                        [self, attempt] {
                            if (self) {
                                self->drawnWhole(attempt);
                            }
                        },
                        Qt::QueuedConnection);
                },
                static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection));
        },
        static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection));
    window->update();
}

void IncomingRingModel::drawnWhole(const QUuid &attempt)
{
    if (m_rings) {
        m_rings->onScreenTiming().drawn(attempt);
    }
    // Not a ring that has gone or been answered meanwhile; a later ring shown in the place of this one keeps the
    // overlay whole.
    if (m_present && !m_answered && attempt == m_ring.attemptID) {
        hv::setNotifying(m_awaitsAnswer, true, this, &IncomingRingModel::awaitsAnswerChanged);
    }
}

// Names are compared exactly: a party named like its caller with other letter case is a party of its own.
QString IncomingRingModel::overlaySubtitle(const RingEventDTO &ring)
{
    if (ring.partyName == ring.callerDisplayName) {
        return tr("wants you to hop in");
    }
    return tr("wants you in %1").arg(ring.partyName);
}

QString IncomingRingModel::bannerSubtitle(const RingEventDTO &ring)
{
    if (ring.partyName == ring.callerDisplayName) {
        return tr("calling");
    }
    return ring.partyName;
}

QString IncomingRingModel::overlaySubtitle() const
{
    return overlaySubtitle(m_ring);
}

QString IncomingRingModel::bannerSubtitle() const
{
    return bannerSubtitle(m_ring);
}

QString IncomingRingModel::acceptLabel() const
{
    return tr("Accept call from %1").arg(m_ring.callerDisplayName);
}

QString IncomingRingModel::declineLabel() const
{
    return tr("Decline call from %1").arg(m_ring.callerDisplayName);
}

QString IncomingRingModel::acceptHint() const
{
    return tr("Leaves your current hang if needed, then joins this call");
}

QString IncomingRingModel::declineHint() const
{
    return tr("Declines this invite");
}

void IncomingRingModel::accept()
{
    // Each press is an answer of its own; the rings refuse a second one of the same attempt.
    if (m_rings) {
        markAnswered();
        detach(m_rings->answerRing(false));
    }
}

void IncomingRingModel::decline()
{
    if (m_rings) {
        markAnswered();
        detach(m_rings->declineRing(false, true));
    }
}

void IncomingRingModel::markAnswered()
{
    m_answered = m_present;
    hv::setNotifying(m_awaitsAnswer, false, this, &IncomingRingModel::awaitsAnswerChanged);
}

} // namespace hv

#include "moc_IncomingRingModel.cpp"
