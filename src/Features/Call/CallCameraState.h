#pragma once

#include "Media/CaptureRecords.h"

#include <QObject>
#include <QString>

#include <optional>

namespace hv {

//! The viewer's camera in a running call as the views show it and as the transport applied it: whether it is on,
//! which camera and zoom the view shows (they follow a flip or a pinch at once) and which the camera confirmed,
//! and why it failed to open. Each field notifies its own change, and only a real one. The engine writes; everyone
//! else reads. Main thread only.
class CallCameraState : public QObject
{
    Q_OBJECT

public:
    explicit CallCameraState(QObject *parent = nullptr);

    bool isCameraEnabled() const { return m_cameraEnabled; }
    //! The zoom the view shows (it follows a pinch at once) and the zoom the camera confirmed.
    const std::optional<ZoomInfo> &zoom() const { return m_zoom; }
    const std::optional<ZoomInfo> &appliedZoom() const { return m_appliedZoom; }
    //! The camera the view shows (it follows a flip at once) and the camera the transport uses.
    CameraPosition cameraPosition() const { return m_cameraPosition; }
    const std::optional<CameraPosition> &appliedCameraPosition() const { return m_appliedCameraPosition; }
    const std::optional<QString> &cameraError() const { return m_cameraError; }

    void setCameraEnabled(bool enabled);
    void setZoom(std::optional<ZoomInfo> zoom);
    void setAppliedZoom(std::optional<ZoomInfo> zoom);
    void setCameraPosition(CameraPosition position);
    void setAppliedCameraPosition(std::optional<CameraPosition> position);
    void setCameraError(std::optional<QString> error);

Q_SIGNALS:
    void cameraEnabledChanged();
    void zoomChanged();
    void appliedZoomChanged();
    void cameraPositionChanged();
    void appliedCameraPositionChanged();
    void cameraErrorChanged();

private:
    bool m_cameraEnabled = true;
    std::optional<ZoomInfo> m_zoom;
    std::optional<ZoomInfo> m_appliedZoom;
    CameraPosition m_cameraPosition = CameraPosition::Front;
    std::optional<CameraPosition> m_appliedCameraPosition;
    std::optional<QString> m_cameraError;
};

} // namespace hv
