/*
 * Decides which extra host may serve assets. The environment variable is looked at first, then the
 * build's information value, and each candidate has to pass bareHost. An empty result means that
 * no extra host is allowed.
 */
#include "Networking/Rest/AssetHostSetting.h"

#include "Networking/Rest/Logging.h"

#include <QUrl>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

std::optional<QString> bareHost(const QString &value)
{
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    // A scheme is put in front so that QUrl reads the text as a host and exposes anything extra as
    // its own part: "cdn.example.com:8080" shows port 8080 and is refused.
    const QUrl probe(u"https://"_s + trimmed);
    // The last comparison catches input whose host QUrl reports differently from what was typed,
    // such as "[::1]", which comes back without brackets. Upper case is accepted and returned in
    // lower case.
    if (!probe.isValid() || probe.host().isEmpty() || probe.port() != -1 || !probe.path().isEmpty()
        || !probe.userInfo().isEmpty() || probe.hasQuery() || probe.hasFragment()
        || probe.host() != trimmed.toLower()) {
        return std::nullopt;
    }
    return probe.host();
}

} // namespace

QString resolveAssetHost(const AppConfig::Environment &environment, const std::optional<InfoDictionary> &info)
{
    const auto fromEnvironment = environment.constFind(u"HOVELLA_ASSET_HOST"_s);
    // A blank variable counts as unset and falls through to the information value.
    if (fromEnvironment != environment.constEnd() && !fromEnvironment->trimmed().isEmpty()) {
        if (const auto host = bareHost(*fromEnvironment)) {
            return *host;
        }
        qCWarning(lcNet, "ignoring HOVELLA_ASSET_HOST: not a bare host name");
        // A variable that is set but malformed ends the search; the information value is not used
        // in its place.
        return {};
    }
    if (const auto fromInfo = infoString(info, u"HovellaAssetHost"_s)) {
        if (const auto host = bareHost(*fromInfo)) {
            return *host;
        }
        if (!fromInfo->trimmed().isEmpty()) {
            qCWarning(lcNet, "ignoring HovellaAssetHost: not a bare host name");
        }
    }
    return {};
}

QString assetHostFromProcess()
{
    return resolveAssetHost(AppConfig::processEnvironment(), bundledAppInfo());
}

} // namespace hv
