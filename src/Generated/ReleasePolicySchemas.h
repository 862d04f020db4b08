#pragma once

// The schema section of the release-policy contract: the channel, the policy record and the update request.

#include "CoreModels/Instant.h"
#include "CoreModels/JSONCoding.h"

#include <QHash>
#include <QString>

#include <array>
#include <optional>

namespace hv::api {

//! The release channel of a build; its raw strings are matched exactly.
enum class Channel { TestFlight, AppStore };

inline constexpr std::array kAllChannels{Channel::TestFlight, Channel::AppStore};

std::optional<Channel> channelFromRaw(QStringView raw);
QString channelRaw(Channel channel);

inline size_t qHash(Channel channel, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(channel), seed);
}

//! The release policy of one channel. Only the channel and the update address are required.
struct AppVersionResponse
{
    Channel channel = Channel::AppStore;
    std::optional<Instant> createdAt;
    std::optional<qint64> latestBuild;
    std::optional<QString> latestMarketingVersion;
    std::optional<qint64> minimumRequiredBuild;
    std::optional<QString> minimumRequiredMarketingVersion;
    QString updateUrl; //!< text as received; see updateURL() for the address to open
    std::optional<Instant> updatedAt;

    bool operator==(const AppVersionResponse &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("channel", &AppVersionResponse::channel),
                      field("created_at", &AppVersionResponse::createdAt),
                      field("latest_build", &AppVersionResponse::latestBuild),
                      field("latest_marketing_version", &AppVersionResponse::latestMarketingVersion),
                      field("minimum_required_build", &AppVersionResponse::minimumRequiredBuild),
                      field("minimum_required_marketing_version", &AppVersionResponse::minimumRequiredMarketingVersion),
                      field("update_url", &AppVersionResponse::updateUrl),
                      field("updated_at", &AppVersionResponse::updatedAt));
    }
};

//! The body of the administrative request that replaces a channel's policy. Keys outside the table are
//! refused: the schema allows no additional properties.
struct UpdateRequest
{
    std::optional<QString> auditReason;
    Channel channel = Channel::AppStore;
    std::optional<bool> clearMinimum;
    std::optional<bool> emergencyOverride;
    qint64 latestBuild = 0;
    QString latestMarketingVersion;
    std::optional<qint64> minimumRequiredBuild;
    std::optional<QString> minimumRequiredMarketingVersion;

    bool operator==(const UpdateRequest &) const = default;

    static constexpr bool jsonRefusesUnknownKeys = true;
    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("audit_reason", &UpdateRequest::auditReason),
                      field("channel", &UpdateRequest::channel),
                      field("clear_minimum", &UpdateRequest::clearMinimum),
                      field("emergency_override", &UpdateRequest::emergencyOverride),
                      field("latest_build", &UpdateRequest::latestBuild),
                      field("latest_marketing_version", &UpdateRequest::latestMarketingVersion),
                      field("minimum_required_build", &UpdateRequest::minimumRequiredBuild),
                      field("minimum_required_marketing_version", &UpdateRequest::minimumRequiredMarketingVersion));
    }
};

size_t qHash(const AppVersionResponse &policy, size_t seed = 0) noexcept;
size_t qHash(const UpdateRequest &request, size_t seed = 0) noexcept;

} // namespace hv::api

template <> struct hv::json::EnumStrings<hv::api::Channel>
{
    static constexpr std::string_view typeName = "Channel";
    static constexpr std::array values{std::pair{hv::api::Channel::TestFlight, std::string_view("testFlight")},
                                       std::pair{hv::api::Channel::AppStore, std::string_view("appStore")}};
};
