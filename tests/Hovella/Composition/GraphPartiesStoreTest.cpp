#include "Async/Detach.h"
#include "Features/Parties/FakePartiesPorts.h"
#include "Hovella/Composition/GraphPartiesStore.h"
#include "Networking/Rest/APIClient.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv {
namespace {

// The graph's parties store reads the channel once: party state goes to the store, rings to the ring intake.
TEST(GraphPartiesStoreTest, ChannelRingsReachTheRingIntakeAndShutdownClearsBoth)
{
    QNetworkAccessManager network;
    test::FakeSignaling signaling;
    SignedInGraphFactories::PartiesInputs inputs;
    // Nothing listens there: the list loads fail quietly, which this test does not look at.
    inputs.api = std::make_shared<APIClient>(QUrl(u"http://127.0.0.1:1/"_s), &network);
    inputs.signaling = &signaling;
    inputs.viewerID = UserID(QUuid::createUuid());
    inputs.bearer = [] {
        return std::optional(u"token"_s);
    };
    GraphPartiesStore home(inputs);
    std::stop_source run;
    detach(home.bootstrap(run.get_token()));
    ASSERT_TRUE(signaling.calls.contains(u"start"_s));

    signaling.events.yield(SignalingEvent::connected());
    RingEventDTO ring;
    ring.partyID = PartyID(QUuid::createUuid());
    ring.sessionID = SessionID(QUuid::createUuid());
    ring.attemptID = QUuid::createUuid();
    ring.expiresAt = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now())
                     + std::chrono::seconds(30);
    signaling.events.yield(SignalingEvent{ring});
    ASSERT_TRUE(test::runUntil([&] {
        return home.rings().incomingRing() == ring;
    }));
    EXPECT_TRUE(home.store().socket().isRealtime());
    EXPECT_FALSE(home.currentPartyID());

    home.shutdown(u"signout"_s);
    EXPECT_FALSE(home.rings().incomingRing());
    EXPECT_FALSE(home.store().socket().isRealtime());
    run.request_stop();
    EXPECT_TRUE(test::runUntil([&] {
        return signaling.calls.contains(u"stop"_s);
    }));
}

} // namespace
} // namespace hv
