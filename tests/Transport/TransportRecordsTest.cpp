#include "Transport/CaptureStride.h"
#include "Transport/TransportRecords.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

TEST(TransportRecordsTest, StatesAndBalancesReadOnlyTheirExactTexts)
{
    for (const auto state : {TransportState::Idle, TransportState::Connecting, TransportState::Connected,
                              TransportState::Failed, TransportState::Closed}) {
        EXPECT_EQ(transportStateFromText(transportStateText(state)), state);
    }
    EXPECT_EQ(transportStateText(TransportState::Connecting), u"connecting"_s);
    EXPECT_EQ(transportStateFromText(u"Connected"_s), std::nullopt);
    EXPECT_EQ(transportStateFromText(u""_s), std::nullopt);

    EXPECT_EQ(callAudioBalanceFromText(u"balanced"_s), CallAudioBalance::Balanced);
    EXPECT_EQ(callAudioBalanceFromText(u"Balanced"_s), std::nullopt);
    EXPECT_EQ(allCallAudioBalances(),
              (QList<CallAudioBalance>{CallAudioBalance::MoreMusic, CallAudioBalance::Balanced, CallAudioBalance::MoreVoice}));
    EXPECT_EQ(callAudioBalanceLabel(CallAudioBalance::MoreMusic), u"More music"_s);
    EXPECT_EQ(callAudioBalanceText(CallAudioBalance::MoreVoice), u"moreVoice"_s);
    EXPECT_EQ(callAudioBalanceRemoteVolume(CallAudioBalance::MoreMusic), 0.5);
    EXPECT_EQ(callAudioBalanceRemoteVolume(CallAudioBalance::Balanced), 1.0);
    EXPECT_EQ(callAudioBalanceRemoteVolume(CallAudioBalance::MoreVoice), 2.0);
}

TEST(TransportRecordsTest, LevelsAndOffersCompareByValueAndOrder)
{
    EXPECT_EQ(CallAudioLevels{}, CallAudioLevels{});
    EXPECT_NE((CallAudioLevels{0.0, {}}), CallAudioLevels{});

    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    const RtcRemoteTrack ta{u"1"_s, a, VideoTrackKind::Camera};
    const RtcRemoteTrack tb{u"2"_s, b, VideoTrackKind::Audio};
    EXPECT_EQ((RtcRemoteOffer{u"x"_s, 1, 2, {ta, tb}}), (RtcRemoteOffer{u"x"_s, 1, 2, {ta, tb}}));
    EXPECT_NE((RtcRemoteOffer{u"x"_s, 1, 2, {ta, tb}}), (RtcRemoteOffer{u"x"_s, 1, 2, {tb, ta}}));
    EXPECT_NE((RtcRemoteOffer{u"x"_s, 1, 2, {ta}}), (RtcRemoteOffer{u"x"_s, 1, 3, {ta}}));
}

TEST(TransportRecordsTest, AnswerHistoryKeepsTheEightNewestWithoutDuplicates)
{
    RemoteOfferAnswerHistory history;
    for (quint64 g = 1; g <= 3; ++g) {
        history.record(g);
    }
    history.record(1);
    EXPECT_EQ(history.generations(), (QList<quint64>{2, 3, 1}));

    for (quint64 g = 10; g <= 16; ++g) {
        history.record(g);
    }
    EXPECT_EQ(history.generations().size(), 8);
    EXPECT_EQ(history.generations().first(), 1u);
    EXPECT_FALSE(history.contains(3));

    EXPECT_TRUE(history.take(12));
    EXPECT_FALSE(history.take(12));
    EXPECT_EQ(history.generations().size(), 7);
    history.clear();
    EXPECT_EQ(history, RemoteOfferAnswerHistory{});
}

TEST(TransportRecordsTest, CameraEncodingsAreThreeLayersOrOneAtTheCeiling)
{
    EXPECT_EQ(makeCameraEncodings({true, 1200000}), (QList<CameraEncoding>{
                                                         {u"q"_s, 4, 150000},
                                                         {u"h"_s, 2, 500000},
                                                         {u"f"_s, std::nullopt, 1200000},
                                                     }));
    EXPECT_EQ(makeCameraEncodings({false, 900000}), (QList<CameraEncoding>{{QString(), std::nullopt, 900000}}));
}

// Which of the next frames a stride keeps (1-based), counted from when it was set.
std::vector<int> kept(CaptureStride &stride, int frames)
{
    std::vector<int> out;
    for (int i = 1; i <= frames; ++i) {
        if (stride.admit()) {
            out.push_back(i);
        }
    }
    return out;
}

TEST(CaptureStrideTest, KeepsEveryNthFrameCountedFromTheLastChange)
{
    struct Case
    {
        int stride;
        int stored;
        std::vector<int> kept;
    };
    for (const Case &c : {Case{1, 1, {1, 2, 3, 4, 5, 6}},
                          Case{2, 2, {2, 4, 6}},
                          Case{6, 6, {6}},
                          Case{0, 1, {1, 2, 3, 4, 5, 6}},
                          Case{-3, 1, {1, 2, 3, 4, 5, 6}}}) {
        CaptureStride stride;
        EXPECT_EQ(stride.set(c.stride), c.stored);
        EXPECT_EQ(kept(stride, 6), c.kept) << "stride " << c.stride;
    }

    // A change restarts the count: two frames counted toward 3 do not carry over to the new stride.
    CaptureStride stride;
    stride.set(3);
    EXPECT_EQ(kept(stride, 2), std::vector<int>{});
    stride.set(2);
    EXPECT_EQ(kept(stride, 4), (std::vector<int>{2, 4}));
}

} // namespace
} // namespace hv
