#pragma once

#include "Async/TaskHandle.h"
#include "Async/VirtualClock.h"
#include "FakeArcadeSignaling.h"
#include "Features/Arcade/ArcadeStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

namespace hv::test {

//! A store of one party observing a fake feed on a virtual clock, for the panels' presenters: push a game, read
//! what the panel shows, and collect the requests its controls sent.
class ArcadeFeedTest : public ::testing::Test
{
protected:
    ArcadeFeedTest(PartyID party, UserID viewer)
        : party(std::move(party))
        , store(this->party, std::move(viewer), signaling, clock)
    { }
    void SetUp() override
    {
        observing.start([this](std::stop_token token) {
            return store.observe(std::move(token));
        });
    }
    void TearDown() override
    {
        observing.cancel();
        clock.advance(std::chrono::milliseconds(0));
    }

    void push(const ArcadeGameDTO &game)
    {
        signaling.feed.yield(ArcadeSignal{party, game});
        clock.advance(std::chrono::milliseconds(0));
    }
    //! The requests sent so far, once the controls' tasks have run.
    QStringList sent()
    {
        clock.advance(std::chrono::milliseconds(0));
        spin();
        return signaling.calls;
    }
    //! "action <round> " and the object, as the fake records an action.
    static QString action(const QUuid &round, const QString &object)
    {
        return QStringLiteral("action ") + round.toString(QUuid::WithoutBraces) + u' ' + object;
    }

    const PartyID party;
    VirtualClock clock;
    FakeArcadeSignaling signaling;
    ArcadeStore store;
    TaskHandle observing;
};

} // namespace hv::test
