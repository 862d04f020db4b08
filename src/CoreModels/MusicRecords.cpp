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

QString MusicActivityDTO::id() const
{
    return sessionID.description() + u'|' + caseName(provider) + u'|' + startedByUserID.description();
}

} // namespace hv
