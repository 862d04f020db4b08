#pragma once

#include "CoreModels/ContactRecords.h"
#include "CoreModels/FriendInviteRecords.h"
#include "CoreModels/Identifier.h"
#include "CoreModels/PartyRecords.h"
#include "Features/Parties/PartiesStore.h"
#include "Features/Ports/CreatePartyRequests.h"

#include <QCoroTask>

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace hv::home {

//! What the home reads of the signed-in user's parties store and the three things it asks of it. Emits each
//! signal only when its value changed.
class HomeParties : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    //! Live parties first, then by latest activity (the store's order).
    virtual const QList<PartyDTO> &parties() const = 0;
    virtual PartiesStore::ListState listState() const = 0;
    virtual std::optional<PartyDTO> current() const = 0;
    virtual bool isStartingSession() const = 0;
    virtual bool isRealtime() const = 0;
    virtual std::optional<QString> actionError() const = 0;
    //! Whether the last refresh ended with an error from the server or the network.
    virtual bool lastRefreshFailed() const = 0;

    virtual QCoro::Task<void> refresh() = 0;
    //! Joins the party with exactly these other members (the preferred one first) or creates one; failures
    //! show only in `actionError`.
    virtual QCoro::Task<void> startParty(QList<UserID> members, std::optional<PartyID> preferred) = 0;
    //! Joins without answering a ring.
    virtual QCoro::Task<void> join(PartyDTO party) = 0;

Q_SIGNALS:
    void partiesChanged();
    void listStateChanged();
    void currentChanged();
    void startingSessionChanged();
    void realtimeChanged();
    void actionErrorChanged();
};

//! What the home reads of the contacts engine and asks of it.
class HomeContacts : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual const QList<ContactMatchDTO> &friends() const = 0;
    //! Friends followed by suggested users, duplicates kept.
    virtual QList<ContactMatchDTO> people() const = 0;

    virtual void startObserving() = 0;
    virtual QCoro::Task<void> sync() = 0;
    virtual QCoro::Task<void> syncIfStale() = 0;

Q_SIGNALS:
    void friendsChanged();
    void peopleChanged();
};

//! The one-shot create requests made elsewhere in the app.
using HomeCreateRequests = CreatePartyRequests;

//! The account and invite services the home calls.
class HomeAccount
{
public:
    virtual ~HomeAccount() = default;

    //! The access token now, or none.
    virtual std::optional<QString> token() const = 0;
    //! Never fails; the session is signed out when it returns.
    virtual QCoro::Task<void> signOut() = 0;
    //! Once per process: shows a pending invite, or a copied invite link.
    virtual QCoro::Task<void> checkDeferredInvite(std::optional<QString> bearer) = 0;
    //! Throws the REST client's failure (401 without a token).
    virtual QCoro::Task<FriendInviteDTO> createFriendInvite(std::optional<QString> bearer) = 0;
};

} // namespace hv::home
