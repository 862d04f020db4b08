#pragma once

#include "Async/Clock.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <stop_token>

namespace hv::arcade {

//! How long after a game's next event, on the estimated server clock, a player's client nudges the server.
constexpr std::chrono::milliseconds kNudgeLag{400};

//! The sentence a game store shows for a failed request: the back end's own refusal as it was sent, and
//! "Can't reach the party right now." for anything else (not connected, timed out, a bad reply, a lost socket).
QString failureSentence(const std::exception_ptr &error);
QString unreachableSentence();

//! The wait before nudging an event `remainingMs` away on the server's clock: the lag after it, or after now
//! for an event already past.
Clock::Duration nudgeDelay(double remainingMs);

//! Sleeps `delay`, then sends the nudge when the store still exists and `stillDue` says its game still waits
//! for that event; `markSent` runs just before the send, so an event is nudged once even when the send fails.
//! A failed nudge is only logged; a stopped one ends quietly.
QCoro::Task<void> nudgeWhenDue(QPointer<QObject> store,
                               Clock &clock,
                               Clock::Duration delay,
                               std::function<bool()> stillDue,
                               std::function<void()> markSent,
                               std::function<QCoro::Task<void>(std::stop_token)> send,
                               std::stop_token token);

} // namespace hv::arcade
