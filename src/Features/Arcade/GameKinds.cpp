/*
 * Holds the lookups behind the party games: fixed facts by kind, the mapping between the picker's
 * kinds and the arcade's, the cover art address and the key of the scene on show. The functions
 * keep no state. partyGameInfo and arcadeKindLook index constant tables by enum value, while a raw
 * string is found by searching the rows. The player minimum and the art slug are read through
 * partyGameInfo, so a change to a row of kPartyGames reaches them too.
 */
#include "Features/Arcade/GameKinds.h"

namespace hv {

namespace {

template <typename Phase> QString phaseText(Phase phase)
{
    // The length is passed along because a string_view need not end in a null character.
    const std::string_view raw = json::enumRaw(phase);
    return QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
}

} // namespace

// The enum value is the index, so the rows of kPartyGames must stand in the order of those values;
// a misplaced row would return another game's facts.
const PartyGameInfo &partyGameInfo(PartyGameKind kind)
{
    return kPartyGames[static_cast<std::size_t>(kind)];
}

std::optional<PartyGameKind> partyGameKind(const QString &raw)
{
    for (const PartyGameInfo &info : kPartyGames) {
        if (raw == QLatin1StringView(info.rawValue)) {
            return info.kind;
        }
    }
    return std::nullopt;
}

std::optional<ArcadeGameDTO::Kind> arcadeKind(PartyGameKind kind)
{
    switch (kind) {
    case PartyGameKind::HeadsUp:
        return ArcadeGameDTO::Kind::HeadsUp;
    case PartyGameKind::Trivia:
        return ArcadeGameDTO::Kind::Trivia;
    case PartyGameKind::Quip:
        return ArcadeGameDTO::Kind::Quip;
    case PartyGameKind::Wavelength:
        return ArcadeGameDTO::Kind::Wavelength;
    case PartyGameKind::Sketch:
    case PartyGameKind::Imposter:
        break;
    }
    return std::nullopt;
}

PartyGameKind partyGameKind(ArcadeGameDTO::Kind kind)
{
    switch (kind) {
    case ArcadeGameDTO::Kind::HeadsUp:
        return PartyGameKind::HeadsUp;
    case ArcadeGameDTO::Kind::Trivia:
        return PartyGameKind::Trivia;
    case ArcadeGameDTO::Kind::Quip:
        return PartyGameKind::Quip;
    case ArcadeGameDTO::Kind::Wavelength:
        break;
    }
    return PartyGameKind::Wavelength;
}

// For Quip, which needs 3, a count of 2 is too small and 3 is enough.
bool needsMorePeople(PartyGameKind kind, int playerCount)
{
    return playerCount >= 1 && playerCount < partyGameInfo(kind).minimumPlayers;
}

QUrl gameArtURL(PartyGameKind kind, const AppConfig &config)
{
    QUrl base = config.apiBaseURL();
    QString path = base.path();
    // setPath replaces the whole path, so a prefix in the base is carried over: /api becomes
    // /api/v1/games/art/drawing for Sketch.
    if (!path.endsWith(u'/')) {
        path += u'/';
    }
    base.setPath(path + u"v1/games/art/" + QLatin1StringView(partyGameInfo(kind).artSlug));
    return base;
}

QUrl gameArtURL(PartyGameKind kind)
{
    return gameArtURL(kind, AppConfig::fromProcess());
}

const ArcadeKindLook &arcadeKindLook(ArcadeGameDTO::Kind kind)
{
    // Rows follow the values of ArcadeGameDTO::Kind, which index them below.
    static constexpr std::array<ArcadeKindLook, 4> kLooks{{
        {"Heads Up", "person.fill.questionmark", "coral", 0.66},
        {"Zazadu Dozide", "bolt.fill", "blue", 0.70},
        {"Rudo Voder", "quote.bubble.fill", "pink", 0.68},
        {"Wavelength", "dial.medium.fill", "purple", 0.66},
    }};
    return kLooks[static_cast<std::size_t>(kind)];
}

// The prefixes keep two games apart when their numbers agree. Heads Up and Quip put the phase in
// the key, so a new phase alone changes it.
QString arcadeSceneKey(const ArcadeGameDTO::Payload &payload)
{
    if (const auto *headsUp = std::get_if<HeadsUpGameDTO>(&payload)) {
        return u"hu-" + phaseText(headsUp->phase) + u'-' + QString::number(headsUp->turn);
    }
    if (const auto *trivia = std::get_if<TriviaGameDTO>(&payload)) {
        return trivia->phase == TriviaGameDTO::Phase::Podium ? QStringLiteral("tr-podium")
                                                             : u"tr-q" + QString::number(trivia->question);
    }
    if (const auto *quip = std::get_if<QuipGameDTO>(&payload)) {
        return u"qp-" + phaseText(quip->phase) + u'-' + QString::number(quip->promptNumber);
    }
    const auto &wavelength = std::get<WavelengthGameDTO>(payload);
    return wavelength.phase == WavelengthGameDTO::Phase::Podium ? QStringLiteral("wl-podium")
                                                                : u"wl-t" + QString::number(wavelength.turn);
}

} // namespace hv
