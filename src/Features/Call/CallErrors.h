#pragma once

#include "Media/CaptureError.h"

#include <QString>

#include <exception>
#include <optional>

namespace hv {

//! The sentence of a call failure: a capture error's own, else the exception's text.
QString describeCallError(const std::exception_ptr &error);
//! The capture error `error` holds, if it is one.
std::optional<CaptureError> captureErrorOf(const std::exception_ptr &error);

} // namespace hv
