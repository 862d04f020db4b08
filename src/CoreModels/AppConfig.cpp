/*
 * Works out the server addresses and the Spotify settings from the environment, the build's
 * information values and built-in defaults. `resolve` does the choosing and takes both sources as
 * arguments; `fromProcess` feeds it the real ones. The order inside it matters: the API base is
 * settled first, because the invite-link base and the signaling address fall back on it. A value
 * that does not parse never stops the process, it only moves the choice to the next fallback.
 */
#include "CoreModels/AppConfig.h"

#include "CoreModels/Logging.h"
#include "CoreModels/StrictUrl.h"

#include <QProcessEnvironment>

namespace hv {

namespace {

const QString kApiURLVariable = QStringLiteral("HOVELLA_API_URL");
const QString kSignalingURLVariable = QStringLiteral("HOVELLA_SIGNALING_URL");
const QString kInviteLinkBaseVariable = QStringLiteral("HOVELLA_INVITE_LINK_BASE");
const QString kSpotifyClientIDVariable = QStringLiteral("HOVELLA_SPOTIFY_CLIENT_ID");
const QString kSpotifyRedirectVariable = QStringLiteral("HOVELLA_SPOTIFY_REDIRECT_URI");

// Keys of the same five settings among the build's information values, used when the variable is
// not set.
const QString kApiURLKey = QStringLiteral("HovellaAPIBaseURL");
const QString kSignalingURLKey = QStringLiteral("HovellaSignalingURL");
const QString kInviteLinkBaseKey = QStringLiteral("HovellaInviteLinkBase");
const QString kSpotifyClientIDKey = QStringLiteral("HovellaSpotifyClientID");
const QString kSpotifyRedirectKey = QStringLiteral("HovellaSpotifyRedirectURI");

// Keeps "not set" apart from "set to nothing": only the former lets `value_or` in `resolve` move
// on to the bundle key.
std::optional<QString> environmentValue(const AppConfig::Environment &environment, const QString &name)
{
    const auto it = environment.constFind(name);
    if (it == environment.constEnd()) {
        return std::nullopt;
    }
    return *it; // present counts, even when empty
}

// URLs may carry user information, so only the variable's name is logged.
void warnUnparseable(const QString &variable, const char *fallback)
{
    qCWarning(lcConfig, "config env=%s unparseable fallback=%s", qUtf8Printable(variable), fallback);
}

} // namespace

AppConfig::AppConfig(QUrl apiBaseURL,
                     QUrl signalingURL,
                     QUrl inviteLinkBase,
                     QString spotifyClientID,
                     QUrl spotifyRedirectURI)
    : m_apiBaseURL(std::move(apiBaseURL))
    , m_signalingURL(std::move(signalingURL))
    , m_inviteLinkBase(std::move(inviteLinkBase))
    , m_spotifyClientID(std::move(spotifyClientID))
    , m_spotifyRedirectURI(std::move(spotifyRedirectURI))
{ }

// `apiBaseURL` is copied, not moved, because the derivation beside it reads it too and the order
// in which arguments are evaluated is not fixed.
AppConfig::AppConfig(QUrl apiBaseURL, QUrl inviteLinkBase, QString spotifyClientID, QUrl spotifyRedirectURI)
    : AppConfig(apiBaseURL,
                signalingURLFromAPIBase(apiBaseURL),
                std::move(inviteLinkBase),
                std::move(spotifyClientID),
                std::move(spotifyRedirectURI))
{ }

// Text rather than a URL, because `resolve` puts it through the same parsing as a configured value
// and may pass it on as the invite-link text.
QString AppConfig::defaultAPIBaseText()
{
    return QStringLiteral("http://127.0.0.1:8000");
}

QString AppConfig::defaultSpotifyRedirectText()
{
    return QStringLiteral("dev-hovella-spotify-login://callback");
}

QUrl AppConfig::signalingURLFromAPIBase(const QUrl &apiBaseURL)
{
    QUrl url = apiBaseURL;
    // QUrl keeps schemes in lower case, so "HTTPS://" counts as https too and never downgrades to "ws".
    url.setScheme(apiBaseURL.scheme() == u"https" ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setPath(QStringLiteral("/v1/ws"));
    return url;
}

AppConfig AppConfig::resolve(const Environment &environment, const std::optional<InfoDictionary> &info)
{
    // Dereferenced without a check, so the built-in text must stay one that `parseUrl` accepts.
    const QUrl defaultAPIBase = *parseUrl(defaultAPIBaseText());

    // 1. API base: an environment value that does not parse falls to the default, not to the bundle key.
    const auto apiFromEnvironment = environmentValue(environment, kApiURLVariable);
    const QString apiText = apiFromEnvironment.value_or(infoString(info, kApiURLKey).value_or(defaultAPIBaseText()));
    QUrl apiBaseURL = defaultAPIBase;
    if (auto parsed = parseUrl(apiText)) {
        // A bundle value that does not parse also leaves the default in place, but without a
        // warning; only environment values are reported.
        apiBaseURL = *parsed;
    } else if (apiFromEnvironment) {
        warnUnparseable(kApiURLVariable, "default");
    }

    // 2. Invite-link base: defaults to the raw text chosen for the API base.
    const auto inviteFromEnvironment = environmentValue(environment, kInviteLinkBaseVariable);
    const QString inviteText = inviteFromEnvironment.value_or(infoString(info, kInviteLinkBaseKey).value_or(apiText));
    // Stays in force when the text does not parse. If that text was a bad `apiText`, the invite
    // base thus ends up at the default API base as well.
    QUrl inviteLinkBase = apiBaseURL;
    if (auto parsed = parseUrl(inviteText)) {
        inviteLinkBase = *parsed;
    } else if (inviteFromEnvironment) {
        warnUnparseable(kInviteLinkBaseVariable, "api_base");
    }

    // 3. Signaling: an environment value that does not parse falls to the derived address, not the bundle key.
    const auto signalingFromEnvironment = environmentValue(environment, kSignalingURLVariable);
    // Stays unset when neither source has a value; there is no default text, since the fallback is
    // built from the API base that was settled above.
    const auto signalingText = signalingFromEnvironment ? signalingFromEnvironment : infoString(info, kSignalingURLKey);
    QUrl signalingURL;
    if (signalingText) {
        if (auto parsed = parseUrl(*signalingText)) {
            signalingURL = *parsed;
        } else if (signalingFromEnvironment) {
            warnUnparseable(kSignalingURLVariable, "derived");
        }
    }
    // Covers both no setting and one that did not parse, as `signalingURL` was left untouched in
    // either case.
    if (signalingURL.isEmpty()) {
        signalingURL = signalingURLFromAPIBase(apiBaseURL);
        // An API base can parse and still not take the signaling form; the default base is then
        // used for signaling alone, while `apiBaseURL` keeps its value.
        if (!signalingURL.isValid()) {
            signalingURL = signalingURLFromAPIBase(defaultAPIBase);
        }
    }

    // 4. Spotify client identifier: used as found, even empty.
    const QString spotifyClientID = environmentValue(environment, kSpotifyClientIDVariable)
                                        .value_or(infoString(info, kSpotifyClientIDKey).value_or(QString()));

    // 5. Spotify redirect: unlike the addresses above, a bad environment value falls back to the bundle key.
    std::optional<QUrl> redirect;
    // The steps run on as long as `redirect` is unset: a bad variable is logged and the bundle key
    // tried, and a bad bundle value gives way to the default.
    if (const auto fromEnvironment = environmentValue(environment, kSpotifyRedirectVariable)) {
        redirect = parseUrl(*fromEnvironment);
        if (!redirect) {
            warnUnparseable(kSpotifyRedirectVariable, "bundle_or_default");
        }
    }
    if (!redirect) {
        if (const auto fromInfo = infoString(info, kSpotifyRedirectKey)) {
            redirect = parseUrl(*fromInfo);
        }
    }
    if (!redirect) {
        redirect = parseUrl(defaultSpotifyRedirectText());
    }

    // `redirect` is dereferenced unchecked, which holds only while the default redirect text
    // parses.
    return AppConfig(apiBaseURL, signalingURL, inviteLinkBase, spotifyClientID, *redirect);
}

// Copies the variables into a plain hash, so `resolve` does not depend on the process and can be
// given any set of values. The copy does not follow later changes to the environment.
AppConfig::Environment AppConfig::processEnvironment()
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    Environment environment;
    const QStringList keys = system.keys();
    for (const auto &key : keys) {
        environment.insert(key, system.value(key));
    }
    return environment;
}

// Reads the environment and resolves afresh on each call; no result is kept here, so two calls can
// differ if the environment changed in between.
AppConfig AppConfig::fromProcess()
{
    return resolve(processEnvironment(), bundledAppInfo());
}

} // namespace hv
