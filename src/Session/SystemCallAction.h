#pragma once

#include "CoreModels/Identifier.h"
#include "CoreModels/RingRecords.h"

#include <QHash>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace hv {

//! One ring attempt: which party rang, in which live session, and which attempt.
struct RingCorrelation
{
    PartyID partyID;
    SessionID sessionID;
    QUuid attemptID;

    bool operator==(const RingCorrelation &) const = default;

    static RingCorrelation fromRing(const RingEventDTO &ring) { return {ring.partyID, ring.sessionID, ring.attemptID}; }
};

inline size_t qHash(const RingCorrelation &c, size_t seed = 0) noexcept
{
    return qHashMulti(seed, c.partyID.rawValue(), c.sessionID.rawValue(), c.attemptID);
}

enum class CallEndReason { LocalHangup, RemoteHangup, Unanswered, Failed, AnsweredElsewhere, DeclinedElsewhere };

//! How many calls the desktop's call interface is told it may hold.
namespace SystemCallCapacity {
inline constexpr int kMaximumCallGroups = 5;
inline constexpr int kReservedActiveCalls = 1;
inline constexpr int kMaximumQueuedIncomingCalls = 3;
inline constexpr int kMaximumIncomingCalls = kReservedActiveCalls + kMaximumQueuedIncomingCalls;
} // namespace SystemCallCapacity

//! A one-shot reply to a call action, shared by the reporter that made it and the consumer that performs it.
//! It ends exactly once: succeeded, failed or cancelled; `completion` is told the outcome then and never
//! again. Usable from any thread. The completion and the cancellation handler run on the thread that ended
//! the request, after the lock is released, so they may call the request again.
class SystemCallActionRequest
{
public:
    static std::shared_ptr<SystemCallActionRequest>
    create(SessionID sessionID, std::optional<RingCorrelation> correlation, std::function<void(bool)> completion);

    const std::optional<RingCorrelation> &correlation() const { return m_correlation; }
    const SessionID &sessionID() const { return m_sessionID; }

    bool isPending() const;
    //! Ends a pending request with true; the installed handler is dropped unrun. True when this call ended it.
    bool succeed();
    //! Ends a pending request with false; the installed handler is dropped unrun. True when this call ended it.
    bool fail();
    //! Cancels a pending request: the installed handler runs once, then the completion with false.
    bool cancel();
    //! Installs the handler that a cancel runs, replacing (without running) an earlier one. On a finished
    //! request the handler is dropped; on a cancelled one it runs at once.
    void onCancel(std::function<void()> handler);

    SystemCallActionRequest(const SystemCallActionRequest &) = delete;
    SystemCallActionRequest &operator=(const SystemCallActionRequest &) = delete;

private:
    enum class State { Pending, Finished, Cancelled };

    SystemCallActionRequest(SessionID sessionID,
                            std::optional<RingCorrelation> correlation,
                            std::function<void(bool)> completion);
    bool finish(bool outcome);

    const std::optional<RingCorrelation> m_correlation;
    const SessionID m_sessionID;
    std::function<void(bool)> m_completion;
    mutable std::mutex m_lock;
    State m_state = State::Pending;
    std::function<void()> m_cancellationHandler;
};

//! A choice the user made in the desktop's call interface, with the request to complete.
struct SystemCallAction
{
    enum class Kind { Answer, Decline, SetMuted, End };

    Kind kind = Kind::Answer;
    bool muted = false; //!< the wanted state, for SetMuted only
    std::shared_ptr<SystemCallActionRequest> request;

    static SystemCallAction answer(std::shared_ptr<SystemCallActionRequest> r)
    {
        return {Kind::Answer, false, std::move(r)};
    }
    static SystemCallAction decline(std::shared_ptr<SystemCallActionRequest> r)
    {
        return {Kind::Decline, false, std::move(r)};
    }
    static SystemCallAction setMuted(bool muted, std::shared_ptr<SystemCallActionRequest> r)
    {
        return {Kind::SetMuted, muted, std::move(r)};
    }
    static SystemCallAction end(std::shared_ptr<SystemCallActionRequest> r) { return {Kind::End, false, std::move(r)}; }
};

} // namespace hv

template <> struct std::hash<hv::RingCorrelation>
{
    size_t operator()(const hv::RingCorrelation &c) const noexcept { return hv::qHash(c); }
};
