/*
 * Keeps the wished call controls as plain values paired with counters, and turns writes into Qt
 * signals. A write stores its value first and raises its revision afterwards, so whoever reacts to
 * the revision signal already reads the new value. Answers from the transport come back through
 * the confirm and revert methods, which compare the revision they were asked at and refuse an
 * overtaken one. Zoom is held twice: in slots per camera, and as the factors of the selected
 * camera, which are refilled from the slots on a camera change.
 */
#include "Features/Call/CallControlIntent.h"

#include "CoreModels/Notifying.h"
#include "Media/CaptureError.h"

#include <utility>

namespace hv {

CallControlIntent::CallControlIntent(bool muted, bool cameraEnabled, CameraPosition position, QObject *parent)
    : QObject(parent)
    , m_muted(muted)
    , m_cameraEnabled(cameraEnabled)
    , m_cameraPosition(position)
{ }

// Empty until a zoom has been asked for or confirmed on that camera.
std::optional<double> CallControlIntent::desiredZoom(CameraPosition position) const
{
    return position == CameraPosition::Back ? m_backDesiredZoom : m_frontDesiredZoom;
}

std::optional<double> CallControlIntent::appliedZoom(CameraPosition position) const
{
    return position == CameraPosition::Back ? m_backAppliedZoom : m_frontAppliedZoom;
}

void CallControlIntent::setMuted(bool muted)
{
    setNotifying(m_muted, muted, this, &CallControlIntent::mutedChanged);
    ++m_muteRevision;
    Q_EMIT muteRevisionChanged();
}

void CallControlIntent::setCameraEnabled(bool enabled)
{
    setNotifying(m_cameraEnabled, enabled, this, &CallControlIntent::cameraEnabledChanged);
    // Turning the camera off leaves an earlier error in place.
    if (enabled) {
        setCameraError(std::nullopt);
    }
    ++m_cameraEnabledRevision;
    Q_EMIT cameraEnabledRevisionChanged();
}

void CallControlIntent::noteCameraFailure(const CaptureError &error)
{
    setNotifying(m_cameraEnabled, false, this, &CallControlIntent::cameraEnabledChanged);
    setCameraError(error.description());
    // Raised so that an apply still waiting on the older revision sees that the wish has moved to
    // off.
    ++m_cameraEnabledRevision;
    Q_EMIT cameraEnabledRevisionChanged();
}

CameraPosition CallControlIntent::toggleCameraPosition()
{
    setCameraPosition(m_cameraPosition == CameraPosition::Front ? CameraPosition::Back : CameraPosition::Front);
    setCameraError(std::nullopt);
    ++m_cameraRevision;
    Q_EMIT cameraRevisionChanged();
    // Runs after the position has changed, so the published factors belong to the newly selected
    // camera.
    restoreZoom(m_cameraPosition);
    return m_cameraPosition;
}

CameraPosition CallControlIntent::resetCameraPosition()
{
    setCameraPosition(CameraPosition::Front);
    setCameraError(std::nullopt);
    ++m_cameraRevision;
    Q_EMIT cameraRevisionChanged();
    restoreZoom(CameraPosition::Front);
    return m_cameraPosition;
}

bool CallControlIntent::confirmCameraPosition(CameraPosition position, std::uint64_t revision)
{
    // Two quick toggles from revision 3 lead to 5; the answer to 4 is refused here and the later
    // choice stays selected.
    if (revision != m_cameraRevision) {
        return false;
    }
    // The revision stays as it is, since a confirmation asks for nothing new to be applied.
    setCameraPosition(position);
    setCameraError(std::nullopt);
    restoreZoom(position);
    return true;
}

bool CallControlIntent::revertCameraPosition(const QString &errorDescription,
                                             CameraPosition position,
                                             std::uint64_t revision)
{
    if (revision != m_cameraRevision) {
        return false;
    }
    setCameraPosition(position);
    setCameraError(errorDescription);
    // Unlike a confirmation, a revert changes the wish and so counts as a write: reverting
    // revision 5 leads to 6, and a further answer for 5 is refused.
    ++m_cameraRevision;
    Q_EMIT cameraRevisionChanged();
    restoreZoom(position);
    return true;
}

std::uint64_t CallControlIntent::setDesiredZoom(CameraPosition position, double factor)
{
    // One counter serves both cameras, so a request on one also overtakes a pending request on the
    // other.
    ++m_zoomRevision;
    Q_EMIT zoomRevisionChanged();
    rememberDesiredZoom(position, factor);
    if (m_cameraPosition == position) {
        setDesiredZoomFactor(factor);
    }
    return m_zoomRevision;
}

bool CallControlIntent::confirmZoom(CameraPosition position, std::optional<std::uint64_t> revision, double factor)
{
    // A report without a revision is accepted whatever requests are pending.
    if (revision && *revision != m_zoomRevision) {
        return false;
    }
    // The reported factor replaces the wish too: if 3.0 was asked for and 2.0 is reported, both
    // desired and applied become 2.0.
    rememberDesiredZoom(position, factor);
    rememberAppliedZoom(position, factor);
    if (m_cameraPosition == position) {
        setDesiredZoomFactor(factor);
        setAppliedZoomFactor(factor);
    }
    return true;
}

void CallControlIntent::setCameraError(std::optional<QString> error)
{
    setNotifying(m_cameraError, std::move(error), this, &CallControlIntent::cameraErrorChanged);
}

void CallControlIntent::setCameraPosition(CameraPosition position)
{
    setNotifying(m_cameraPosition, position, this, &CallControlIntent::cameraPositionChanged);
}

void CallControlIntent::setDesiredZoomFactor(std::optional<double> factor)
{
    setNotifying(m_desiredZoomFactor, factor, this, &CallControlIntent::desiredZoomFactorChanged);
}

void CallControlIntent::setAppliedZoomFactor(std::optional<double> factor)
{
    setNotifying(m_appliedZoomFactor, factor, this, &CallControlIntent::appliedZoomFactorChanged);
}

// A camera with empty slots clears the factors, so the other camera's zoom doesn't linger.
void CallControlIntent::restoreZoom(CameraPosition position)
{
    setDesiredZoomFactor(desiredZoom(position));
    setAppliedZoomFactor(appliedZoom(position));
}

void CallControlIntent::rememberDesiredZoom(CameraPosition position, double factor)
{
    auto &slot = position == CameraPosition::Back ? m_backDesiredZoom : m_frontDesiredZoom;
    // An empty slot differs from any factor, so the first value notifies as well.
    if (std::exchange(slot, factor) != factor) {
        Q_EMIT rememberedZoomsChanged();
    }
}

void CallControlIntent::rememberAppliedZoom(CameraPosition position, double factor)
{
    auto &slot = position == CameraPosition::Back ? m_backAppliedZoom : m_frontAppliedZoom;
    if (std::exchange(slot, factor) != factor) {
        Q_EMIT rememberedZoomsChanged();
    }
}

} // namespace hv

#include "moc_CallControlIntent.cpp"
