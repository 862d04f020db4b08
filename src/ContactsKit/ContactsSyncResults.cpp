/*
 * Stores what a sync or a refresh found, passing each new value through setNotifying so that a
 * list's own signal goes out only on a real change.
 */
#include "ContactsKit/ContactsSyncResults.h"

#include "CoreModels/Notifying.h"

namespace hv {

ContactsSyncResults::ContactsSyncResults(QObject *parent)
    : QObject(parent)
{ }

void ContactsSyncResults::setFriends(QList<ContactMatchDTO> friends)
{
    hv::setNotifying(m_friends, std::move(friends), this, &ContactsSyncResults::friendsChanged);
}

void ContactsSyncResults::setSuggestedUsers(QList<ContactMatchDTO> users)
{
    hv::setNotifying(m_suggestedUsers, std::move(users), this, &ContactsSyncResults::suggestedUsersChanged);
}

void ContactsSyncResults::setRawContacts(QList<RawContact> contacts)
{
    hv::setNotifying(m_rawContacts, std::move(contacts), this, &ContactsSyncResults::rawContactsChanged);
}

// The table is replaced whole, never merged, so a number that is no longer suggested loses its
// rank.
void ContactsSyncResults::setSuggestionRanks(InviteRankTable ranks)
{
    hv::setNotifying(m_suggestionRanks, std::move(ranks), this, &ContactsSyncResults::suggestionRanksChanged);
}

} // namespace hv

#include "moc_ContactsSyncResults.cpp"
