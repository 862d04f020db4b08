#pragma once

#include "ContactsKit/AddressBookRecords.h"
#include "CoreModels/ContactRecords.h"

#include <QList>
#include <QObject>

namespace hv {

//! What the last sync found: the named entries the address book read, and the friends, suggested users and invite
//! ranks the back end answered. Each list notifies only when it really changes; only its engine writes them.
class ContactsSyncResults : public QObject
{
    Q_OBJECT

public:
    const QList<ContactMatchDTO> &friends() const { return m_friends; }
    const QList<ContactMatchDTO> &suggestedUsers() const { return m_suggestedUsers; }
    //! Friends followed by suggested users, nobody removed.
    QList<ContactMatchDTO> people() const { return m_friends + m_suggestedUsers; }
    //! The entries of the last read with a non-blank name, sorted by name.
    const QList<RawContact> &rawContacts() const { return m_rawContacts; }
    //! phoneMatchKey of a suggested number → its rank.
    const InviteRankTable &suggestionRanks() const { return m_suggestionRanks; }

Q_SIGNALS:
    void friendsChanged();
    void suggestedUsersChanged();
    void rawContactsChanged();
    void suggestionRanksChanged();

private:
    friend class ContactsSyncEngine;

    explicit ContactsSyncResults(QObject *parent);

    void setFriends(QList<ContactMatchDTO> friends);
    void setSuggestedUsers(QList<ContactMatchDTO> users);
    void setRawContacts(QList<RawContact> contacts);
    void setSuggestionRanks(InviteRankTable ranks);

    QList<ContactMatchDTO> m_friends;
    QList<ContactMatchDTO> m_suggestedUsers;
    QList<RawContact> m_rawContacts;
    InviteRankTable m_suggestionRanks;
};

} // namespace hv
