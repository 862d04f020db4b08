#pragma once

#include <QString>

#include <exception>

namespace hv {

//! Why a camera source could not capture. The description is the text the call shows as its camera error.
class CaptureError : public std::exception
{
public:
    enum class Kind { NoCamera, PermissionDenied };

    explicit CaptureError(Kind kind)
        : m_kind(kind)
    { }
    static CaptureError noCamera() { return CaptureError(Kind::NoCamera); }
    static CaptureError permissionDenied() { return CaptureError(Kind::PermissionDenied); }

    Kind kind() const { return m_kind; }
    //! "The requested camera is unavailable." or "Camera access is denied."
    QString description() const;
    const char *what() const noexcept override;

    bool operator==(const CaptureError &other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

} // namespace hv
