#include "Transport/CallPipeline.h"
#include "Transport/RemoteTrackBinder.h"
#include "Transport/RemoteTrackMapper.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QVideoFrameFormat>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

const QUuid kOtherMember = QUuid::fromString(u"9d2e1f00-5b6a-4c3d-8e7f-112233445566"_s);
const QString kOtherText = u"9d2e1f00-5b6a-4c3d-8e7f-112233445566"_s;

QString tracksSdpFixture(const QString &name)
{
    return QString::fromUtf8(test::fixture(u"sdp/"_s + name)).replace(u"\n"_s, u"\r\n"_s);
}

TEST(RemoteTracksTest, ServerOfferBindsAReceivedPadToItsMemberAndTheRemovalOfferUnbindsIt)
{
    RemoteTrackMapper mapper;
    RemoteTrackBinder binder;
    EXPECT_TRUE(mapper.applyRemote(tracksSdpFixture(u"server_offer_tracks.sdp"_s)).isEmpty());
    EXPECT_TRUE(mapper.endedSources().isEmpty());
    binder.setRemoteTracks(
        {{u"2"_s, kOtherMember, VideoTrackKind::Camera}, {u"3"_s, kOtherMember, VideoTrackKind::Audio}});

    // webrtcbin may name the wrong mid for the pad; the SSRC decides.
    const auto video = mapper.resolve(3141592u, u"audio0"_s);
    ASSERT_TRUE(video);
    EXPECT_EQ(*video, (ReceivedTrackInfo{u"2"_s, u"v-"_s + kOtherText, {kOtherText}, true}));
    const auto bound = binder.receiverAdded(video->trackId, video->streamIds, video->isVideo);
    EXPECT_EQ(bound, (RemoteTrackBinder::Binding{u"v-"_s + kOtherText, kOtherMember, VideoTrackKind::Camera, true}));
    // The same track reported again by its mid is bound already.
    EXPECT_EQ(binder.receiverStarted(video->trackId, video->mid, true), std::nullopt);

    // Without a known SSRC the mid is used; a mid that does not send to us resolves to nothing.
    const auto audio = mapper.resolve(std::nullopt, u"3"_s);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->trackId, u"a-"_s + kOtherText);
    EXPECT_FALSE(audio->isVideo);
    EXPECT_EQ(mapper.resolve(std::nullopt, u"video1"_s), std::nullopt);
    EXPECT_EQ(mapper.resolve(42u, QString()), std::nullopt);

    const QList<ReceivedTrackInfo> removed = mapper.applyRemote(tracksSdpFixture(u"server_offer_removal.sdp"_s));
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed.first(), *video);
    // The ended section's source, whether or not a packet of it came; the voice still sends.
    EXPECT_EQ(mapper.endedSources(), QList<quint32>{3141592u});
    EXPECT_EQ(binder.receiverRemoved(removed.first().trackId, true),
              (RemoteTrackBinder::Gone{kOtherMember, VideoTrackKind::Camera}));
    EXPECT_EQ(mapper.resolve(3141592u, QString()), std::nullopt);
    EXPECT_FALSE(binder.memberOf(video->trackId));
}

TEST(RemoteTracksTest, BindingRulesForStreamIdsAndDeclaredMediaIds)
{
    RemoteTrackBinder binder;
    const QUuid member = QUuid::createUuid();
    const QString memberText = member.toString(QUuid::WithoutBraces);

    // Ignored: no stream ids, a stream id that is no UUID, an empty mid.
    EXPECT_EQ(binder.receiverAdded(u"v-x"_s, {}, true), std::nullopt);
    EXPECT_EQ(binder.receiverAdded(u"v-x"_s, {u"not-a-member"_s}, true), std::nullopt);
    EXPECT_EQ(binder.receiverStarted(u"v-x"_s, QString(), true), std::nullopt);

    // A receiver that starts before its mid is declared stays unbound when the declaration comes.
    EXPECT_EQ(binder.receiverStarted(u"early"_s, u"5"_s, true), std::nullopt);
    binder.setRemoteTracks({{u"5"_s, member, VideoTrackKind::Camera}, {u"6"_s, member, VideoTrackKind::Screen}});
    EXPECT_FALSE(binder.memberOf(u"early"_s));

    // The "s-" prefix makes a declared camera a screen; a declared screen stays a screen.
    EXPECT_EQ(binder.receiverStarted(u"s-"_s + memberText, u"5"_s, true)->kind, VideoTrackKind::Screen);
    EXPECT_EQ(binder.receiverStarted(u"plain"_s, u"6"_s, true)->kind, VideoTrackKind::Screen);

    // Rebinding to another member is a new binding; removing audio or an unbound track says nothing.
    const QUuid other = QUuid::createUuid();
    ASSERT_TRUE(binder.receiverAdded(u"plain"_s, {other.toString()}, true));
    EXPECT_EQ(binder.memberOf(u"plain"_s), other);
    ASSERT_TRUE(binder.receiverAdded(u"a-"_s + memberText, {memberText}, false));
    EXPECT_EQ(binder.receiverRemoved(u"a-"_s + memberText, false), std::nullopt);
    EXPECT_FALSE(binder.memberOf(u"a-"_s + memberText));
    EXPECT_EQ(binder.receiverRemoved(u"never-bound"_s, true), std::nullopt);
}

TEST(RemoteTracksTest, FirstFrameIsAnnouncedOncePerMemberWhileTheTrackIsBound)
{
    RemoteTrackBinder binder;
    const QUuid member = QUuid::createUuid();
    ASSERT_TRUE(binder.receiverAdded(u"v-m"_s, {member.toString()}, true));
    ASSERT_TRUE(binder.receiverAdded(u"s-m"_s, {member.toString()}, true));

    EXPECT_FALSE(binder.firstFrame(QUuid::createUuid(), u"v-m"_s)); // rebound meanwhile
    EXPECT_TRUE(binder.firstFrame(member, u"v-m"_s));
    EXPECT_FALSE(binder.firstFrame(member, u"s-m"_s));

    // Gone and back within the lifetime: not announced again; teardown starts afresh.
    binder.receiverRemoved(u"v-m"_s, true);
    EXPECT_FALSE(binder.firstFrame(member, u"v-m"_s));
    ASSERT_TRUE(binder.receiverAdded(u"v-m"_s, {member.toString()}, true));
    EXPECT_FALSE(binder.firstFrame(member, u"v-m"_s));
    binder.clear();
    ASSERT_TRUE(binder.receiverAdded(u"v-m"_s, {member.toString()}, true));
    EXPECT_TRUE(binder.firstFrame(member, u"v-m"_s));
}

//! A frame told apart from the others by its width.
QVideoFrame remoteFrameOf(int width)
{
    return QVideoFrame(QVideoFrameFormat(QSize(width, 16), QVideoFrameFormat::Format_YUV420P));
}

struct SeenFrames : VideoRenderer
{
    void renderFrame(const QVideoFrame &frame) override { widths.push_back(frame.width()); }
    std::vector<int> widths;
};

// Frames decoded while the transport's thread has not yet bound the feed: the newest is shown at the binding, not
// lost until the next one comes.
TEST(RemoteTracksTest, AFeedGivesItsTrackTheNewestFrameThatCameBeforeTheBinding)
{
    RemoteFeed feed(true);
    feed.deliver(remoteFrameOf(16));
    feed.deliver(remoteFrameOf(18));
    auto track = std::make_shared<VideoTrack>(u"v-m"_s);
    auto seen = std::make_shared<SeenFrames>();
    track->addRenderer(seen);

    feed.bind(track);
    feed.deliver(remoteFrameOf(20));
    EXPECT_EQ(seen->widths, (std::vector<int>{18, 20}));

    // Unbound, the feed keeps what comes; bound again, only what came after the unbinding shows.
    feed.bind(nullptr);
    feed.deliver(remoteFrameOf(22));
    feed.bind(nullptr);
    feed.bind(track);
    EXPECT_EQ(seen->widths, (std::vector<int>{18, 20}));
    feed.bind(nullptr);
    feed.deliver(remoteFrameOf(24));
    feed.bind(track);
    EXPECT_EQ(seen->widths, (std::vector<int>{18, 20, 24}));
}

} // namespace
} // namespace hv
