#pragma once

#include "Async/NextTurn.h"
#include "Networking/Rest/APIFailure.h"
#include "Networking/Rest/AppVersionChecking.h"

#include <QCoroTask>

#include <optional>
#include <vector>

namespace hv::onboarding {

//! Answers on a later turn (not while held) with `answer`, or fails as a transport failure (offline) when there is
//! none.
class FakeAppVersionChecker final : public AppVersionChecking
{
public:
    QCoro::Task<api::AppVersionResponse> appVersion(api::Channel channel, std::stop_token) const override
    {
        asked.push_back(channel);
        co_await nextTurn();
        while (hold) {
            co_await nextTurn();
        }
        if (!answer) {
            throw APIFailure::transport(QStringLiteral("offline"));
        }
        co_return *answer;
    }

    mutable std::vector<api::Channel> asked;
    std::optional<api::AppVersionResponse> answer;
    bool hold = false; //!< while true, no answer arrives
};

} // namespace hv::onboarding
