#pragma once

#include "Async/Clock.h"
#include "Features/Arcade/GameHost.h"
#include "Features/Ports/GameStoreHost.h"
#include "Features/Sketch/DrawingGameStore.h"
#include "Features/Sketch/DrawingPanelModel.h"
#include "Features/Sketch/GameStore.h"
#include "Features/Sketch/ImposterPanelModel.h"

#include <QCoroTask>

#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace hv {

//! The Sketch store of one party as the in-call screen drives it, with its panel's presenter. It asks for the
//! stage at each new turn, when every member must see who draws and the board.
struct DrawingGameFamily
{
    using Store = DrawingGameStore;
    using Panel = DrawingPanelModel;
    static constexpr GameStoreHost::StageKind kStageKind = GameStoreHost::StageKind::Drawing;
    static constexpr int kStagePriority = 0;

    static bool starts(PartyGameKind kind) { return kind == PartyGameKind::Sketch; }
    static QCoro::Task<void> start(DrawingGameStore &store, PartyGameKind) { return store.start(); }
    static QString activeSymbol(const DrawingGameStore &store);
    //! The turn (or round) on the canvas.
    static std::array<std::optional<QString>, 1> moments(const DrawingGameStore &store);
};

//! The Imposter store of one party as the in-call screen drives it, with its panel's presenter. It asks for the
//! stage at each new round and when the vote is called.
struct ImposterGameFamily
{
    using Store = GameStore;
    using Panel = ImposterPanelModel;
    static constexpr GameStoreHost::StageKind kStageKind = GameStoreHost::StageKind::Imposter;
    static constexpr int kStagePriority = 1;

    static bool starts(PartyGameKind kind) { return kind == PartyGameKind::Imposter; }
    static QCoro::Task<void> start(GameStore &store, PartyGameKind) { return store.start(); }
    static QString activeSymbol(const GameStore &store);
    //! The round and its phase.
    static std::array<std::optional<QString>, 1> moments(const GameStore &store);
};

using DrawingGameHost = GameHost<DrawingGameFamily>;
using ImposterGameHost = GameHost<ImposterGameFamily>;

GameStoreMaker drawingGameMaker(UserID viewer,
                                DrawingSignaling &signaling,
                                std::shared_ptr<Clock> clock,
                                DrawingGameStore::CalibratedOffset calibratedOffset = {});
GameStoreMaker imposterGameMaker(UserID viewer, GameSignaling &signaling, std::shared_ptr<Clock> clock);

} // namespace hv
