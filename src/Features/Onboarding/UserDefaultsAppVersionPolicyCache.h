#pragma once

#include "Features/Onboarding/AppVersionPolicyCaching.h"
#include "Platform/UserDefaults.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace hv::onboarding {

//! Release policies kept in the user defaults: one compact JSON object per channel under
//! "hovella.app-version-policy." and the channel's raw string. The members are "channel", "latestBuild",
//! "latestMarketingVersion", "minimumRequiredBuild", "minimumRequiredMarketingVersion" and "updateURL"; absent
//! optionals are left out. The dates of a policy are not kept.
class UserDefaultsAppVersionPolicyCache final : public AppVersionPolicyCaching
{
public:
    static inline const QString kKeyPrefix = QStringLiteral("hovella.app-version-policy.");

    //! The named suite when it is given and can be opened, otherwise the application's defaults; opened anew on
    //! every load and store.
    explicit UserDefaultsAppVersionPolicyCache(std::optional<QString> suiteName = std::nullopt);
    //! Over the given defaults (tests, tools).
    static UserDefaultsAppVersionPolicyCache over(UserDefaults defaults);

    std::optional<api::AppVersionResponse> load(api::Channel channel) const override;
    void store(const api::AppVersionResponse &policy) override;

    //! The stored form of `policy`; nothing when it cannot be encoded.
    static std::optional<QByteArray> encode(const api::AppVersionResponse &policy);
    //! A stored record read back; nothing when it is not a JSON object, lacks a text "channel" or "updateURL"
    //! naming a known channel, or holds an optional member of the wrong type. Unknown members are ignored.
    static std::optional<api::AppVersionResponse> decode(const QByteArray &data);

private:
    std::function<UserDefaults()> m_open;
};

} // namespace hv::onboarding
