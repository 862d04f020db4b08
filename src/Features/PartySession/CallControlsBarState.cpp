/*
 * Stores the bar's measured size and drawer state, and tells a tap from a long press. Layout
 * answers are computed on demand from the stored sizes. A press starts a single-shot timer, which
 * a move too far, a cancel or a tap stops; if it fires first, it requests the options and sets a
 * flag that makes the next tap do nothing.
 */
#include "Features/PartySession/CallControlsBarState.h"

#include "Features/PartySession/CallControlsText.h"

#include <QLineF>

#include <cmath>

namespace hv::partysession {

CallControlsBarState::CallControlsBarState(QObject *parent)
    : QObject(parent)
{
    m_longPress.setSingleShot(true);
    m_longPress.setInterval(controls::kLongPressMs);
    connect(&m_longPress, &QTimer::timeout, this, &CallControlsBarState::longPressRecognised);
}

void CallControlsBarState::setAvailableWidth(double width)
{
    // NaN never equals itself, so without the second test a repeated NaN would signal a layout
    // change each time.
    if (width == m_availableWidth || (std::isnan(width) && std::isnan(m_availableWidth))) {
        return;
    }
    m_availableWidth = width;
    Q_EMIT layoutChanged();
}

void CallControlsBarState::setStageHeight(double height)
{
    if (height != m_stageHeight && !(std::isnan(height) && std::isnan(m_stageHeight))) {
        m_stageHeight = height;
        Q_EMIT layoutChanged();
    }
}

bool CallControlsBarState::isDense() const
{
    return controls::isDense(m_stageHeight);
}

bool CallControlsBarState::isCompactLayout() const
{
    return controls::isCompactLayout(m_availableWidth, isDense());
}

void CallControlsBarState::toggleDrawer()
{
    m_showDrawer = !m_showDrawer;
    Q_EMIT showDrawerChanged();
}

void CallControlsBarState::ringLightPressed(QPointF position)
{
    m_pressOrigin = position;
    m_longPress.start();
}

void CallControlsBarState::ringLightMoved(QPointF position)
{
    // Distance is measured from where the press began, so slow drift adds up. A shift of (6, 8) is
    // exactly 10 and still counts; (7, 8) is about 10.6 and ends the long press.
    if (m_longPress.isActive() && QLineF(m_pressOrigin, position).length() > controls::kLongPressSlop) {
        m_longPress.stop();
    }
}

void CallControlsBarState::ringLightCancelled()
{
    m_longPress.stop();
}

void CallControlsBarState::ringLightTapped()
{
    m_longPress.stop();
    // Reads and clears the flag in one step, so one long press swallows a single tap.
    if (std::exchange(m_suppressRingLightTap, false)) {
        return;
    }
    Q_EMIT ringLightToggleRequested();
}

void CallControlsBarState::ringLightOptionsAction()
{
    Q_EMIT ringLightOptionsRequested();
}

void CallControlsBarState::longPressRecognised()
{
    m_suppressRingLightTap = true;
    Q_EMIT ringLightOptionsRequested();
}

QString CallControlsBarState::unreadBadge(qint64 unread)
{
    return controls::unreadBadgeText(unread);
}

} // namespace hv::partysession

#include "moc_CallControlsBarState.cpp"
