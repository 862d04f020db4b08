/*
 * Checks how CallSceneCoordinator keeps one control intent per party: made on first request,
 * shared until a reset drops it, and put back to the front camera by a camera reset. Engines are
 * built on a fake transport and fake signaling, so no real call runs. The camera revision counts
 * changes, which shows how often a reset reached a party.
 */
#include "Features/Call/CallEngine.h"
#include "Features/Call/FakeCallTransport.h"
#include "Features/Call/FakeRtcSignaling.h"
#include "Hovella/CallScenes/CallSceneCoordinator.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace hv {
namespace {

class CallSceneCoordinatorTest : public ::testing::Test
{
protected:
    std::unique_ptr<CallEngine> engineFor(const PartyID &party)
    {
        CallEngine::Dependencies deps;
        deps.party = party;
        deps.signaling = &signaling;
        // Asking for the intent creates it, so building an engine is enough to give its party one.
        deps.controlIntent = scenes.controlIntent(party);
        deps.makeTransport = [] {
            return std::make_shared<test::FakeCallTransport>();
        };
        return std::make_unique<CallEngine>(std::move(deps));
    }

    test::FakeRtcSignaling signaling;
    CallSceneCoordinator scenes;
    PartyID a{QUuid::createUuid()};
    PartyID b{QUuid::createUuid()};
};

TEST_F(CallSceneCoordinatorTest, OneIntentPerPartyUntilTheReset)
{
    auto first = scenes.controlIntent(a);
    EXPECT_EQ(scenes.controlIntent(a), first);
    first->setMuted(true);
    scenes.reset();
    // Asked before the next controlIntent call, which would create the intent anew and hide that
    // it was dropped.
    EXPECT_FALSE(scenes.hasControlIntent(a));
    auto fresh = scenes.controlIntent(a);
    EXPECT_FALSE(fresh->isMuted());
    EXPECT_TRUE(fresh->isCameraEnabled());
    EXPECT_EQ(fresh->cameraPosition(), CameraPosition::Front);
}

TEST_F(CallSceneCoordinatorTest, ResettingCamerasWithARunningEngineAndNoLeaseResetsItsPartyTwice)
{
    scenes.controlIntent(b)->toggleCameraPosition();
    auto engine = engineFor(a);
    scenes.media()->setActiveEngine(engine.get());
    scenes.resetCameraPositions();
    // The engine's party goes from 0 to 2 by two resets; b reaches 1 by the toggle and 2 by a
    // single reset.
    EXPECT_EQ(scenes.controlIntent(a)->cameraRevision(), 2u);
    EXPECT_EQ(scenes.controlIntent(b)->cameraRevision(), 2u);
    EXPECT_EQ(scenes.controlIntent(b)->cameraPosition(), CameraPosition::Front);
}

TEST_F(CallSceneCoordinatorTest, ResettingCamerasWithALeaseAndNoEngineLeavesTheMissingLeasedIntentAbsent)
{
    scenes.controlIntent(b);
    QSignalSpy leaseChanged(&scenes, &CallSceneCoordinator::activeLeaseChanged);
    scenes.media()->acquire(a, CallSurfaceID::macMini());
    EXPECT_EQ(leaseChanged.count(), 1);
    EXPECT_EQ(scenes.activeLeaseParty(), a);
    scenes.resetCameraPositions();
    EXPECT_FALSE(scenes.hasControlIntent(a));
    // Never toggled, b still goes from 0 to 1: a reset counts even when the camera is already at
    // the front.
    EXPECT_EQ(scenes.controlIntent(b)->cameraRevision(), 1u);
}

} // namespace
} // namespace hv
