#pragma once

#include "Async/Clock.h"
#include "CoreModels/Identifier.h"
#include "CoreModels/RingRecords.h"
#include "Features/Parties/RingOnScreenTiming.h"
#include "Session/SystemCallAction.h"

#include <QCoroTask>

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace hv {

class SystemCallReporting;

//! One attempt of one session: what a terminal tombstone is filed under.
struct RingAttemptKey
{
    SessionID sessionID;
    QUuid attemptID;

    bool operator==(const RingAttemptKey &) const = default;
};

inline size_t qHash(const RingAttemptKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.sessionID, key.attemptID);
}

//! An ended attempt, remembered for a while so that late copies of its ring are dropped.
struct TerminalTombstone
{
    PartyID partyID;
    CallEndReason reason = CallEndReason::RemoteHangup;
    Instant expiresAt;
};

//! The incoming rings of the signed-in user: decides for every ring whether it is dropped, shown, queued behind
//! the shown ring or declined at once; keeps one shown ring with its expiry; remembers the attempts that ended
//! (the newest 256) and the cancels that came before their rings (tombstones, 120 s, the newest 256).
//!
//! Main thread only. The order of the checks and of the awaits matters: a ring leaves the screen before the
//! first await, and an attempt is marked resolved only after the push path has been told it is settled.
class IncomingRings final : public QObject
{
    Q_OBJECT

public:
    struct Dependencies
    {
        std::shared_ptr<Clock> clock;
        //! Absent: nothing is reported to the desktop's call surface.
        std::shared_ptr<SystemCallReporting> reporter;
        //! Tells the push path that an attempt is over.
        std::function<void(RingCorrelation)> settlePushRing;
        //! The party the user is in now, if any.
        std::function<std::optional<PartyID>()> currentPartyID;
        //! Declines the ring at the back end (or keeps it until the channel is back); true when it was sent.
        std::function<QCoro::Task<bool>(RingEventDTO)> sendDecline;
        //! Joins the ring's party answering the ring; true when the user is in the party now.
        std::function<QCoro::Task<bool>(RingEventDTO)> join;
        //! Told when an answered ring's session becomes (or stops being) the call the desktop knows about.
        std::function<void(std::optional<SessionID>)> systemCallSessionChanged;
    };

    static constexpr int kMaximumQueuedRings = 3;
    static constexpr int kMaximumResolvedAttempts = 256;
    static constexpr int kMaximumTerminalTombstones = 256;
    static constexpr auto kTerminalTombstoneTTL = std::chrono::seconds(120);

    explicit IncomingRings(Dependencies dependencies, QObject *parent = nullptr);
    ~IncomingRings() override;

    const std::optional<RingEventDTO> &incomingRing() const { return m_incomingRing; }
    //! How long the shown ring takes to reach the user's eyes; the windows that draw it report to it.
    RingOnScreenTiming &onScreenTiming() { return m_onScreen; }
    const QSet<QUuid> &resolvedAttempts() const { return m_resolvedAttempts; }

    //! The session of the call joined by answering a ring; while set, rings promoted from the queue are shown
    //! here but not presented to the desktop.
    void setSystemCallSessionID(std::optional<SessionID> session) { m_systemCallSessionID = std::move(session); }
    //! Attempts the user is answering or declining right now: a cancel for one of them is parked.
    QSet<QUuid> &resolvingAttempts() { return m_resolvingAttempts; }
    //! Sessions that must not start media yet: an answer of one of their rings is still settling.
    const QSet<SessionID> &mediaActivationBlocks() const { return m_mediaActivationBlocks; }
    bool isMediaActivationBlocked(const SessionID &session) const { return m_mediaActivationBlocks.contains(session); }

    //! Answers the shown ring by joining its party. True when the user joined and the ring was still shown.
    //! `fromSystem`: the choice came from the desktop's call surface, which therefore needs no report back.
    QCoro::Task<bool> answerRing(bool fromSystem, std::stop_token token = {});
    //! Declines the shown ring; true when the decline was sent or kept for later, false when nothing was done.
    //! `advanceQueue`: show the next queued ring afterwards.
    QCoro::Task<bool> declineRing(bool fromSystem, bool advanceQueue, std::stop_token token = {});

    QCoro::Task<void> handleIncomingRing(RingEventDTO ring, bool reportedExternally);
    QCoro::Task<void> handleRingCancel(RingCancelDTO cancel);
    //! Ends the viewer's shown and queued rings of the state's party that the state shows as over.
    QCoro::Task<void> handleRingState(RingStateDTO state, UserID viewerID);
    //! Promotes queued rings until one is shown or the queue is empty.
    QCoro::Task<void> finishRingAttempt();
    //! Presents a suppressed shown ring once the call that suppressed it is over.
    QCoro::Task<void> reportRingToSystem();
    //! Ends an attempt the user never chose; true when the decline was sent.
    QCoro::Task<bool> autoDeclineRing(RingEventDTO ring, bool reportedExternally);
    void markAttemptResolved(const QUuid &attempt);
    //! A ring the push path has presented itself, before it hands the ring over.
    void insertExternallyReported(const QUuid &attempt) { m_externallyReportedAttempts.insert(attempt); }
    //! The end of the signed-in lifetime: no ring is shown or queued any more and no expiry runs.
    void shutdown();
    void pruneTombstones(Instant now);

    static CallEndReason endReason(const QString &cancelReason);
    static bool cancelMatches(const RingEventDTO &ring, const RingCancelDTO &cancel);

Q_SIGNALS:
    void incomingRingChanged();
    void queuedRingsChanged();
    void mediaActivationBlocksChanged();
    //! An attempt was answered, declined, cancelled or expired, here or elsewhere.
    void attemptResolved();

private:
    // Reads the bookkeeping below for tests of the rules built on it; no caller needs it.
    friend class IncomingRingsTestPeer;

    Instant wallNow() const;
    void setIncomingRing(std::optional<RingEventDTO> ring);
    void setQueuedRings(QList<RingEventDTO> rings);
    void scheduleRingExpiry(const RingEventDTO &ring);
    void cancelRingExpiry();
    QCoro::Task<void> runRingExpiry(RingEventDTO ring);
    void recordTombstone(const RingCancelDTO &cancel);
    void settle(const RingEventDTO &ring);
    QCoro::Task<void> reportEnded(RingCorrelation correlation, CallEndReason reason);
    //! Takes `ring` off the screen when it is still the shown one; true when it was.
    bool takeShownRing(const RingEventDTO &ring);
    void setSystemCall(std::optional<SessionID> session);
    void blockMediaActivation(const SessionID &session);
    void unblockMediaActivation(const SessionID &session);
    void endAnswerAttempt(const RingEventDTO &ring, bool handedOff);
    QCoro::Task<void>
    settleResolvedAttempt(bool fromSystem, std::shared_ptr<SystemCallReporting> reporter, RingEventDTO ring);
    void releaseResolvingAttempt(const RingEventDTO &ring);

    Dependencies m_deps;
    std::optional<RingEventDTO> m_incomingRing;
    QList<RingEventDTO> m_queuedRings;
    std::unique_ptr<TimerHandle> m_ringExpiry;
    QSet<QUuid> m_externallyReportedAttempts;
    QSet<QUuid> m_systemSuppressedAttempts;
    std::optional<SessionID> m_systemCallSessionID;
    QSet<QUuid> m_resolvedAttempts;
    QList<QUuid> m_resolvedAttemptOrder;
    QHash<RingAttemptKey, TerminalTombstone> m_terminalTombstones;
    QList<RingAttemptKey> m_terminalTombstoneOrder;
    QHash<QUuid, RingCancelDTO> m_deferredCancels;
    QSet<QUuid> m_resolvingAttempts;
    QSet<SessionID> m_mediaActivationBlocks;
    RingOnScreenTiming m_onScreen;
};

} // namespace hv
