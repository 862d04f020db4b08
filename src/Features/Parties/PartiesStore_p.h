#pragma once

// What the parties store's sources share. Only PartiesStore*.cpp include this.

#include "Networking/Rest/APIFailure.h"

#include <QCoroTask>

#include <QString>

#include <exception>
#include <optional>

namespace hv::parties_store {

inline QCoro::Task<std::optional<QString>> readyToken(std::optional<QString> token)
{
    co_return token;
}

inline bool isGuestEndStatus(int status)
{
    return status == 401 || status == 403 || status == 404 || status == 410;
}

// The status failure behind `error`, if that is what it is.
inline std::optional<APIFailure> statusFailure(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIFailure &failure) {
        if (failure.kind() == APIFailure::Kind::Status) {
            return failure;
        }
    } catch (...) { }
    return std::nullopt;
}

inline const QString kGuestEnded = QStringLiteral("This guest session has expired or was revoked");

} // namespace hv::parties_store
