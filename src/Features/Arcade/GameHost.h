#pragma once

#include "Async/Clock.h"
#include "Features/Ports/GameStoreHost.h"

#include <QCoroTask>

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace hv {

//! The panel of a family whose host makes none.
struct NoGamePanel
{
    template <class Store> NoGamePanel(Store &, Clock &) { }
};

//! One game family's store (and its panel's presenter) as the in-call screen drives it. `Family` says what the
//! screen needs of the family:
//!   using Store, Panel (made over the store and the clock; `NoGamePanel` for none);
//!   static constexpr GameStoreHost::StageKind kStageKind; static constexpr int kStagePriority;
//!   static bool starts(PartyGameKind); static QCoro::Task<void> start(Store &, PartyGameKind);
//!   static QString activeSymbol(const Store &);
//!   static std::array<std::optional<QString>, N> moments(const Store &): each brings the stage forward when it
//!   changes to something present; turning to none never hides anything.
template <class Family> class GameHost final : public GameStoreHost
{
public:
    using Store = typename Family::Store;
    using Panel = typename Family::Panel;

    //! `clock` is kept for as long as the store and the panel wait on it; `storeArgs` make the store.
    template <class... StoreArgs>
    explicit GameHost(std::shared_ptr<Clock> clock, StoreArgs &&...storeArgs)
        : m_clock(std::move(clock))
        , m_store(std::forward<StoreArgs>(storeArgs)...)
        , m_panel(m_store, *m_clock)
    {
        connect(&m_store, &Store::gameChanged, this, [this] {
            follow();
        });
        connect(&m_store, &Store::busyChanged, this, &GameStoreHost::changed);
        connect(&m_store, &Store::lastErrorChanged, this, &GameStoreHost::changed);
    }

    StageKind stageKind() const override { return Family::kStageKind; }
    int stagePriority() const override { return Family::kStagePriority; }
    bool starts(PartyGameKind kind) const override { return Family::starts(kind); }
    QCoro::Task<void> observe(std::stop_token token) override { return m_store.observe(std::move(token)); }
    QCoro::Task<void> start(PartyGameKind kind) override { return Family::start(m_store, kind); }
    bool hasGame() const override { return m_store.hasGame(); }
    bool busy() const override { return m_store.busy(); }
    QString lastError() const override { return m_store.lastError(); }
    QString activeSymbol() const override { return Family::activeSymbol(m_store); }
    QObject *storeObject() override { return &m_store; }
    QObject *panelObject() override
    {
        if constexpr (std::is_base_of_v<QObject, Panel>) {
            return &m_panel;
        } else {
            return nullptr;
        }
    }
    Store &store() { return m_store; }
    Panel &panel() { return m_panel; }

private:
    void follow()
    {
        const auto moments = Family::moments(m_store);
        bool forward = false;
        for (std::size_t i = 0; i < moments.size(); ++i) {
            forward = forward || (moments[i] != m_moments[i] && moments[i].has_value());
        }
        m_moments = moments;
        Q_EMIT changed();
        if (forward) {
            Q_EMIT wantsStage();
        }
    }

    std::shared_ptr<Clock> m_clock; // before the store, which uses it
    Store m_store;
    Panel m_panel;
    decltype(Family::moments(std::declval<const Store &>())) m_moments{}; // none before the first state
};

//! A maker of `Family`'s hosts, one per party, over `clock`: each store is made of the party and `storeArgs`
//! (references go in as `std::ref`; the store's clock too, which the host keeps alive).
template <class Family, class... StoreArgs>
GameStoreMaker gameHostMaker(std::shared_ptr<Clock> clock, StoreArgs... storeArgs)
{
    return [clock = std::move(clock), storeArgs...](const PartyID &party) -> std::unique_ptr<GameStoreHost> {
        return std::make_unique<GameHost<Family>>(clock, party, storeArgs...);
    };
}

} // namespace hv
