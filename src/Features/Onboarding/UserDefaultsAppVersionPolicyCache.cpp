/*
 * Keeps one release policy per channel in the user defaults, turning it into JSON on the way in
 * and checking it strictly on the way out. A store encodes first and writes only when that worked,
 * so a policy that cannot be encoded leaves the earlier record in place. A load takes a record
 * whole or not at all: one bad member makes it read as no policy. Both reach the defaults by
 * calling the opener chosen at construction, and neither tells its caller of a failure.
 */
#include "Features/Onboarding/UserDefaultsAppVersionPolicyCache.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace hv::onboarding {

namespace {

using Json = nlohmann::json;

// Missing and null both read as absent; any other type than the expected one makes the record unreadable.
bool readInt(const Json &object, const char *key, std::optional<qint64> &out)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        out.reset();
        return true;
    }
    if (it->is_number_unsigned()) {
        // The parser holds non-negative integers as unsigned, so ordinary build numbers come
        // through here. This test must stand before the signed one, which is true of unsigned
        // numbers too. A value such as 9223372036854775808 does not fit qint64 and is refused
        // rather than wrapped to a negative one.
        const auto value = it->get<std::uint64_t>();
        if (value > std::uint64_t(std::numeric_limits<qint64>::max())) {
            return false;
        }
        out = qint64(value);
        return true;
    }
    // Parsed integers that get this far are negative. A number written as 12.0 is a floating-point
    // one and falls through to the refusal.
    if (it->is_number_integer()) {
        out = it->get<std::int64_t>();
        return true;
    }
    return false;
}

bool readText(const Json &object, const char *key, std::optional<QString> &out)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        out.reset();
        return true;
    }
    if (!it->is_string()) {
        return false;
    }
    out = QString::fromStdString(it->get<std::string>());
    return true;
}

} // namespace

// The name is copied into the closure, which runs later than this constructor. The choice between
// suite and standard defaults is made again on each call, so a suite that fails to open once may
// still be used the next time.
UserDefaultsAppVersionPolicyCache::UserDefaultsAppVersionPolicyCache(std::optional<QString> suiteName)
    : m_open([suiteName] {
        if (suiteName) {
            if (auto suite = UserDefaults::suite(*suiteName)) {
                return *suite;
            }
        }
        return UserDefaults::standard();
    })
{ }

UserDefaultsAppVersionPolicyCache UserDefaultsAppVersionPolicyCache::over(UserDefaults defaults)
{
    // The default opener is only a placeholder: it is replaced before it ever runs.
    UserDefaultsAppVersionPolicyCache cache;
    cache.m_open = [defaults] {
        return defaults;
    };
    return cache;
}

std::optional<QByteArray> UserDefaultsAppVersionPolicyCache::encode(const api::AppVersionResponse &policy)
{
    // The JSON library reports its failures by throwing, for example when dump() meets text that
    // is not valid UTF-8.
    try {
        Json record = Json::object();
        record["channel"] = api::channelRaw(policy.channel).toStdString();
        if (policy.latestBuild) {
            record["latestBuild"] = std::int64_t(*policy.latestBuild);
        }
        if (policy.latestMarketingVersion) {
            record["latestMarketingVersion"] = policy.latestMarketingVersion->toStdString();
        }
        if (policy.minimumRequiredBuild) {
            record["minimumRequiredBuild"] = std::int64_t(*policy.minimumRequiredBuild);
        }
        if (policy.minimumRequiredMarketingVersion) {
            record["minimumRequiredMarketingVersion"] = policy.minimumRequiredMarketingVersion->toStdString();
        }
        record["updateURL"] = policy.updateUrl.toStdString();
        return QByteArray::fromStdString(record.dump());
    } catch (const Json::exception &) {
        return std::nullopt;
    }
}

std::optional<api::AppVersionResponse> UserDefaultsAppVersionPolicyCache::decode(const QByteArray &data)
{
    // With exceptions turned off, a syntax error or empty input gives a discarded value, which the
    // next test catches.
    const Json record = Json::parse(data.cbegin(), data.cend(), nullptr, false);
    if (record.is_discarded() || !record.is_object()) {
        return std::nullopt;
    }
    const auto channel = record.find("channel");
    const auto updateURL = record.find("updateURL");
    if (channel == record.end() || !channel->is_string() || updateURL == record.end() || !updateURL->is_string()) {
        return std::nullopt;
    }
    const auto known = api::channelFromRaw(QString::fromStdString(channel->get<std::string>()));
    if (!known) {
        return std::nullopt;
    }
    api::AppVersionResponse policy;
    policy.channel = *known;
    policy.updateUrl = QString::fromStdString(updateURL->get<std::string>());
    if (!readInt(record, "latestBuild", policy.latestBuild)
        || !readText(record, "latestMarketingVersion", policy.latestMarketingVersion)
        || !readInt(record, "minimumRequiredBuild", policy.minimumRequiredBuild)
        || !readText(record, "minimumRequiredMarketingVersion", policy.minimumRequiredMarketingVersion)) {
        return std::nullopt;
    }
    return policy;
}

std::optional<api::AppVersionResponse> UserDefaultsAppVersionPolicyCache::load(api::Channel channel) const
{
    const QVariant stored = m_open().value(kKeyPrefix + api::channelRaw(channel));
    if (!stored.isValid()) {
        return std::nullopt;
    }
    // An unreadable record stays where it is: the next successful check replaces it.
    auto policy = decode(stored.toByteArray());
    // The channel inside the record must agree with the key it was found under, so a record filed
    // under another channel's key is not served.
    if (!policy || policy->channel != channel) {
        return std::nullopt;
    }
    return policy;
}

void UserDefaultsAppVersionPolicyCache::store(const api::AppVersionResponse &policy)
{
    const auto data = encode(policy);
    if (!data) {
        return;
    }
    UserDefaults defaults = m_open();
    defaults.setValue(kKeyPrefix + api::channelRaw(policy.channel), *data);
    defaults.sync();
}

} // namespace hv::onboarding
