#pragma once

#include "Media/CaptureRecords.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace hv {

class CaptureError;

//! What the user wants of one party's local call controls: mute, camera on or off, which camera, and the zoom
//! of each camera. It is the wish, not what the transport does; it outlives call engines, so a choice made in one
//! attempt or session (or while no transport runs) carries over to the next.
//!
//! Every control has a revision that each write raises, also when the value stays the same: an engine reads a
//! revision, awaits the transport, reads it again, and applies once more when it moved. Values notify only on a
//! change; a revision notifies on every raise. Nothing is persisted. Main thread only.
class CallControlIntent : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool muted READ isMuted NOTIFY mutedChanged)
    Q_PROPERTY(bool cameraEnabled READ isCameraEnabled NOTIFY cameraEnabledChanged)
    Q_PROPERTY(bool backCamera READ isBackCamera NOTIFY cameraPositionChanged)
    Q_PROPERTY(QString cameraError READ cameraErrorText NOTIFY cameraErrorChanged)

public:
    CallControlIntent(bool muted, bool cameraEnabled, CameraPosition position, QObject *parent = nullptr);

    bool isMuted() const { return m_muted; }
    bool isCameraEnabled() const { return m_cameraEnabled; }
    CameraPosition cameraPosition() const { return m_cameraPosition; }
    bool isBackCamera() const { return m_cameraPosition == CameraPosition::Back; }
    const std::optional<QString> &cameraError() const { return m_cameraError; }
    QString cameraErrorText() const { return m_cameraError.value_or(QString()); }
    //! The zoom asked for, and the zoom last confirmed, on the selected camera.
    std::optional<double> desiredZoomFactor() const { return m_desiredZoomFactor; }
    std::optional<double> appliedZoomFactor() const { return m_appliedZoomFactor; }
    std::uint64_t muteRevision() const { return m_muteRevision; }
    std::uint64_t cameraEnabledRevision() const { return m_cameraEnabledRevision; }
    std::uint64_t cameraRevision() const { return m_cameraRevision; }
    std::uint64_t zoomRevision() const { return m_zoomRevision; }
    //! The zooms remembered per camera; never cleared.
    std::optional<double> desiredZoom(CameraPosition position) const;
    std::optional<double> appliedZoom(CameraPosition position) const;

    void setMuted(bool muted);
    //! Turning the camera on clears the camera error.
    void setCameraEnabled(bool enabled);
    //! The camera failed: it is off in the wish too, with the failure's sentence, so the next attempt does not
    //! try it again until the user turns it on.
    void noteCameraFailure(const CaptureError &error);
    //! Switches to the other camera; answers the new one.
    CameraPosition toggleCameraPosition();
    //! Back to the front camera (the revision rises even when it already was); answers the camera afterwards.
    CameraPosition resetCameraPosition();
    //! The transport now uses `position`, as asked at `revision`; false, changing nothing, when a newer request
    //! is pending.
    bool confirmCameraPosition(CameraPosition position, std::uint64_t revision);
    //! The switch asked at `revision` failed and the transport keeps `position`; false when it was overtaken.
    bool revertCameraPosition(const QString &errorDescription, CameraPosition position, std::uint64_t revision);
    //! The user asked for `factor` on `position`; answers the new zoom revision.
    std::uint64_t setDesiredZoom(CameraPosition position, double factor);
    //! The transport reports `factor` on `position`; with a revision, only while it is still the newest.
    bool confirmZoom(CameraPosition position, std::optional<std::uint64_t> revision, double factor);
    //! Written directly when a transport start fails with a camera error.
    void setCameraError(std::optional<QString> error);

Q_SIGNALS:
    void mutedChanged();
    void cameraEnabledChanged();
    void cameraPositionChanged();
    void cameraErrorChanged();
    void desiredZoomFactorChanged();
    void appliedZoomFactorChanged();
    void rememberedZoomsChanged();
    void muteRevisionChanged();
    void cameraEnabledRevisionChanged();
    void cameraRevisionChanged();
    void zoomRevisionChanged();

private:
    void setCameraPosition(CameraPosition position);
    void setDesiredZoomFactor(std::optional<double> factor);
    void setAppliedZoomFactor(std::optional<double> factor);
    void restoreZoom(CameraPosition position);
    void rememberDesiredZoom(CameraPosition position, double factor);
    void rememberAppliedZoom(CameraPosition position, double factor);

    bool m_muted;
    bool m_cameraEnabled;
    CameraPosition m_cameraPosition;
    std::optional<QString> m_cameraError;
    std::optional<double> m_desiredZoomFactor;
    std::optional<double> m_appliedZoomFactor;
    std::uint64_t m_muteRevision = 0;
    std::uint64_t m_cameraEnabledRevision = 0;
    std::uint64_t m_cameraRevision = 0;
    std::uint64_t m_zoomRevision = 0;
    std::optional<double> m_frontDesiredZoom;
    std::optional<double> m_backDesiredZoom;
    std::optional<double> m_frontAppliedZoom;
    std::optional<double> m_backAppliedZoom;
};

} // namespace hv
