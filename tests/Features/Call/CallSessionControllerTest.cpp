/*
 * Feeds a CallSessionController with store states and checks when it builds, replaces and ends the
 * call engine. An engine needs a started controller, a live session that includes the viewer,
 * readiness for the same party and no block on the session; the tests take these away one at a
 * time. The fake store and the transport factory record bindings, reports and the situation at
 * each engine start, so order can be checked as well as outcome. The last test covers the
 * coordinator's lease and engine pointer on their own.
 */
#include "Async/Detach.h"
#include "Async/VirtualClock.h"
#include "FakeCallTransport.h"
#include "FakeRtcSignaling.h"
#include "Features/Call/CallControlIntent.h"
#include "Features/Call/CallMediaCoordinator.h"
#include "Features/Call/CallSessionController.h"
#include "support/MessageCapture.h"
#include "support/Settle.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <unordered_map>

namespace hv {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// Holds the state the controller reads. Setting a field tells nobody, so a test must call
// changed() or the controller's own entry point afterwards.
class FakeCallSessionStore final : public CallSessionStore
{
public:
    std::optional<PartyDTO> current() const override { return party; }
    std::optional<MediaReadiness> mediaReadiness() const override { return readiness; }
    QSet<SessionID> mediaActivationBlocks() const override { return blocks; }
    void observe(QObject *, std::function<void()> changed) override { observers.push_back(std::move(changed)); }
    // Counts the loops running now, not the calls: the count goes up on entry and comes down when
    // the token is cancelled. The OneShot is never fulfilled, so cancellation is the only way out.
    QCoro::Task<void> runHeartbeatLoop(Clock::Duration, std::stop_token token) override
    {
        ++heartbeats;
        OneShot<void> never;
        try {
            auto waiting = never.wait(token);
            co_await waiting;
        } catch (const CancelledError &) { }
        --heartbeats;
    }
    void bindSystemMute(SystemMuteBinding value) override { binding = std::move(value); }
    void unbindSystemMute(const QUuid &token) override
    {
        unbinds.append(token);
        // Each token is recorded, but only the matching one clears the binding, so a late unbind
        // from an old engine leaves the binding of a newer one in place.
        if (binding && binding->token == token) {
            binding.reset();
        }
    }
    void syncMuteToPeers(bool muted, const SessionID &) override { peerSyncs.push_back(muted); }
    QCoro::Task<void> reportAppMute(bool muted, SessionID) override
    {
        reports.append(u"begin "_s + (muted ? u"muted"_s : u"unmuted"_s));
        // The two turns between begin and end leave room for another report to slip in, so
        // overlapping reports would show up as two begins in a row.
        co_await nextTurn();
        co_await nextTurn();
        reports.append(u"end "_s + (muted ? u"muted"_s : u"unmuted"_s));
    }

    void changed()
    {
        for (const auto &observer : observers) {
            observer();
        }
    }

    std::optional<PartyDTO> party;
    std::optional<MediaReadiness> readiness;
    QSet<SessionID> blocks;
    std::vector<std::function<void()>> observers;
    int heartbeats = 0;
    std::optional<SystemMuteBinding> binding;
    QList<QUuid> unbinds;
    std::vector<bool> peerSyncs;
    QStringList reports;
};

class FakeScenes final : public CallSceneAccess
{
public:
    // Gives the same intent each time for one party, so the user's choices carry over from one
    // engine to the next.
    std::shared_ptr<CallControlIntent> controlIntent(const PartyID &party) override
    {
        auto &intent = intents[party];
        if (!intent) {
            intent = std::make_shared<CallControlIntent>(false, true, CameraPosition::Front);
        }
        return intent;
    }
    CallMediaCoordinator *media() const override { return m_media.get(); }

    std::unordered_map<PartyID, std::shared_ptr<CallControlIntent>> intents;

private:
    std::unique_ptr<CallMediaCoordinator> m_media = std::make_unique<CallMediaCoordinator>();
};

// Begins with a live session that already includes the viewer, so a test has only to start the
// controller and supply readiness.
class CallSessionControllerTest : public ::testing::Test
{
protected:
    CallSessionControllerTest()
    {
        ParticipantDTO viewerHere;
        viewerHere.userID = viewer;
        CallSessionDTO session;
        session.id = sessionID;
        session.partyID = partyID;
        session.participants = {viewerHere};
        PartyDTO party;
        party.id = partyID;
        party.liveSession = session;
        store.party = party;

        CallSessionController::Dependencies deps;
        deps.store = &store;
        deps.signaling = &signaling;
        deps.viewerID = viewer;
        deps.viewerName = [] {
            return u"Ada"_s;
        };
        deps.scenes = &scenes;
        deps.clock = clock;
        deps.transports = [this](const UserID &, const QString &) -> CallEngine::TransportFactory {
            // Runs as an engine is about to be built and notes which engine is still installed and
            // how many bindings were released, which is how the order of replacement is checked.
            // The controller is still null while its own constructor runs, hence the test for it.
            engineStarts.push_back(EngineStart{controller ? controller->engine() : nullptr, store.unbinds.size()});
            return [this] {
                auto transport = std::make_shared<test::FakeCallTransport>();
                // Keeps each engine in the connecting state, so no connection events disturb the
                // tests.
                transport->startOutcome = test::FakeCallTransport::StartOutcome::StayConnecting;
                transports.push_back(transport);
                return transport;
            };
        };
        controller = std::make_unique<CallSessionController>(std::move(deps));
    }
    ~CallSessionControllerTest() override
    {
        // The controller goes first, and the settling lets its remaining coroutines end while the
        // store, scenes and signaling still exist.
        controller.reset();
        test::settle(*clock, 20ms, 10);
    }

    // Reports readiness for the fixture's own party; a higher generation stands for a new
    // readiness and replaces the engine.
    void ready(std::uint64_t generation)
    {
        store.readiness = MediaReadiness{partyID, generation};
        store.changed();
    }

    struct EngineStart
    {
        CallEngine *installedBefore = nullptr;
        qsizetype unbindsBefore = 0;
    };

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    test::FakeRtcSignaling signaling;
    FakeCallSessionStore store;
    FakeScenes scenes;
    UserID viewer{QUuid::createUuid()};
    PartyID partyID{QUuid::createUuid()};
    SessionID sessionID{QUuid::createUuid()};
    std::vector<EngineStart> engineStarts;
    std::vector<std::shared_ptr<test::FakeCallTransport>> transports;
    std::unique_ptr<CallSessionController> controller;
};

// The store's observer and the direct call deliver the same state before any work has run, and the
// second must be recognised as no change.
TEST_F(CallSessionControllerTest, TheSameStateThroughBothPathsStartsOneEngine)
{
    test::MessageCapture log;
    controller->start();
    EXPECT_EQ(store.heartbeats, 1);
    store.readiness = MediaReadiness{partyID, 1};
    store.changed();
    controller->storeStateChanged();
    test::settle(*clock, 20ms, 10);
    EXPECT_EQ(log.messages().count(u"media descriptor changed active=true"_s), 1);
    ASSERT_EQ(engineStarts.size(), 1u);
    ASSERT_TRUE(controller->engine());
    EXPECT_EQ(scenes.media()->activeEngine(), controller->engine());
    ASSERT_TRUE(store.binding);
    EXPECT_EQ(store.binding->sessionID, sessionID);
    EXPECT_EQ(store.peerSyncs, std::vector<bool>{false}) << "the members learn the mute the engine starts with";
    EXPECT_EQ(controller->engine()->state().transportState(), TransportState::Connecting);
}

TEST_F(CallSessionControllerTest, ANewReadinessGenerationBuildsTheNewEngineOnlyAfterTheOldOneEnded)
{
    controller->start();
    ready(1);
    test::settle(*clock, 20ms, 10);
    // A QPointer turns null when the engine is deleted, so the later comparison does not use a
    // stale address.
    QPointer<CallEngine> first = controller->engine();
    ASSERT_TRUE(first);
    ready(2);
    test::settle(*clock, 20ms, 10);
    ASSERT_EQ(engineStarts.size(), 2u);
    EXPECT_EQ(engineStarts[1].installedBefore, nullptr) << "the old engine was uninstalled first";
    EXPECT_EQ(engineStarts[1].unbindsBefore, 1) << "and its mute binding released";
    EXPECT_TRUE(transports[0]->calls.contains(u"stop"_s)) << "its transport torn down";
    ASSERT_TRUE(controller->engine());
    EXPECT_NE(controller->engine(), first.data());
    EXPECT_EQ(transports.size(), 2u);
}

// The session itself stays live and ready; only the viewer's entry is removed, and that alone must
// end the engine without starting another.
TEST_F(CallSessionControllerTest, TheViewerLeavingTheSessionEndsTheEngine)
{
    test::MessageCapture log;
    controller->start();
    ready(1);
    test::settle(*clock, 20ms, 10);
    ASSERT_TRUE(controller->engine());
    int engineChanges = 0;
    QObject::connect(controller.get(), &CallSessionController::engineChanged, [&] {
        ++engineChanges;
    });
    store.party->liveSession->participants.clear();
    store.changed();
    test::settle(*clock, 20ms, 10);
    EXPECT_TRUE(log.contains(u"media descriptor changed active=false"_s));
    EXPECT_FALSE(controller->engine());
    EXPECT_FALSE(scenes.media()->activeEngine());
    EXPECT_GT(engineChanges, 0) << "the views learn that the engine is gone";
    EXPECT_FALSE(store.binding);
    EXPECT_EQ(engineStarts.size(), 1u);
}

TEST_F(CallSessionControllerTest, NoEngineForAnotherPartysReadinessOrABlockedSession)
{
    controller->start();
    store.readiness = MediaReadiness{PartyID(QUuid::createUuid()), 1};
    store.changed();
    test::settle(*clock, 20ms, 10);
    EXPECT_FALSE(controller->engine());

    // The block is set before readiness is announced, so the controller never sees this session as
    // both ready and free. Once the block is lifted, the same generation 2 is enough to start.
    store.blocks.insert(sessionID);
    ready(2);
    test::settle(*clock, 20ms, 10);
    EXPECT_FALSE(controller->engine());
    store.blocks.clear();
    controller->storeStateChanged();
    test::settle(*clock, 20ms, 10);
    EXPECT_TRUE(controller->engine());
}

TEST_F(CallSessionControllerTest, WhileStoppedAStateChangeStartsNothing)
{
    test::MessageCapture log;
    store.readiness = MediaReadiness{partyID, 1};
    controller->storeStateChanged();
    store.changed();
    test::settle(*clock, 20ms, 10);
    // The log shows that session and readiness were both there, so the missing start is what held
    // the engine back.
    EXPECT_TRUE(log.contains(u"state changed running=false current=true ready=true"_s));
    EXPECT_TRUE(engineStarts.empty());
}

TEST_F(CallSessionControllerTest, StopEndsTheEngineAndTheHeartbeatAndStartRunsThemAgain)
{
    controller->start();
    ready(1);
    test::settle(*clock, 20ms, 10);
    controller->stop();
    test::settle(*clock, 20ms, 10);
    EXPECT_FALSE(controller->engine());
    EXPECT_EQ(store.heartbeats, 0);
    // The store does not announce anything here, so start has to read the present state itself to
    // bring the engine back.
    controller->start();
    test::settle(*clock, 20ms, 10);
    EXPECT_TRUE(controller->engine());
    EXPECT_EQ(store.heartbeats, 1);
}

// Reports are queued: each one runs to its end before the next begins, even when an equal value is
// already waiting.
TEST_F(CallSessionControllerTest, MuteReportsReachTheStoreOneAtATimeInOrder)
{
    controller->reportMute(true, sessionID);
    controller->reportMute(false, sessionID);
    controller->reportMute(true, sessionID);
    test::settle(*clock, 20ms, 10);
    EXPECT_EQ(store.reports,
              (QStringList{u"begin muted"_s,
                           u"end muted"_s,
                           u"begin unmuted"_s,
                           u"end unmuted"_s,
                           u"begin muted"_s,
                           u"end muted"_s}));
    store.reports.clear();
    controller->reportMute(false, sessionID);
    // Stop follows in the same turn, before the queued report has begun, so not even its begin may
    // appear.
    controller->stop();
    test::settle(*clock, 20ms, 10);
    EXPECT_TRUE(store.reports.isEmpty()) << "a report not yet started when stopping is not sent";
}

TEST_F(CallSessionControllerTest, ASystemMuteAfterItsEngineEndedIsRefused)
{
    controller->start();
    ready(1);
    test::settle(*clock, 20ms, 10);
    ASSERT_TRUE(store.binding);
    // Copied out because stopping releases the binding. This stands for a system mute that was
    // already on its way when the engine ended.
    auto handler = store.binding->handler;
    controller->stop();
    test::settle(*clock, 20ms, 10);
    EXPECT_FALSE(test::runTask(handler(true)));
    EXPECT_EQ(store.peerSyncs, std::vector<bool>{false}) << "nothing more reaches the other members";
}

// Releasing the main window's lease after the mini window took over changes nothing, and neither
// does setting the lease that is already active. So the count stays at 2, one for each acquire.
TEST(CallMediaCoordinatorTest, OnlyTheActiveLeaseCanBeReleasedAndEqualWritesAreSilent)
{
    CallMediaCoordinator media;
    QSignalSpy changed(&media, &CallMediaCoordinator::activeLeaseChanged);
    const PartyID party(QUuid::createUuid());
    const auto mainLease = media.acquire(party, CallSurfaceID::macMain());
    const auto miniLease = media.acquire(party, CallSurfaceID::macMini());
    media.release(mainLease.id);
    EXPECT_EQ(media.activeLease(), miniLease) << "the window that appeared last holds the lease";
    media.setActiveLease(miniLease);
    EXPECT_EQ(changed.count(), 2);
    media.release(miniLease.id);
    EXPECT_FALSE(media.activeLease());

    test::FakeRtcSignaling signaling;
    CallEngine::Dependencies deps;
    deps.signaling = &signaling;
    deps.controlIntent = std::make_shared<CallControlIntent>(false, true, CameraPosition::Front);
    deps.makeTransport = [] {
        return std::make_shared<test::FakeCallTransport>();
    };
    auto engine = std::make_unique<CallEngine>(std::move(deps));
    media.setActiveEngine(engine.get());
    EXPECT_EQ(media.activeEngine(), engine.get());
    // The coordinator does not own the engine, so it must notice the deletion by itself and not
    // hand out a dangling pointer.
    engine.reset();
    EXPECT_FALSE(media.activeEngine()) << "absent once the engine is released, though nobody cleared it";
}

} // namespace
} // namespace hv
