#include "Features/Call/CallControlIntent.h"
#include "Features/Call/CallMediaCoordinator.h"
#include "Hovella/CallScenes/CallSceneCoordinator.h"
#include "Hovella/CallSurfaces/SessionSurfacePorts.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

// Without a running engine the screen still reads and writes the party's wish, and its engine controls do nothing.
TEST(SessionSurfacePortsTest, WithoutAnEngineTheCallPortServesThePartysIntentOnly)
{
    CallSceneCoordinator scenes;
    const PartyID party(QUuid::createUuid());
    EngineCallPort port(party, &scenes, nullptr);
    QSignalSpy changed(&port, &partysession::PartyCallPort::changed);

    EXPECT_FALSE(port.engine());
    EXPECT_FALSE(port.localVideo().isValid());
    EXPECT_FALSE(port.remoteStream(UserID(QUuid::createUuid())).isValid());
    EXPECT_FALSE(port.intentMuted());
    EXPECT_TRUE(port.intentCameraEnabled());

    port.setIntentMuted(true);
    EXPECT_TRUE(scenes.controlIntent(party)->isMuted()) << "the wish is the party's, shared with later engines";
    EXPECT_TRUE(port.intentMuted());
    EXPECT_GE(changed.count(), 1);

    // Another party's intent is not this screen's.
    EXPECT_FALSE(scenes.controlIntent(PartyID(QUuid::createUuid()))->isMuted());

    port.setMuted(false); // no engine: nothing changes
    port.setCameraEnabled(false);
    EXPECT_TRUE(scenes.controlIntent(party)->isMuted());
    EXPECT_TRUE(scenes.controlIntent(party)->isCameraEnabled());
}

TEST(SessionSurfacePortsTest, TheLeaseHostReleasesOnlyTheLeaseItNames)
{
    CallMediaCoordinator media;
    CoordinatorMediaLeaseHost host(&media);
    const PartyID party(QUuid::createUuid());
    const QUuid mainLease = QUuid::createUuid();
    const QUuid miniLease = QUuid::createUuid();

    host.setActiveLease(mainLease, party, u"mac.main"_s);
    host.setActiveLease(miniLease, party, u"mac.mini"_s);
    host.release(mainLease); // the main window let go after the mini window took over
    ASSERT_TRUE(media.activeLease());
    EXPECT_EQ(media.activeLease()->surface, CallSurfaceID::macMini());
    host.release(miniLease);
    EXPECT_FALSE(media.activeLease());
}

// The application's hosts: one per coordinator, kept past the coordinator, which then does nothing to them.
TEST(SessionSurfacePortsTest, TheLeaseHostsKeepOneHostPerCoordinatorBeyondItsLife)
{
    MediaLeaseHosts hosts;
    CallMediaCoordinator first;
    auto second = std::make_unique<CallMediaCoordinator>();
    partysession::MediaLeaseHost *host = hosts.hostFor(&first);
    EXPECT_EQ(hosts.hostFor(&first), host);
    partysession::MediaLeaseHost *other = hosts.hostFor(second.get());
    EXPECT_NE(other, host);

    const PartyID party(QUuid::createUuid());
    const QUuid lease = QUuid::createUuid();
    other->setActiveLease(lease, party, u"mac.main"_s);
    ASSERT_TRUE(second->activeLease());
    EXPECT_FALSE(first.activeLease()) << "each host leases its own coordinator's media";
    second.reset();
    other->release(lease); // a screen's lease task, a turn after the graph went: nothing to release
    host->setActiveLease(lease, party, u"mac.mini"_s);
    ASSERT_TRUE(first.activeLease());
    EXPECT_EQ(first.activeLease()->surface, CallSurfaceID::macMini());
}

} // namespace
} // namespace hv
