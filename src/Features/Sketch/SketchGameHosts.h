#pragma once

#include "Async/Clock.h"
#include "Features/PartySession/GameSurfaces.h"
#include "Features/Sketch/DrawingGameStore.h"
#include "Features/Sketch/DrawingPanelModel.h"
#include "Features/Sketch/GameStore.h"
#include "Features/Sketch/ImposterPanelModel.h"

#include <memory>
#include <optional>

namespace hv {

//! The Sketch store of one party as the in-call screen drives it, with its panel's presenter. It asks for the
//! stage at each new turn, when every member must see who draws and the board.
class DrawingGameHost final : public partysession::GameStoreHost
{
    Q_OBJECT
    Q_PROPERTY(hv::DrawingPanelModel *panel READ panel CONSTANT FINAL)

public:
    DrawingGameHost(PartyID party,
                    UserID viewer,
                    DrawingSignaling &signaling,
                    std::shared_ptr<Clock> clock,
                    DrawingGameStore::CalibratedOffset calibratedOffset,
                    QObject *parent = nullptr);

    QString stageKind() const override;
    int stagePriority() const override { return 0; }
    bool starts(PartyGameKind kind) const override { return kind == PartyGameKind::Sketch; }
    QCoro::Task<void> observe(std::stop_token token) override;
    QCoro::Task<void> start(PartyGameKind kind) override;
    bool hasGame() const override { return m_store.hasGame(); }
    bool busy() const override { return m_store.busy(); }
    QString lastError() const override { return m_store.lastError(); }
    QString activeSymbol() const override;
    QObject *storeObject() override { return &m_store; }
    DrawingGameStore &store() { return m_store; }
    DrawingPanelModel *panel() { return &m_panel; }

private:
    void follow();

    std::shared_ptr<Clock> m_clock; // before the store, which uses it
    DrawingGameStore m_store;
    DrawingPanelModel m_panel;
    QString m_turn;
};

//! The Imposter store of one party as the in-call screen drives it, with its panel's presenter. It asks for the
//! stage at each new round and when the vote is called.
class ImposterGameHost final : public partysession::GameStoreHost
{
    Q_OBJECT
    Q_PROPERTY(hv::ImposterPanelModel *panel READ panel CONSTANT FINAL)

public:
    ImposterGameHost(PartyID party,
                     UserID viewer,
                     GameSignaling &signaling,
                     std::shared_ptr<Clock> clock,
                     QObject *parent = nullptr);

    QString stageKind() const override;
    int stagePriority() const override { return 1; }
    bool starts(PartyGameKind kind) const override { return kind == PartyGameKind::Imposter; }
    QCoro::Task<void> observe(std::stop_token token) override;
    QCoro::Task<void> start(PartyGameKind kind) override;
    bool hasGame() const override { return m_store.hasGame(); }
    bool busy() const override { return m_store.busy(); }
    QString lastError() const override { return m_store.lastError(); }
    QString activeSymbol() const override;
    QObject *storeObject() override { return &m_store; }
    GameStore &store() { return m_store; }
    ImposterPanelModel *panel() { return &m_panel; }

private:
    void follow();

    std::shared_ptr<Clock> m_clock;
    GameStore m_store;
    ImposterPanelModel m_panel;
    QString m_moment;
};

partysession::GameStoreMaker drawingGameMaker(UserID viewer,
                                              DrawingSignaling &signaling,
                                              std::shared_ptr<Clock> clock,
                                              DrawingGameStore::CalibratedOffset calibratedOffset = {});
partysession::GameStoreMaker imposterGameMaker(UserID viewer, GameSignaling &signaling, std::shared_ptr<Clock> clock);

} // namespace hv
