/*
 * Rethrows a stored exception so that its type can choose the result: a sentence for display, or
 * the capture error itself. Both functions need a non-null pointer, since rethrowing an empty one
 * is undefined.
 */
#include "Features/Call/CallErrors.h"

namespace hv {

QString describeCallError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CaptureError &failure) {
        return failure.description();
    } catch (const std::exception &failure) {
        // CaptureError is caught first so that its own description wins; other standard exceptions
        // give their what() text, read as UTF-8.
        return QString::fromUtf8(failure.what());
    } catch (...) { }
    return QStringLiteral("unknown error");
}

std::optional<CaptureError> captureErrorOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CaptureError &failure) {
        return failure;
    } catch (...) { }
    return std::nullopt;
}

} // namespace hv
