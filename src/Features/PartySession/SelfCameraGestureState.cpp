/*
 * Feeds the gestures on the viewer's own video to the pinch reducer and passes the resulting zoom
 * factors to the call. Camera changes come in through the call's changed signal and are compared
 * with the last context seen, so the reducer hears only of real context changes. The engine is
 * read afresh for each event, because it can be absent at any time.
 */
#include "Features/PartySession/SelfCameraGestureState.h"

#include "CoreModels/Notifying.h"
#include "Features/PartySession/PartySessionModel.h"

namespace hv::partysession {

SelfCameraGestureState::SelfCameraGestureState(QObject *parent)
    : QObject(parent)
{ }

void SelfCameraGestureState::setSession(PartySessionModel *session)
{
    if (m_session == session) {
        return;
    }
    // Without this the previous session's call would keep driving engineChanged() after the
    // switch.
    disconnect(m_callConnection);
    m_session = session;
    if (m_session) {
        // The engine's camera and zoom, straight from the call rather than through the screen's properties.
        m_callConnection = connect(m_session->controls()->call(),
                                   &PartyCallPort::changed,
                                   this,
                                   &SelfCameraGestureState::engineChanged);
    }
    // The new session's context becomes the baseline, so its next change signal counts only if the
    // context differs from this one.
    m_lastContext = currentContext();
    Q_EMIT sessionChanged();
}

std::optional<SelfCameraPinchContext> SelfCameraGestureState::currentContext() const
{
    if (!m_session) {
        return std::nullopt;
    }
    const auto engine = m_session->controls()->engine();
    return engine ? std::optional(engine->pinchContext()) : std::nullopt;
}

void SelfCameraGestureState::engineChanged()
{
    const auto context = currentContext();
    if (context != m_lastContext) {
        m_lastContext = context;
        m_reducer.contextChanged(context);
    }
}

void SelfCameraGestureState::tapped()
{
    m_showFlipControl = !m_showFlipControl;
    Q_EMIT showFlipControlChanged();
}

void SelfCameraGestureState::flip()
{
    if (m_session && m_session->controls()->engine()) {
        m_session->controls()->call()->flipCamera();
    }
    // The button hides even when there was no engine to flip.
    hv::setNotifying(m_showFlipControl, false, this, &SelfCameraGestureState::showFlipControlChanged);
}

void SelfCameraGestureState::setPinchActive(bool active)
{
    // Taken before the reducer is touched, since the reset below replaces the whole reducer, its
    // activity flag included. Comparing before and after gives one signal per real change.
    const bool was = m_reducer.isGestureActive;
    m_reducer.gestureActivityChanged(active);
    if (!active) {
        // The end of a pinch, whatever its last scale: the reducer starts over.
        m_reducer = {};
    }
    if (was != m_reducer.isGestureActive) {
        Q_EMIT pinchingChanged();
    }
}

void SelfCameraGestureState::pinchScaleChanged(double scale)
{
    if (!m_session) {
        return;
    }
    const auto engine = m_session->controls()->engine();
    // Without a zoom reading there is no base to multiply. Returning before the reducer is called
    // leaves isPinching as it was.
    if (!engine || !engine->zoom) {
        return;
    }
    // A scale may arrive before setPinchActive(true). The reducer then marks the gesture active
    // itself, and the change must be notified from here.
    const bool was = m_reducer.isGestureActive;
    if (const auto factor = m_reducer.pinchChanged(scale, engine->zoom->current, engine->pinchContext())) {
        m_session->controls()->call()->setZoom(*factor);
    }
    if (was != m_reducer.isGestureActive) {
        Q_EMIT pinchingChanged();
    }
}

} // namespace hv::partysession

#include "moc_SelfCameraGestureState.cpp"
