/*
 * Writes the state of the user's party actions, handing each field and its own change signal to
 * one shared helper, so a listener to one state isn't woken by another. The setter for the action
 * error is public; the other four are private and open to the befriended PartiesStore.
 */
#include "Features/Parties/PartyActionState.h"

#include "CoreModels/Notifying.h"

#include <utility>

namespace hv {

PartyActionState::PartyActionState(QObject *parent)
    : QObject(parent)
{ }

// An empty optional clears the sentence, and actionErrorText then reads as an empty string.
void PartyActionState::setActionError(std::optional<QString> text)
{
    hv::setNotifying(m_actionError, std::move(text), this, &PartyActionState::actionErrorChanged);
}

void PartyActionState::setStartingSession(bool starting)
{
    hv::setNotifying(m_isStartingSession, starting, this, &PartyActionState::startingSessionChanged);
}

void PartyActionState::setLeaving(bool leaving)
{
    hv::setNotifying(m_isLeaving, leaving, this, &PartyActionState::leavingChanged);
}

void PartyActionState::setLastJoinStatus(std::optional<int> status)
{
    hv::setNotifying(m_statuses.lastJoin, status, this, &PartyActionState::lastJoinStatusChanged);
}

void PartyActionState::setTerminalSessionStatus(std::optional<int> status)
{
    hv::setNotifying(m_statuses.terminalSession, status, this, &PartyActionState::terminalSessionStatusChanged);
}

} // namespace hv

#include "moc_PartyActionState.cpp"
