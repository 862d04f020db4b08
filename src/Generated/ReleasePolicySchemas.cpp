/*
 * Finds a channel for its raw text and the text for a channel, and hashes the policy record and
 * the update request so that they can serve as keys in Qt's hash containers. Each record hash
 * starts from one field and folds in the others one at a time. Optional fields go through helpers
 * that take a separate branch for an absent value.
 */
#include "Generated/ReleasePolicySchemas.h"

namespace hv::api {

namespace {

template <typename T> size_t hashOptional(const std::optional<T> &value, size_t seed)
{
    // An absent value hashes differently from every present one, as equality says.
    return value ? ::qHash(*value, seed ^ 0x9e3779b9U) : ::qHash(0, seed);
}

size_t hashOptionalInstant(const std::optional<Instant> &value, size_t seed)
{
    return hashOptional(value ? std::optional<qint64>(value->time_since_epoch().count()) : std::nullopt, seed);
}

size_t combine(size_t seed, size_t value)
{
    // The shifts make field order count: combine(0, 1) gives 0x9e3779ba, while combine(1, 0) gives
    // 0x9e3779f8.
    return seed ^ (value + 0x9e3779b9U + (seed << 6) + (seed >> 2));
}

} // namespace

std::optional<Channel> channelFromRaw(QStringView raw)
{
    for (const auto &[channel, text] : json::EnumStrings<Channel>::values) {
        if (raw == QLatin1StringView(text.data(), static_cast<qsizetype>(text.size()))) {
            return channel;
        }
    }
    // Text in another case, such as "appstore", or empty text ends here: the caller gets no value
    // instead of a default channel.
    return std::nullopt;
}

QString channelRaw(Channel channel)
{
    const auto raw = json::enumRaw(channel);
    return QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
}

// Reads the same fields as the defaulted operator==, so equal records hash alike under one seed;
// hashing anything equality ignores would break that.
size_t qHash(const AppVersionResponse &policy, size_t seed) noexcept
{
    size_t h = qHash(policy.channel, seed);
    h = combine(h, hashOptionalInstant(policy.createdAt, seed));
    h = combine(h, hashOptional(policy.latestBuild, seed));
    h = combine(h, hashOptional(policy.latestMarketingVersion, seed));
    h = combine(h, hashOptional(policy.minimumRequiredBuild, seed));
    h = combine(h, hashOptional(policy.minimumRequiredMarketingVersion, seed));
    h = combine(h, ::qHash(policy.updateUrl, seed));
    return combine(h, hashOptionalInstant(policy.updatedAt, seed));
}

size_t qHash(const UpdateRequest &request, size_t seed) noexcept
{
    size_t h = hashOptional(request.auditReason, seed);
    h = combine(h, qHash(request.channel, seed));
    h = combine(h, hashOptional(request.clearMinimum, seed));
    h = combine(h, hashOptional(request.emergencyOverride, seed));
    h = combine(h, ::qHash(request.latestBuild, seed));
    h = combine(h, ::qHash(request.latestMarketingVersion, seed));
    h = combine(h, hashOptional(request.minimumRequiredBuild, seed));
    return combine(h, hashOptional(request.minimumRequiredMarketingVersion, seed));
}

} // namespace hv::api
