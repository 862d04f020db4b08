#pragma once

// What the call transport's sources share. Only CallTransport*.cpp include this.

#include <QString>

#include <chrono>
#include <exception>

namespace hv::call_transport {

inline constexpr auto kLockPoll = std::chrono::milliseconds(20);

inline QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace hv::call_transport
