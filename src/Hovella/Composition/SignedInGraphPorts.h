#pragma once

#include "CoreModels/Identifier.h"
#include "CoreModels/RingRecords.h"

#include <QCoroTask>

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <stop_token>

namespace hv {

class ChatStore;

//! The changes of a parties store that the shell follows (the tray glyph, the menu states, the logout lock),
//! so that it never has to poll. Owned by the store.
class PartiesStoreChanges : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    //! The user entered or left a party.
    void currentChanged();
    //! Anything else a glance at the app shows: the list, the connection, a waiting ring.
    void stateChanged();
};

//! What the signed-in graph uses of the parties store: its run, its shutdown, its current party, and the ring
//! intake that the push ring stream feeds. The store keeps its own state and constants; the graph only drives it.
class PartiesStoring
{
public:
    virtual ~PartiesStoring() = default;

    //! Runs the store's connection and event loops until `token` is stopped; stops the signaling client on exit.
    virtual QCoro::Task<void> bootstrap(std::stop_token token) = 0;
    //! `reason`: "signout" or "identityChanged".
    virtual void shutdown(QString reason) = 0;
    virtual std::optional<PartyID> currentPartyID() const = 0;
    //! The display name of `user` among the current party's members, if any.
    virtual std::optional<QString> currentMemberName(UserID user) const = 0;

    virtual void markAttemptResolved(QUuid attemptID) = 0;
    //! Records that the push path has already told the system's call interface about the attempt.
    virtual void insertExternallyReported(QUuid attemptID) = 0;
    virtual QCoro::Task<void> handleIncomingRing(RingEventDTO ring, bool viaPush) = 0;
    virtual QCoro::Task<void> handleRingCancel(RingCancelDTO cancel) = 0;

    virtual void setSessionEndedHandler(std::function<void(PartyID)> handler) = 0;
    virtual void setCallStateChangedHandler(std::function<void()> handler) = 0;

    //! Where the store announces its changes; none for a store that announces none.
    virtual PartiesStoreChanges *changes() { return nullptr; }
    //! Leaves the current party (the server is told); true when it was left. False at once without one, and
    //! false (or CancelledError) once `token` is stopped.
    virtual QCoro::Task<bool> leaveCurrentParty(std::stop_token token = {});
};

//! What the graph uses of the call session controller, which starts the call engine of the current party.
class CallSessionControlling
{
public:
    virtual ~CallSessionControlling() = default;
    //! Does nothing when already running.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void storeStateChanged() = 0;
};

//! What the graph uses of one party's chat store.
class ChatRunning
{
public:
    virtual ~ChatRunning() = default;
    //! The chat's lifecycle: attaches, loads and applies signals until `token` is stopped.
    virtual QCoro::Task<void> run(std::stop_token token) = 0;
    //! Ends the active lifecycle, or stops accepting work when none runs.
    virtual void stop() = 0;
    //! The store the chat views read; none for a chat without one.
    virtual ChatStore *store() { return nullptr; }
};

} // namespace hv
