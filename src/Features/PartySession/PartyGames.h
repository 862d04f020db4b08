#pragma once

#include "Async/TaskHandle.h"
#include "CoreModels/Identifier.h"
#include "Features/Ports/GameStoreHost.h"

#include <functional>
#include <memory>
#include <vector>

namespace hv::partysession {

//! One party's game stores, one per game family in stage order, each followed by its own task for as long as the
//! set lives. The windows that show a party's call share its set: a screen built while a game runs (the mini call
//! window, or the main window when the call comes back to it) draws that game's state at once, and a drawer's
//! canvas, a pending nudge and a request in flight go with the call rather than with the window. Main thread only.
class PartyGames final
{
public:
    //! Makes one store of `party` with each of `makers` and starts following them all once every one is in place,
    //! so that a first state finds its neighbours.
    PartyGames(PartyID party, UserID viewer, const std::vector<GameStoreMaker> &makers);
    //! Stops the observations before the stores go.
    ~PartyGames();

    PartyGames(const PartyGames &) = delete;
    PartyGames &operator=(const PartyGames &) = delete;

    const PartyID &party() const { return m_party; }
    const UserID &viewer() const { return m_viewer; }
    //! Whether every family's maker made its store (and there was at least one).
    bool complete() const { return m_complete; }
    //! The stores, in stage order: the lower priority first.
    const std::vector<GameStoreHost *> &hosts() const { return m_hosts; }

private:
    struct Running
    {
        std::unique_ptr<GameStoreHost> host;
        TaskHandle observing; // after the host: stopped first
    };

    PartyID m_party;
    UserID m_viewer;
    bool m_complete = false;
    std::vector<std::unique_ptr<Running>> m_running; // in stage order
    std::vector<GameStoreHost *> m_hosts;
};

//! Where a screen gets the game stores of its party: a set of their own, or the one the app's windows share.
using PartyGamesSource = std::function<std::shared_ptr<PartyGames>(const PartyID &party)>;

//! A source that makes a new set of stores over `makers` each time it is asked, for a screen that is the only one
//! to show its party.
PartyGamesSource freshPartyGames(UserID viewer, std::vector<GameStoreMaker> makers);

} // namespace hv::partysession
