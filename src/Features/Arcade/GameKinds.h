#pragma once

#include "CoreModels/AppConfig.h"
#include "CoreModels/ArcadeRecords.h"
#include "Features/Ports/PartyGameKind.h"

#include <QString>
#include <QUrl>

#include <array>
#include <optional>

namespace hv {

//! What the picker shows of a game and what it needs.
struct PartyGameInfo
{
    PartyGameKind kind;
    const char *rawValue;
    const char *title;
    const char *symbol; //!< a name of the design system's symbol catalogue
    const char *tint; //!< a colour of the theme, by its property name
    int minimumPlayers;
    const char *artSlug;
};

inline constexpr std::array<PartyGameInfo, 6> kPartyGames{{
    {PartyGameKind::Sketch, "sketch", "Sketch", "scribble.variable", "blue", 2, "drawing"},
    {PartyGameKind::Imposter, "imposter", "Imposter", "theatermasks.fill", "purple", 3, "imposter"},
    {PartyGameKind::HeadsUp, "headsUp", "Heads Up", "person.fill.questionmark", "coral", 2, "headsup"},
    {PartyGameKind::Trivia, "trivia", "Zazadu Dozide", "bolt.fill", "blue", 2, "trivia"},
    {PartyGameKind::Quip, "quip", "Rudo Voder", "quote.bubble.fill", "pink", 3, "quip"},
    {PartyGameKind::Wavelength, "wavelength", "Wavelength", "dial.medium.fill", "purple", 2, "wavelength"},
}};

const PartyGameInfo &partyGameInfo(PartyGameKind kind);
//! The kind whose raw value is `raw`, if any.
std::optional<PartyGameKind> partyGameKind(const QString &raw);
//! The arcade game of the same name; none for Sketch and Imposter.
std::optional<ArcadeGameDTO::Kind> arcadeKind(PartyGameKind kind);
PartyGameKind partyGameKind(ArcadeGameDTO::Kind kind);

//! Whether a call of `playerCount` people is too small for the game; an unknown count (below 1) never is.
bool needsMorePeople(PartyGameKind kind, int playerCount);

//! The game's cover art under the REST base of `config`.
QUrl gameArtURL(PartyGameKind kind, const AppConfig &config);
//! The same under the configuration as the process sees it now, so an override of the REST base moves the art.
QUrl gameArtURL(PartyGameKind kind);

//! How the arcade sheet presents a running game of a kind.
struct ArcadeKindLook
{
    const char *title;
    const char *symbol;
    const char *tint;
    double heightShare; //!< of the container's height
};
const ArcadeKindLook &arcadeKindLook(ArcadeGameDTO::Kind kind);

//! Changes exactly when the arcade panel presents a new scene: a trivia question and its reveal share one, and
//! so do the phases of one Wavelength turn.
QString arcadeSceneKey(const ArcadeGameDTO::Payload &payload);

} // namespace hv
