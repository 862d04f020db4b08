#pragma once

#include "Generated/ReleasePolicySchemas.h"

#include <optional>

namespace hv::onboarding {

//! Keeps the last release policy learned for each channel, so that a check whose request fails still enforces
//! the last known minimum. Synchronous, main thread, never fails.
class AppVersionPolicyCaching
{
public:
    virtual ~AppVersionPolicyCaching() = default;

    //! The policy kept for `channel`; nothing when none is kept or it cannot be read.
    virtual std::optional<api::AppVersionResponse> load(api::Channel channel) const = 0;
    //! Files `policy` under the channel it names itself, replacing what was kept there.
    virtual void store(const api::AppVersionResponse &policy) = 0;
};

} // namespace hv::onboarding
