/*
 * Maps each kind of error to a fixed English sentence, which description() hands to Qt callers as
 * a QString.
 */
#include "Media/CaptureError.h"

namespace hv {

const char *CaptureError::what() const noexcept
{
    switch (m_kind) {
    case Kind::NoCamera:
        return "The requested camera is unavailable.";
    case Kind::PermissionDenied:
        return "Camera access is denied.";
    }
    return "capture error";
}

QString CaptureError::description() const
{
    return QString::fromUtf8(what());
}

} // namespace hv
