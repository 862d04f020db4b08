/*
 * Drives a PartyRelay against a FakeRtcSignaling and checks both directions of its work. Requests
 * go out through the relay, and the fake notes each one as a line of text that the tests compare.
 * Offers come in through the fake's stream, and a subscription taken with offers() hands on those
 * meant for the relay's party. test::runTask waits for a coroutine's result, while test::spin
 * gives the forwarding a turn to move a payload or to wind down.
 */
#include "FakeRtcSignaling.h"
#include "Async/Cancellation.h"
#include "Features/Call/PartyRelay.h"
#include "Networking/Signaling/SignalingErrors.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using namespace Qt::StringLiterals;

class PartyRelayTest : public ::testing::Test
{
protected:
    // The number goes into both the SDP and the offer generation, so offerFor(party, 2) carries
    // "offer-2" and 2, while the transport generation stays 3.
    RtcPayload offerFor(const PartyID &target, quint64 offerGeneration) const
    {
        RtcPayload payload;
        payload.partyId = target;
        payload.sdp = u"offer-"_s + QString::number(offerGeneration);
        payload.transportGeneration = 3;
        payload.offerGeneration = offerGeneration;
        return payload;
    }

    test::FakeRtcSignaling signaling;
    PartyID party{QUuid::createUuid()};
    PartyID other{QUuid::createUuid()};
    // Declared last because it takes the party and the address of the signaling object: members
    // are built in this order and destroyed in reverse, so the relay goes before what it points
    // to.
    PartyRelay relay{party, &signaling};
};

TEST_F(PartyRelayTest, EveryRequestIsSentForItsPartyWithTheGenerationsOfTheOffer)
{
    const auto answer = test::runTask(relay.sendOffer(u"sdp"_s));
    EXPECT_EQ(answer, (RtcInitialAnswer{u"answer"_s, 7, {}}));
    const auto published = test::runTask(relay.publishTrack(u"p"_s, 7));
    EXPECT_EQ(published.trackNames, QList<QString>{u"s-1"_s});
    EXPECT_EQ(test::runTask(relay.unpublishTracks(7, {u"s-1"_s})), std::nullopt);
    // The same call is made on both sides of this line, first yielding nothing and then 12, which
    // is why the unpublish line is expected twice below.
    signaling.unpublishOfferGeneration = 12;
    EXPECT_EQ(test::runTask(relay.unpublishTracks(7, {u"s-1"_s})), 12u);
    test::runTask(relay.reportConnected(7));
    test::runTask(relay.sendAnswer(RtcRemoteOffer{u"o"_s, 7, 9, {}}, u"a"_s));

    const QString p = party.description();
    // Comparing the whole list also catches an extra, missing or reordered request. The last entry
    // takes 7 and 9 from the offer being answered, but the SDP from the answer.
    EXPECT_EQ(signaling.calls,
              (QStringList{u"offer "_s + p + u" sdp"_s,
                           u"publish "_s + p + u" p 7"_s,
                           u"unpublish "_s + p + u" 7 s-1"_s,
                           u"unpublish "_s + p + u" 7 s-1"_s,
                           u"connected "_s + p + u" 7"_s,
                           u"answer "_s + p + u" a 7 9"_s}));
}

// The channel goes first at shutdown while a transport's report is still on its way: the relay ends the request as
// cancelled instead of reaching a channel that is gone.
TEST_F(PartyRelayTest, ARequestAfterItsChannelWentEndsAsCancelled)
{
    struct SignalingObject : QObject, test::FakeRtcSignaling
    {
    };
    auto channel = std::make_unique<SignalingObject>();
    PartyRelay followed{party, channel.get()};
    // One request succeeds while the channel lives, so the exceptions after the reset can only
    // come from its loss.
    test::runTask(followed.reportConnected(7));
    EXPECT_EQ(channel->calls.size(), 1);
    channel.reset();
    EXPECT_THROW(test::runTask(followed.reportConnected(8)), CancelledError);
    EXPECT_THROW(test::runTask(followed.sendOffer(u"sdp"_s)), CancelledError);
}

TEST_F(PartyRelayTest, SignalingFailuresReachTheCallerUnchanged)
{
    signaling.failNext = std::make_exception_ptr(SignalingFailure::server(u"nope"_s));
    try {
        test::runTask(relay.sendOffer(u"sdp"_s));
        // Without this line a relay that swallowed the failure would pass; an exception of another
        // type leaves the try block and fails the test as well.
        FAIL() << "expected the signaling failure";
    } catch (const SignalingFailure &failure) {
        EXPECT_EQ(failure.kind(), SignalingFailure::Kind::Server);
    }
}

TEST_F(PartyRelayTest, OnlyTheOffersOfItsPartyWithBothGenerationsAreForwardedInOrder)
{
    auto subscription = test::runTask(relay.offers());
    auto withoutOfferGeneration = offerFor(party, 1);
    // The party is right here, so the absent offer generation is the only ground for dropping it.
    withoutOfferGeneration.offerGeneration.reset();
    auto withTracks = offerFor(party, 3);
    withTracks.remoteTracks = QList<RtcRemoteTrackDTO>{{u"1"_s, QUuid::createUuid(), std::nullopt},
                                                       {u"2"_s, QUuid::createUuid(), VideoTrackKind::Screen}};
    // The signaling stream keeps only the newest unread payload, so each is read before the next arrives.
    for (const auto &payload : {offerFor(other, 1), withoutOfferGeneration, offerFor(party, 2), withTracks}) {
        signaling.offers.yield(payload);
        test::spin();
    }
    // Two of the four payloads are dropped, one for its party and one for its missing generation,
    // so the first read must give 2 and the next the offer with tracks.
    auto first = test::runTask(subscription.stream.next());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->offerGeneration, 2u);
    EXPECT_TRUE(first->remoteTracks.isEmpty());
    auto second = test::runTask(subscription.stream.next());
    ASSERT_TRUE(second);
    ASSERT_EQ(second->remoteTracks.size(), 2);
    EXPECT_EQ(second->remoteTracks[0].kind, VideoTrackKind::Camera) << "a track without a kind is a camera";
    EXPECT_EQ(second->remoteTracks[1].kind, VideoTrackKind::Screen);
    // Done with it, as the transport is at the end of a call: the forwarding stops instead of waiting for good.
    subscription.cancel();
    test::spin();
}

TEST_F(PartyRelayTest, CancellingKeepsWhatIsBufferedThenEndsAndLeavesTheChannel)
{
    auto subscription = test::runTask(relay.offers());
    signaling.offers.yield(offerFor(party, 1));
    // Moves the offer into the subscription's buffer before the cancel; otherwise there might be
    // nothing buffered to keep.
    test::spin();
    subscription.cancel();
    test::spin();
    EXPECT_TRUE(test::runTask(subscription.stream.next()));
    // An empty result rather than an endless wait shows that the stream was finished after its
    // last offer.
    EXPECT_FALSE(test::runTask(subscription.stream.next()));
    EXPECT_TRUE(signaling.offers.isTerminated()) << "the registration on the channel ends with the forwarding";
}

TEST_F(PartyRelayTest, TheSubscriptionEndsWhenTheSignalingStreamEnds)
{
    auto subscription = test::runTask(relay.offers());
    signaling.offers.finish();
    EXPECT_FALSE(test::runTask(subscription.stream.next()));
}

} // namespace
} // namespace hv
