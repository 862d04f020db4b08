/*
 * Names music providers, filters artwork links and composes an activity's identity.
 */
#include "CoreModels/MusicRecords.h"

namespace hv {

using namespace Qt::StringLiterals;

QString title(MusicProviderID provider)
{
    switch (provider) {
    case MusicProviderID::Spotify:
        return u"Spotify"_s;
    case MusicProviderID::AppleMusic:
        return u"Apple Music"_s;
    }
    // Reaching this is undefined behaviour, so a new provider needs its own case above.
    Q_UNREACHABLE();
    return {};
}

QString caseName(MusicProviderID provider)
{
    switch (provider) {
    case MusicProviderID::Spotify:
        return u"spotify"_s;
    case MusicProviderID::AppleMusic:
        return u"appleMusic"_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<QUrl> webArtworkURL(const std::optional<QUrl> &url)
{
    // A relative link such as "cover.png" can be valid yet has no host.
    if (!url || !url->isValid() || url->host().isEmpty()) {
        return std::nullopt;
    }
    const QString scheme = url->scheme().toLower();
    if (scheme != u"https"_s && scheme != u"http"_s) {
        return std::nullopt;
    }
    return url;
}

QString MusicActivityDTO::id() const
{
    // startedAt is left out: the same member restarting the same provider in one session gets an
    // equal id.
    return sessionID.description() + u'|' + caseName(provider) + u'|' + startedByUserID.description();
}

} // namespace hv
