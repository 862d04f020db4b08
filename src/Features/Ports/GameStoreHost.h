#pragma once

#include "CoreModels/Identifier.h"
#include "Features/Ports/PartyGameKind.h"

#include <QCoroTask>

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <stop_token>

namespace hv {

//! One game store of the in-call screen, as the screen drives it: made for the current party, followed while that
//! party stays current, started from the picker, and shown on the game stage while it holds a game. Each game
//! family (the arcade, the drawing game, the imposter game) has its own.
class GameStoreHost : public QObject
{
    Q_OBJECT
    //! The panel the stage shows for this store.
    Q_PROPERTY(StageKind stageKind READ stageKind CONSTANT FINAL)
    //! The store the panel follows.
    Q_PROPERTY(QObject *store READ storeObject CONSTANT FINAL)
    //! The presenter of the family's panel, for the families whose host makes one; null for the others.
    Q_PROPERTY(QObject *panel READ panelObject CONSTANT FINAL)

public:
    //! The game stage's panels, one per family: the arcade's sheet, the drawing game's and the imposter game's.
    enum class StageKind { Arcade, Drawing, Imposter };
    Q_ENUM(StageKind)

    using QObject::QObject;

    virtual StageKind stageKind() const = 0;
    //! When two games run at once the lower value takes the stage (drawing, then imposter, then arcade).
    virtual int stagePriority() const = 0;
    //! Whether the picker's `kind` is started in this store.
    virtual bool starts(PartyGameKind kind) const = 0;
    //! Follows the party's game feed until `token` stops.
    virtual QCoro::Task<void> observe(std::stop_token token) = 0;
    //! Starts `kind`; a failure ends up in `lastError`.
    virtual QCoro::Task<void> start(PartyGameKind kind) = 0;
    virtual bool hasGame() const = 0;
    virtual bool busy() const = 0;
    //! Empty when the last request did not fail.
    virtual QString lastError() const = 0;
    //! The symbol of the "Game ongoing" pill while this store's game runs.
    virtual QString activeSymbol() const = 0;
    virtual QObject *storeObject() = 0;
    virtual QObject *panelObject() = 0;

Q_SIGNALS:
    //! The game, the busy flag or the error changed.
    void changed();
    //! A moment came that brings the game forward: a new round, or one that waits for the viewer.
    void wantsStage();
};

//! Makes one game family's store for a party. The composition hands the screen one maker per family.
using GameStoreMaker = std::function<std::unique_ptr<GameStoreHost>(const PartyID &party)>;

} // namespace hv
