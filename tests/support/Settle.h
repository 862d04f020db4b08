#pragma once

#include "Async/VirtualClock.h"

#include <QCoreApplication>

#include <chrono>

namespace hv::test {

//! Lets what is due run on the virtual `clock`: `steps` turns, each moving time on by `step` (by default none: just
//! the timers due now), then delivering the posted events and those they post in turn.
inline void settle(VirtualClock &clock, std::chrono::milliseconds step = std::chrono::milliseconds(0), int steps = 1)
{
    for (int turn = 0; turn < steps; ++turn) {
        clock.advance(step);
        for (int round = 0; round < 10; ++round) {
            QCoreApplication::sendPostedEvents();
        }
    }
}

//! Handles the events already waiting, and those they post in turn, `rounds` times over; no virtual time passes.
inline void handleWaitingEvents(int rounds = 50)
{
    for (int round = 0; round < rounds; ++round) {
        QCoreApplication::processEvents();
    }
}

} // namespace hv::test
