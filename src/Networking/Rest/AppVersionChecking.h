#pragma once

#include "Generated/ReleasePolicySchemas.h"

#include <QCoroTask>

#include <stop_token>

namespace hv {

//! What the app-version gate needs of the REST interface; implemented by APIClient.
class AppVersionChecking
{
public:
    virtual ~AppVersionChecking() = default;

    virtual QCoro::Task<api::AppVersionResponse> appVersion(api::Channel channel, std::stop_token stop = {}) const = 0;
};

} // namespace hv
