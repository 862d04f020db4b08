#pragma once

#include "Features/Parties/IncomingRings.h"
#include "Features/Parties/PartiesStore.h"
#include "Features/Parties/RingDeclines.h"
#include "Features/Parties/SystemCallActions.h"
#include "Hovella/Composition/SignedInGraph.h"
#include "Hovella/Composition/SignedInGraphPorts.h"

#include <memory>

namespace hv {

//! The parties store as the signed-in graph drives it: the list, the current party, its binding and
//! resynchronisation come from `PartiesStore`; incoming rings and their cancels go to `IncomingRings`, which
//! the store feeds with what it reads from the signaling channel and the graph feeds with push rings.
class GraphPartiesStore : public PartiesStoring, private PartiesRingHandling
{
public:
    explicit GraphPartiesStore(SignedInGraphFactories::PartiesInputs inputs);
    ~GraphPartiesStore() override;

    //! The factory the graph uses by default.
    static BuiltParties make(SignedInGraphFactories::PartiesInputs inputs);
    //! `parties` with its parties list and ring half, as a factory hands it to the graph.
    static BuiltParties built(std::unique_ptr<GraphPartiesStore> parties);

    PartiesStore &store() const { return *m_store; }
    IncomingRings &rings() const { return *m_rings; }
    RingDeclines &declines() const { return *m_declines; }

    //! The user's choice on the shown ring, made in the app (`fromSystem` false) or on the desktop's surface.
    QCoro::Task<bool> answerRing(bool fromSystem);
    QCoro::Task<bool> declineRing(bool fromSystem, bool advanceQueue);

    QCoro::Task<void> bootstrap(std::stop_token token) override;
    void shutdown(QString reason) override;
    std::optional<PartyID> currentPartyID() const override;
    std::optional<QString> currentMemberName(UserID user) const override;
    void markAttemptResolved(QUuid attemptID) override;
    void insertExternallyReported(QUuid attemptID) override;
    QCoro::Task<void> handleIncomingRing(RingEventDTO ring, bool viaPush) override;
    QCoro::Task<void> handleRingCancel(RingCancelDTO cancel) override;
    void setSessionEndedHandler(std::function<void(PartyID)> handler) override;
    void setCallStateChangedHandler(std::function<void()> handler) override;
    PartiesStoreChanges *changes() override { return m_changes.get(); }
    QCoro::Task<bool> leaveCurrentParty(std::stop_token token = {}) override;

private:
    // PartiesRingHandling: what the channel delivers about rings.
    QCoro::Task<void> handleRingState(RingStateDTO state) override;
    QCoro::Task<void> flushPendingDeclines() override;

    std::unique_ptr<PartiesStoreChanges> m_changes; // outlives the stores whose signals it forwards
    QCoro::Task<void> refreshList();
    QCoro::Task<bool> joinRinging(RingEventDTO ring);
    std::unique_ptr<RingDeclines> m_declines;
    std::unique_ptr<IncomingRings> m_rings;
    std::unique_ptr<PartiesStore> m_store;
    // After the rings and the store: the action loop acts on both and goes first.
    std::shared_ptr<SystemCallReporting> m_reporter;
    std::unique_ptr<SystemCallActions> m_actions;
};

} // namespace hv
