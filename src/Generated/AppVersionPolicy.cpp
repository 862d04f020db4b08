/*
 * Interprets a release policy for the running build, falling back to a default wherever a value is
 * absent or unreadable, so a bad policy or build setting does not stop the caller.
 */
#include "Generated/AppVersionPolicy.h"

#include "CoreModels/StrictUrl.h"

namespace hv::api {

QUrl defaultUpdatePage()
{
    if (const auto configured = infoString(bundledAppInfo(), QStringLiteral("HovellaDefaultUpdateURL"))) {
        if (auto url = parseUrl(*configured)) {
            return *url;
        }
    }
    return QUrl(QStringLiteral("https://hovella.dev/download"));
}

QUrl updateURL(const AppVersionResponse &policy, const QUrl &defaultPage)
{
    if (auto url = parseUrl(policy.updateUrl)) {
        return *url;
    }
    return defaultPage;
}

bool requiresUpdate(const AppVersionResponse &policy, const NumericAppVersion &installed)
{
    // Both halves are needed to form a comparable minimum; one alone is ignored.
    if (!policy.minimumRequiredMarketingVersion || !policy.minimumRequiredBuild) {
        return false;
    }
    const auto minimum = NumericAppVersion::make(*policy.minimumRequiredMarketingVersion, *policy.minimumRequiredBuild);
    if (!minimum) {
        return false;
    }
    // The comparison is strict: an installed version equal to the minimum needs no update.
    return installed < *minimum;
}

Channel currentChannel(const std::optional<InfoDictionary> &info)
{
    const auto setting = infoString(info, QStringLiteral("HovellaReleaseChannel"));
    return setting == u"testFlight" ? Channel::TestFlight : Channel::AppStore;
}

} // namespace hv::api
