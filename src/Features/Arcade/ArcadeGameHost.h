#pragma once

#include "Async/Clock.h"
#include "CoreModels/ArcadeRecords.h"
#include "CoreModels/Identifier.h"
#include "Features/Arcade/ArcadeStore.h"
#include "Features/Arcade/GameHost.h"
#include "Features/Ports/GameStoreHost.h"

#include <QCoroTask>

#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace hv {

//! The arcade as the in-call screen drives it. It asks for the stage when a new round starts and at each new
//! moment that waits for the viewer (the guesser's turn to get ready, a vote, the psychic's clue).
struct ArcadeGameFamily
{
    using Store = ArcadeStore;
    using Panel = NoGamePanel;
    static constexpr GameStoreHost::StageKind kStageKind = GameStoreHost::StageKind::Arcade;
    static constexpr int kStagePriority = 2;

    static bool starts(PartyGameKind kind);
    static QCoro::Task<void> start(ArcadeStore &store, PartyGameKind kind);
    static QString activeSymbol(const ArcadeStore &store);
    //! The round, and the moment at which the viewer must act.
    static std::array<std::optional<QString>, 2> moments(const ArcadeStore &store);

    //! The moment at which the viewer must act in `game`, or none: "headsup-<turn>" for the guesser getting
    //! ready, "quip-vote-<prompt>" while voting, "wavelength-<turn>" for the psychic's clue.
    static std::optional<QString> attentionKey(const std::optional<ArcadeGameDTO> &game, const UserID &viewer);
};

using ArcadeGameHost = GameHost<ArcadeGameFamily>;

//! A maker of arcade stores over the user's signaling channel.
GameStoreMaker arcadeGameMaker(UserID viewer,
                               ArcadeSignaling &signaling,
                               std::shared_ptr<Clock> clock,
                               ArcadeStore::CalibratedOffset calibratedOffset = {});

} // namespace hv
