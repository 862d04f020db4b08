/*
 * Keeps each camera value and its change signal together: every setter hands its member, the new
 * value and that member's own signal to one shared helper, so the views hear only about the field
 * that moved.
 */
#include "Features/Call/CallCameraState.h"

#include "CoreModels/Notifying.h"

namespace hv {

CallCameraState::CallCameraState(QObject *parent)
    : QObject(parent)
{ }

void CallCameraState::setCameraEnabled(bool enabled)
{
    setNotifying(m_cameraEnabled, enabled, this, &CallCameraState::cameraEnabledChanged);
}

void CallCameraState::setZoom(std::optional<ZoomInfo> zoom)
{
    setNotifying(m_zoom, zoom, this, &CallCameraState::zoomChanged);
}

void CallCameraState::setAppliedZoom(std::optional<ZoomInfo> zoom)
{
    setNotifying(m_appliedZoom, zoom, this, &CallCameraState::appliedZoomChanged);
}

void CallCameraState::setCameraPosition(CameraPosition position)
{
    setNotifying(m_cameraPosition, position, this, &CallCameraState::cameraPositionChanged);
}

// Passing std::nullopt withdraws the confirmation, which the applier does when the camera goes
// off; the shown position is a separate field and stays.
void CallCameraState::setAppliedCameraPosition(std::optional<CameraPosition> position)
{
    setNotifying(m_appliedCameraPosition, position, this, &CallCameraState::appliedCameraPositionChanged);
}

void CallCameraState::setCameraError(std::optional<QString> error)
{
    setNotifying(m_cameraError, std::move(error), this, &CallCameraState::cameraErrorChanged);
}

} // namespace hv

#include "moc_CallCameraState.cpp"
