#pragma once

#include "Async/Clock.h"
#include "CoreModels/Identifier.h"
#include "CoreModels/PartyRecords.h"
#include "CoreModels/RingRecords.h"
#include "Features/Parties/PartyRingStates.h"

#include <QCoroTask>

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace hv {

class SignalingConnecting;

//! The rings of the user's parties as the hang shows them, and the rings the user starts: the ring entries of each
//! party (the server's word, and a "ringing" entry shown at once for a ring just started), ringing a member into the
//! current party's live session, and the request to show the add-member sheet. Owned by the parties store, which
//! hands it what the signaling channel and the list say about rings. Main thread only.
class PartyOutgoingRings : public QObject
{
    Q_OBJECT

public:
    static constexpr auto kRingSocketWait = std::chrono::seconds(4);
    static constexpr auto kRingSocketPoll = std::chrono::milliseconds(100);

    struct Dependencies
    {
        std::shared_ptr<Clock> clock;
        //! The store's current party, or none.
        std::function<const std::optional<PartyDTO> &()> current;
        //! The signaling channel while there is one, else null.
        std::function<SignalingConnecting *()> signaling;
        //! The party the socket carries, or none.
        std::function<std::optional<PartyID>()> socketBound;
        //! The store's action error, which a failed ring sets and a started one clears.
        std::function<void(std::optional<QString>)> setActionError;
    };

    explicit PartyOutgoingRings(Dependencies dependencies, QObject *parent = nullptr);

    const QHash<PartyID, QList<RingEntryDTO>> &entries() const { return m_states.entries(); }
    //! The ring entries of the current party, in stored order, whatever their state.
    QList<RingEntryDTO> currentEntries() const;
    //! The live session each party's entries were recorded for.
    const QHash<PartyID, SessionID> &sessions() const { return m_states.sessions(); }

    // What the store learns; each announces a real change with `changed`.
    void record(const PartyID &party, std::optional<QList<RingEntryDTO>> entries, std::optional<SessionID> session);
    void reconcile(const PartyDTO &party);
    void clear();
    //! Shows a ring the server started for a member just added, unless the member is listed already.
    void showRinging(const PartyID &party, const RingEntryDTO &entry);

    //! Rings a member into the current party's live session, showing a "ringing" entry at once; failures go to the
    //! action error. Waits up to 4 s for the socket to carry the party first.
    QCoro::Task<void> ringMember(UserID userID, std::stop_token token = {});

    const std::optional<QUuid> &inviteSheetRequestID() const { return m_inviteSheetRequestID; }
    void requestInviteSheet();
    void clearInviteSheetRequest(const QUuid &id);

Q_SIGNALS:
    void changed();
    void inviteSheetRequestChanged();

private:
    Dependencies m_deps;
    PartyRingStates m_states;
    std::optional<QUuid> m_inviteSheetRequestID;
};

} // namespace hv
