/*
 * Matches replies to waiting requests by sequence number. add() hands out the one-shot that the
 * requester awaits, and the entry leaves m_pending through take() when a reply arrives, or through
 * a failure by timeout, lost socket or failAll().
 */
#include "Networking/Signaling/SignalingReplies.h"

#include "Networking/Signaling/SignalingErrors.h"

#include <utility>
#include <vector>

namespace hv {

// Both callbacks capture `this`, so the object must stay at its address while m_deadlines can call
// them.
SignalingReplies::SignalingReplies(std::shared_ptr<Clock> clock, Clock::Duration timeout)
    : m_deadlines(
        std::move(clock),
        timeout,
        [this](std::uint64_t seq) {
            return m_pending.contains(seq);
        },
        [this](std::uint64_t seq) {
            fail(seq, std::make_exception_ptr(SignalingFailure::timeout()));
        })
{ }

std::shared_ptr<OneShot<SignalEnvelope>> SignalingReplies::add(std::uint64_t seq, std::uint64_t socketGeneration)
{
    auto continuation = std::make_shared<OneShot<SignalEnvelope>>();
    // `seq` must not be pending already, or the earlier request's continuation would be
    // overwritten.
    Pending &entry = m_pending[seq];
    entry.continuation = continuation;
    entry.socketGeneration = socketGeneration;
    return continuation;
}

void SignalingReplies::startTimeout(std::uint64_t seq)
{
    // The request may have been answered or failed before its timeout starts.
    if (m_pending.contains(seq)) {
        m_deadlines.add(seq);
    }
}

// Leaves the send time in place, so takeSentAt() still works after it.
std::optional<SignalingReplies::Pending> SignalingReplies::take(std::uint64_t seq)
{
    auto it = m_pending.find(seq);
    if (it == m_pending.end()) {
        return std::nullopt;
    }
    Pending pending = std::move(it->second);
    m_pending.erase(it);
    m_deadlines.dropFinished();
    return pending;
}

void SignalingReplies::noteSent(std::uint64_t seq, Clock::WallTime sentAt)
{
    if (m_pending.contains(seq)) {
        m_sentAt[seq] = sentAt;
    }
}

std::optional<Clock::WallTime> SignalingReplies::takeSentAt(std::uint64_t seq)
{
    auto it = m_sentAt.find(seq);
    if (it == m_sentAt.end()) {
        return std::nullopt;
    }
    const Clock::WallTime sentAt = it->second;
    m_sentAt.erase(it);
    return sentAt;
}

void SignalingReplies::fail(std::uint64_t seq, std::exception_ptr error)
{
    m_sentAt.erase(seq);
    auto it = m_pending.find(seq);
    if (it == m_pending.end()) {
        return;
    }
    Pending request = std::move(it->second);
    // Erased before the continuation fails, so that code it resumes finds the request gone and a
    // repeated fail() does nothing.
    m_pending.erase(it);
    m_deadlines.dropFinished();
    request.continuation->fail(std::move(error));
}

void SignalingReplies::failAll(std::exception_ptr error)
{
    // Emptied first, so a request added while these fail goes into the fresh map and does not
    // disturb the loop.
    auto taken = std::exchange(m_pending, {});
    m_sentAt.clear();
    m_deadlines.clear();
    for (auto &[seq, request] : taken) {
        request.continuation->fail(error);
    }
}

void SignalingReplies::failOfSocket(std::uint64_t socketGeneration, std::exception_ptr error)
{
    // Collected first because fail() erases from m_pending, which would invalidate the loop's
    // iterator.
    std::vector<std::uint64_t> doomed;
    for (const auto &[seq, request] : m_pending) {
        if (request.socketGeneration == socketGeneration) {
            doomed.push_back(seq);
        }
    }
    for (auto seq : doomed) {
        fail(seq, error);
    }
}

} // namespace hv
