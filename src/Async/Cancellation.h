#pragma once

#include <exception>
#include <stop_token>

namespace hv {

//! Thrown by the toolkit's awaits when their `std::stop_token` is stopped (or the producer they wait on is gone).
//! `TaskHandle`, `detach` and `TaskGroup` drop it quietly; everything else treats it as "stop now, no error".
class CancelledError : public std::exception
{
public:
    const char *what() const noexcept override { return "cancelled"; }
};

//! Throws `CancelledError` when `token` has been stopped: a cancellation point for code between awaits.
inline void throwIfCancelled(const std::stop_token &token)
{
    if (token.stop_requested()) {
        throw CancelledError();
    }
}

//! Whether `error` holds a `CancelledError`.
bool isCancellation(const std::exception_ptr &error) noexcept;

} // namespace hv
