/*
 * Checks the text rewriting and reading of session descriptions: naming tracks, ordering codecs,
 * fixing the DTLS role, finding removed receivers, trimming ended sections and summing up for a
 * log line. Rewritten text is mostly compared whole, so line order and CR LF endings count as much
 * as content. Where only some fields matter, SdpRewriter::sections() reads the result back, which
 * makes the parser and the rewriters check each other.
 */
#include "Transport/SdpRewriter.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

// A stream id is the bare member id, and a track id is that id behind "a-" for audio or "v-" for
// camera video. kOther has to equal the id written in the server offer fixtures, since the parsed
// sections are compared with it.
const QString kMember = u"0b4c7f5e-41a4-4a55-8f0b-7a1d2c3e4f50"_s;
const QString kOther = u"9d2e1f00-5b6a-4c3d-8e7f-112233445566"_s;

//! Fixtures are stored with LF; descriptions travel with CR LF.
QString sdpFixture(const QString &name)
{
    // This relies on the fixture having bare LF: a file saved with CR LF would come out with CR CR
    // LF and fail the whole-text comparisons.
    return QString::fromUtf8(test::fixture(u"sdp/"_s + name)).replace(u"\n"_s, u"\r\n"_s);
}

TEST(SdpRewriterTest, LocalOfferGetsTrackIdentitiesAndVp8First)
{
    const QString offer = sdpFixture(u"webrtcbin_offer.sdp"_s);
    // Tracks are matched to sections by mid. The audio track brings its own SSRC, 1001, while the
    // video track brings none, so the 2003 and 2004 read back below are the ones the offer already
    // had.
    const QString named = SdpRewriter::withTrackIdentities(
        offer, kMember, {{u"audio0"_s, u"a-"_s + kMember, 1001}, {u"video1"_s, u"v-"_s + kMember, std::nullopt}});
    // The preference is applied to the already named text, so the expected fixture holds both
    // rewrites at once.
    const SdpRewriter::CodecPreference preferred = SdpRewriter::preferVp8(named);
    EXPECT_TRUE(preferred.vp8Found);
    EXPECT_EQ(preferred.fallbacks, 1);
    EXPECT_EQ(preferred.sdp, sdpFixture(u"webrtcbin_offer.rewritten.sdp"_s));

    const QList<SdpSection> sections = SdpRewriter::sections(preferred.sdp);
    ASSERT_EQ(sections.size(), 2);
    EXPECT_EQ(sections[0].msidTrack, u"a-"_s + kMember);
    EXPECT_EQ(sections[0].ssrcs, QList<quint32>{1001});
    EXPECT_EQ(sections[1].msidStream, kMember);
    EXPECT_EQ(sections[1].msidTrack, u"v-"_s + kMember);
    EXPECT_EQ(sections[1].rids, (QStringList{u"q"_s, u"h"_s, u"f"_s}));
    EXPECT_EQ(sections[1].ssrcs, (QList<quint32>{2003, 2004}));

    // Rewriting twice changes nothing more, and a section not named stays as it was.
    EXPECT_EQ(SdpRewriter::withTrackIdentities(named, kMember, {{u"audio0"_s, u"a-"_s + kMember, 1001}}), named);
    // With no tracks to name, the text has to come back unchanged, character for character.
    EXPECT_EQ(SdpRewriter::withTrackIdentities(offer, kMember, {}), offer);
}

// Where a section's mid is its last line the identity goes after it all the same; a section's title does not take
// the line after it with it when the description is written again.
TEST(SdpRewriterTest, TrackIdentitiesFollowAMidOnTheLastLineAndNoLineIsLost)
{
    const QString head = u"v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"_s;
    const QString audio = u"m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=sendonly\r\n"_s;
    const QString video =
        u"m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=sendonly\r\na=rtpmap:96 VP8/90000\r\n"_s;
    // The ids "0" and "1" are the mids the cases below give their audio and video sections; only
    // the audio track sets an SSRC.
    const QList<SdpRewriter::SendTrack> tracks{{u"0"_s, u"a-"_s + kMember, 1001},
                                               {u"1"_s, u"v-"_s + kMember, std::nullopt}};
    struct Case
    {
        const char *what;
        QString sdp;
    };
    // In the second case the text ends in "a=mid:1" without a line break, so the identity must
    // still begin on a line of its own. In the third, the audio title stands between m= and c=,
    // and the video title just before a=mid:1; those following lines are the ones a careless
    // rewrite would swallow.
    const Case cases[] = {
        {"mid last in every section", head + audio + u"a=mid:0\r\n"_s + video + u"a=mid:1\r\n"_s},
        {"mid last, no line ending", head + audio + u"a=mid:0\r\n"_s + video + u"a=mid:1"_s},
        {"titled sections",
         head + audio.left(audio.indexOf(u"c="_s)) + u"i=voice\r\n"_s + audio.mid(audio.indexOf(u"c="_s))
             + u"a=mid:0\r\n"_s + video + u"i=camera\r\na=mid:1\r\n"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString named = SdpRewriter::withTrackIdentities(c.sdp, kMember, tracks);
        const QList<SdpSection> sections = SdpRewriter::sections(named);
        ASSERT_EQ(sections.size(), 2) << named.toStdString();
        EXPECT_EQ(sections[0].mid, u"0"_s);
        EXPECT_EQ(sections[0].msidTrack, u"a-"_s + kMember);
        EXPECT_EQ(sections[0].ssrcs, QList<quint32>{1001});
        EXPECT_EQ(sections[1].mid, u"1"_s);
        EXPECT_EQ(sections[1].msidStream, kMember);
        EXPECT_EQ(sections[1].msidTrack, u"v-"_s + kMember);
        // Each section brings one c= and one a=sendonly line, so a count of 2 shows that none was
        // lost and none written twice.
        EXPECT_EQ(named.count(u"c=IN IP4 0.0.0.0\r\n"_s), 2) << named.toStdString();
        EXPECT_EQ(named.count(u"a=sendonly\r\n"_s), 2) << named.toStdString();
    }
}

TEST(SdpRewriterTest, Vp8PreferenceKeepsFallbacksInOrderOrReportsItsAbsence)
{
    // The head ends with an audio section, so finding it unchanged at the start of the result
    // shows that only video is reordered.
    const QString head = u"v=0\r\ns=-\r\nt=0 0\r\nm=audio 9 RTP/AVP 111\r\na=rtpmap:111 opus/48000/2\r\n"_s;
    // The codec name is written "vp8" here, so the match must ignore case. Payload type 96 moves
    // to the front and the others keep their order: 98 96 102 97 becomes 96 98 102 97. The three
    // left behind it are the fallbacks, and rtx counts as one of them.
    const SdpRewriter::CodecPreference many = SdpRewriter::preferVp8(
        head + u"m=video 9 RTP/AVP 98 96 102 97\r\na=rtpmap:98 VP9/90000\r\na=rtpmap:96 vp8/90000\r\n"
               u"a=rtpmap:102 H264/90000\r\na=rtpmap:97 rtx/90000\r\n"_s);
    EXPECT_TRUE(many.vp8Found);
    EXPECT_EQ(many.fallbacks, 3);
    EXPECT_TRUE(many.sdp.contains(u"m=video 9 RTP/AVP 96 98 102 97\r\n"_s));
    EXPECT_TRUE(many.sdp.startsWith(head));

    // Without VP8 the description is handed back as it was, and vp8Found is what tells the caller
    // so.
    const QString noVp8 = head + u"m=video 9 RTP/AVP 98\r\na=rtpmap:98 VP9/90000\r\n"_s;
    const SdpRewriter::CodecPreference none = SdpRewriter::preferVp8(noVp8);
    EXPECT_FALSE(none.vp8Found);
    EXPECT_EQ(none.sdp, noVp8);
}

TEST(SdpRewriterTest, AnswersKeepTheFirstDtlsRole)
{
    // The argument is the remote answer and the result is our side's role, hence the opposite one:
    // a passive peer makes us active. "actpass" settles no role, so it gives nothing. The second
    // line has bare LF endings, which must be read as well.
    EXPECT_EQ(SdpRewriter::localDtlsRoleAfterAnswer(u"v=0\r\na=setup:passive\r\n"_s), u"active"_s);
    EXPECT_EQ(SdpRewriter::localDtlsRoleAfterAnswer(u"v=0\na=setup:active\n"_s), u"passive"_s);
    EXPECT_EQ(SdpRewriter::localDtlsRoleAfterAnswer(u"v=0\r\na=setup:actpass\r\n"_s), std::nullopt);

    const QString session = u"v=0\r\ns=-\r\nt=0 0\r\n"_s;
    const QString answer =
        session + u"m=audio 9 RTP/AVP 111\r\na=setup:active\r\nm=video 9 RTP/AVP 96\r\na=setup:active\r\n"_s;
    // Both sections carry their own a=setup line, and both must change; one left at "active" would
    // contradict the other.
    EXPECT_EQ(SdpRewriter::withDtlsRole(answer, u"passive"_s),
              session + u"m=audio 9 RTP/AVP 111\r\na=setup:passive\r\nm=video 9 RTP/AVP 96\r\na=setup:passive\r\n"_s);
}

TEST(SdpRewriterTest, ServerOfferSectionsBindTracksToMembers)
{
    const QList<SdpSection> sections = SdpRewriter::sections(sdpFixture(u"server_offer_tracks.sdp"_s));
    ASSERT_EQ(sections.size(), 4);
    EXPECT_FALSE(sections[0].sends());
    EXPECT_EQ(sections[2].mid, u"2"_s);
    EXPECT_TRUE(sections[2].sends());
    EXPECT_EQ(sections[2].msidStream, kOther);
    EXPECT_EQ(sections[2].msidTrack, u"v-"_s + kOther);
    EXPECT_EQ(sections[2].ssrcs, QList<quint32>{3141592});
    // Without a=msid the stream comes from the a=ssrc line.
    EXPECT_EQ(sections[3].msidTrack, u"a-"_s + kOther);
    // Position decides, not direction: video1 comes before the sending video section with mid 2.
    EXPECT_EQ(SdpRewriter::firstMid(sdpFixture(u"server_offer_tracks.sdp"_s), u"video"_s), u"video1"_s);
}

TEST(SdpRewriterTest, RemovalIsTheDifferenceOfRemoteDescriptions)
{
    const QString tracks = sdpFixture(u"server_offer_tracks.sdp"_s);
    // The result lists mids that sent in the old description and no longer send the same track in
    // the new one. Comparing a description with itself therefore gives an empty list.
    EXPECT_EQ(SdpRewriter::removedReceivers(tracks, sdpFixture(u"server_offer_removal.sdp"_s)), QStringList{u"2"_s});
    EXPECT_EQ(SdpRewriter::removedReceivers(tracks, tracks), QStringList{});

    // A section given to another member's track, one that stops sending, and one that vanishes.
    QString moved = tracks;
    // The mid stays "2" while stream and track ids change, so the old receiver counts as removed
    // although the section still sends.
    moved.replace(u"msid:"_s + kOther + u" v-"_s + kOther, u"msid:"_s + kMember + u" v-"_s + kMember);
    EXPECT_EQ(SdpRewriter::removedReceivers(tracks, moved), QStringList{u"2"_s});
    QString paused = tracks;
    // The last a=sendonly belongs to the section with mid 3, and 10 is the length of that text.
    paused.replace(paused.lastIndexOf(u"a=sendonly"_s), 10, u"a=inactive"_s);
    EXPECT_EQ(SdpRewriter::removedReceivers(tracks, paused), QStringList{u"3"_s});
    const QString cut = tracks.left(tracks.lastIndexOf(u"m=audio"_s));
    EXPECT_EQ(SdpRewriter::removedReceivers(tracks, cut), QStringList{u"3"_s});
}

// A forwarding unit's offer after a member left: that member's audio and camera sections are inactive, each still
// listing every codec the unit knows with its feedback and extension lines.
TEST(SdpRewriterTest, EndedSectionsKeepOnePayloadTypeAndTheirTransport)
{
    const QString session = u"v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1 2 3\r\n"_s;
    // This section only receives, and the next one sends. Neither is inactive, so both must pass
    // through with all their formats, feedback and candidate lines.
    const QString own = u"m=audio 9 UDP/TLS/RTP/SAVPF 111 0\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\na=ice-ufrag:u\r\n"
                        u"a=rtpmap:111 opus/48000/2\r\na=rtcp-fb:111 transport-cc\r\na=rtpmap:0 PCMU/8000\r\n"
                        u"a=candidate:1 1 udp 2130706431 127.0.0.1 40000 typ host\r\na=recvonly\r\n"_s;
    const QString live = u"m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\nc=IN IP4 0.0.0.0\r\na=mid:1\r\n"
                         u"a=msid:"_s
                         + kOther + u" v-"_s + kOther
                         + u"\r\na=rtpmap:96 VP8/90000\r\n"
                           u"a=rtcp-fb:96 nack pli\r\na=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\na=sendonly\r\n"_s;
    const QString endedAudio =
        u"m=audio 9 UDP/TLS/RTP/SAVPF 111 9 0\r\nc=IN IP4 0.0.0.0\r\na=setup:actpass\r\na=mid:2\r\n"
        u"a=ice-ufrag:u\r\na=ice-pwd:p\r\na=rtcp-mux\r\na=rtpmap:111 opus/48000/2\r\n"
        u"a=fmtp:111 minptime=10;useinbandfec=1\r\na=rtcp-fb:111 transport-cc\r\na=rtpmap:9 G722/8000\r\n"
        u"a=rtcp-fb:9 transport-cc\r\na=rtpmap:0 PCMU/8000\r\na=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
        u"a=ssrc:42 msid:"_s
        + kOther + u" a-"_s + kOther + u"\r\na=inactive\r\n"_s;
    // The rtx format 97 is listed first on purpose: it only repeats 96, so it must not be the one
    // format that is kept.
    const QString endedVideo =
        u"m=video 9 UDP/TLS/RTP/SAVPF 97 98 96 116\r\nc=IN IP4 0.0.0.0\r\na=mid:3\r\na=rtpmap:97 rtx/90000\r\n"
        u"a=fmtp:97 apt=96\r\na=rtpmap:98 VP9/90000\r\na=fmtp:98 profile-id=0\r\na=rtcp-fb:98 nack\r\n"
        u"a=rtpmap:96 VP8/90000\r\na=rtcp-fb:96 ccm fir\r\na=rtpmap:116 ulpfec/90000\r\na=rid:h send\r\n"
        u"a=simulcast:send h\r\na=inactive\r\n"_s;
    const QString offer = session + own + live + endedAudio + endedVideo;
    // Payload type 111 is what remains in all the cases, being both the first format and the
    // answered one. Its rtpmap and fmtp stay, as do the mid, ICE, setup and rtcp-mux lines;
    // feedback, header extension and SSRC lines go, even the feedback of 111 itself.
    const QString trimmedAudio =
        u"m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=setup:actpass\r\na=mid:2\r\n"
        u"a=ice-ufrag:u\r\na=ice-pwd:p\r\na=rtcp-mux\r\na=rtpmap:111 opus/48000/2\r\n"
        u"a=fmtp:111 minptime=10;useinbandfec=1\r\na=inactive\r\n"_s;

    struct Case
    {
        const char *what;
        // Our own description, searched by mid for the format that was answered; empty when there
        // is none.
        QString local;
        QString videoKept; //!< the ended camera section as trimmed
    };
    // The ended camera section offers 97 98 96 116. An answer with 96 keeps 96 though it stands
    // third. With no answer, 97 is passed over as rtx and 98 stays, with its fmtp line. An answer
    // with 100 matches nothing offered, so the choice falls back to 98 again.
    const std::vector<Case> cases{
        {"the answered payload type stays",
         u"m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:2\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:3\r\n"_s,
         u"m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=mid:3\r\na=rtpmap:96 VP8/90000\r\n"
         u"a=inactive\r\n"_s},
        {"a section never answered keeps its first media format",
         {},
         u"m=video 9 UDP/TLS/RTP/SAVPF 98\r\nc=IN IP4 0.0.0.0\r\na=mid:3\r\na=rtpmap:98 VP9/90000\r\n"
         u"a=fmtp:98 profile-id=0\r\na=inactive\r\n"_s},
        {"an answered format the offer no longer lists is not kept",
         u"m=video 9 UDP/TLS/RTP/SAVPF 100\r\na=mid:3\r\n"_s,
         u"m=video 9 UDP/TLS/RTP/SAVPF 98\r\nc=IN IP4 0.0.0.0\r\na=mid:3\r\na=rtpmap:98 VP9/90000\r\n"
         u"a=fmtp:98 profile-id=0\r\na=inactive\r\n"_s},
    };
    for (const Case &c : cases) {
        const QString trimmed = SdpRewriter::withEndedSectionsTrimmed(offer, c.local);
        EXPECT_EQ(trimmed, session + own + live + trimmedAudio + c.videoKept) << c.what;
        // Trimming an already trimmed offer must change nothing.
        EXPECT_EQ(SdpRewriter::withEndedSectionsTrimmed(trimmed, c.local), trimmed) << c.what;
    }

    // Rejected sections, descriptions without ended sections and LF-only text pass through (LF becomes CR LF).
    const QString rejected = session + u"m=video 0 UDP/TLS/RTP/SAVPF 96 97\r\na=mid:3\r\na=inactive\r\n"_s;
    // Port 0 marks a rejected section, which keeps both of its formats although it is inactive.
    EXPECT_EQ(SdpRewriter::withEndedSectionsTrimmed(rejected, {}), rejected);
    EXPECT_EQ(SdpRewriter::withEndedSectionsTrimmed(session + own + live, {}), session + own + live);
    EXPECT_EQ(SdpRewriter::withEndedSectionsTrimmed(QString(session + own).replace(u"\r\n"_s, u"\n"_s), {}),
              session + own);
}

TEST(SdpRewriterTest, SummaryListsBundleAndSections)
{
    struct Case
    {
        QString sdp;
        QString expected;
    };
    // Each section reads kind:port:mid:direction, with "?" for a missing port or mid and "-" for a
    // missing direction or bundle. A mid ahead of the first m= line belongs to no section and is
    // dropped, as "early" shows. Blank lines and trailing spaces or tabs must not disturb the
    // reading.
    const std::vector<Case> cases{
        {u""_s, u"none"_s},
        {u"v=0\r\ns=-\r\n"_s, u"bundle=[-] media=[]"_s},
        {u"a=group:BUNDLE 0 1\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=sendonly\r\n"
         u"m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:1\r\na=sendonly\r\n"_s,
         u"bundle=[0 1] media=[audio:9:0:sendonly,video:9:1:sendonly]"_s},
        {u"a=mid:early\nm=video\na=recvonly \n"_s, u"bundle=[-] media=[video:?:?:recvonly]"_s},
        {u"m=audio 0 RTP/AVP 0\n\n\nm=video 9 RTP/AVP 96\r\na=inactive\t\r\n"_s,
         u"bundle=[-] media=[audio:0:?:-,video:9:?:inactive]"_s},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SdpRewriter::summary(c.sdp), c.expected) << qPrintable(c.sdp);
    }
    // The ended section with mid 2 stays in the list, with port 0 and inactive, and also in the
    // bundle: later sections keep their positions.
    EXPECT_EQ(SdpRewriter::summary(sdpFixture(u"server_offer_removal.sdp"_s)),
              u"bundle=[audio0 video1 2 3] media=[audio:9:audio0:recvonly,video:9:video1:recvonly,"
              u"video:0:2:inactive,audio:9:3:sendonly]"_s);
}

} // namespace
} // namespace hv
