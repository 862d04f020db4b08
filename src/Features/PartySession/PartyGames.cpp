/*
 * Makes one store per maker for a party, puts them in stage order, then starts one observing task
 * for each, which the destructor cancels.
 */
#include "Features/PartySession/PartyGames.h"

#include <algorithm>

namespace hv::partysession {

PartyGames::PartyGames(PartyID party, UserID viewer, const std::vector<GameStoreMaker> &makers)
    : m_party(std::move(party))
    , m_viewer(std::move(viewer))
{
    for (const GameStoreMaker &make : makers) {
        std::unique_ptr<GameStoreHost> host = make ? make(m_party) : nullptr;
        if (!host) {
            continue;
        }
        auto running = std::make_unique<Running>();
        running->host = std::move(host);
        m_running.push_back(std::move(running));
    }
    // Three makers of which one is empty or returns null leave two stores running and the set
    // incomplete; no makers at all counts as incomplete too.
    m_complete = !makers.empty() && m_running.size() == makers.size();
    std::stable_sort(m_running.begin(), m_running.end(), [](const auto &a, const auto &b) {
        return a->host->stagePriority() < b->host->stagePriority();
    });
    for (auto &running : m_running) {
        m_hosts.push_back(running->host.get());
        running->observing.start([host = running->host.get()](std::stop_token token) {
            return host->observe(std::move(token));
        });
    }
}

PartyGames::~PartyGames()
{
    // Each task holds a bare pointer to its host, so all of them are cancelled before the first
    // store is destroyed.
    for (auto &running : m_running) {
        running->observing.cancel();
    }
}

PartyGamesSource freshPartyGames(UserID viewer, std::vector<GameStoreMaker> makers)
{
    return [viewer = std::move(viewer), makers = std::move(makers)](const PartyID &party) {
        return std::make_shared<PartyGames>(party, viewer, makers);
    };
}

} // namespace hv::partysession
