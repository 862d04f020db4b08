#include "../Media/PrivatePulseAudio.h"
#include "Async/Detach.h"
#include "DevServerRelay.h"
#include "Media/SyntheticCaptureSource.h"
#include "Transport/CallTransport.h"
#include "support/DevServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

// Linear RMS of a 10 ms block: a tone is heard above the first, near silence is below the second.
constexpr double kHeard = 0.05;
constexpr double kSilent = 0.01;
// A measurement: about half a second of playback.
constexpr int kBlocks = 50;
// A change counts as arrived after this many blocks in a row show it.
constexpr int kSettleBlocks = 20;
// Of a steady voice, at most one block in twenty may drop out: a starved machine stutters now and then, the fault
// this guards against dropped voice all the time.
constexpr double kSteady = 0.95;

//! What a PulseAudio null sink plays, read back from its monitor source: the sound that reached the device.
class SpeakerMonitor
{
public:
    ~SpeakerMonitor()
    {
        if (m_pipeline) {
            gst_element_set_state(m_pipeline, GST_STATE_NULL);
            gst_object_unref(m_pipeline);
        }
    }

    bool start(const QByteArray &server, const QString &sink)
    {
        if (!gst_is_initialized()) {
            gst_init(nullptr, nullptr);
        }
        const QString text = u"pulsesrc server=%1 device=%2.monitor ! audioconvert ! "
                              "audio/x-raw,format=F32LE,channels=1 ! fakesink name=out sync=false"_s
                                  .arg(QString::fromLocal8Bit(server), sink);
        GError *error = nullptr;
        m_pipeline = gst_parse_launch(text.toUtf8().constData(), &error);
        g_clear_error(&error);
        if (!m_pipeline) {
            return false;
        }
        GstElement *out = gst_bin_get_by_name(GST_BIN(m_pipeline), "out");
        GstPad *pad = gst_element_get_static_pad(out, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &SpeakerMonitor::onBuffer, this, nullptr);
        gst_object_unref(pad);
        gst_object_unref(out);
        return gst_element_set_state(m_pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    }

    //! Linear RMS of the newest block played.
    double level() const { return m_level.load(); }
    //! Waits for a run of blocks that are all heard, or all near silent.
    void waitUntilHeard()
    {
        while (over(kSettleBlocks).heard < kSettleBlocks) { }
    }
    void waitUntilSilent()
    {
        while (over(kSettleBlocks).loudest >= kSilent) { }
    }
    //! The loudest block since the last call, how many blocks came and how many of them were heard.
    struct Span
    {
        double loudest = 0.0;
        int blocks = 0;
        int heard = 0;
        double heardShare() const { return blocks ? double(heard) / blocks : 0.0; }
    };
    Span take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_span, Span{});
    }
    //! The blocks played over the next `count` blocks (10 ms each).
    Span over(int count)
    {
        take();
        Span span;
        test::waitFor([&] {
            std::lock_guard lock(m_mutex);
            span = m_span;
            return span.blocks >= count;
        });
        return span;
    }

private:
    static GstPadProbeReturn onBuffer(GstPad *, GstPadProbeInfo *info, gpointer user)
    {
        auto *self = static_cast<SpeakerMonitor *>(user);
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        GstMapInfo map;
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            return GST_PAD_PROBE_OK;
        }
        const auto *samples = reinterpret_cast<const float *>(map.data);
        const size_t count = map.size / sizeof(float);
        double sum = 0.0;
        for (size_t i = 0; i < count; ++i) {
            sum += double(samples[i]) * double(samples[i]);
        }
        gst_buffer_unmap(buffer, &map);
        const double rms = count ? std::sqrt(sum / double(count)) : 0.0;
        self->m_level.store(rms);
        std::lock_guard lock(self->m_mutex);
        self->m_span.loudest = std::max(self->m_span.loudest, rms);
        self->m_span.heard += rms > kHeard ? 1 : 0;
        ++self->m_span.blocks;
        return GST_PAD_PROBE_OK;
    }

    GstElement *m_pipeline = nullptr;
    std::atomic<double> m_level{0.0};
    std::mutex m_mutex;
    Span m_span;
};

struct Member
{
    QString id;
    QByteArray token;
};

Member makeUser(test::DevServer &server, const QString &name, const QStringList &friends)
{
    QJsonObject body{{u"display_name"_s, name}};
    if (!friends.isEmpty()) {
        body.insert(u"friends_with"_s, QJsonArray::fromStringList(friends));
    }
    const QJsonObject created = server.request("POST", u"/_test/users"_s, QJsonDocument(body).toJson()).json().object();
    return {created.value(u"user"_s).toObject().value(u"id"_s).toString(),
            created.value(u"token"_s).toString().toUtf8()};
}

std::unique_ptr<CallTransport> makeTransport(const QString &member, const QString &audio, const QString &sink, bool voiceProcessing)
{
    CallTransport::Options options;
    options.selfMember = QUuid::fromString(member);
    options.ice = {{u"127.0.0.1"_s}, {}};
    options.audioSource = audio;
    options.audioSink = sink;
    options.voiceProcessing = voiceProcessing;
    return std::make_unique<CallTransport>(std::make_shared<SyntheticCaptureSource>(member),
                                           options,
                                           std::make_shared<SystemMicrophonePermissionAuthorizer>(),
                                           std::make_shared<WebRTCCallAudioSessionManager>());
}

QCoro::Task<double> remoteLevel(CallTransport *transport, QUuid member)
{
    const CallAudioLevels levels = co_await transport->audioLevels();
    co_return levels.remote.value(member, -1.0);
}

//! Every event of a transport.
QCoro::Task<void> collect(AsyncChannel<TransportEvent> channel, std::shared_ptr<std::vector<TransportEvent>> log)
{
    while (true) {
        std::optional<TransportEvent> event = co_await channel.next();
        if (!event) {
            break;
        }
        log->push_back(std::move(*event));
    }
}

bool showsVideoOf(const std::vector<TransportEvent> &events, const QUuid &member)
{
    return std::any_of(events.begin(), events.end(), [&](const TransportEvent &event) {
        const auto *video = std::get_if<transport_event::RemoteVideo>(&event);
        return video && video->handle.member() == member;
    });
}

// What B's speaker plays, measured at the sound server after B's playback: A's tone reaches it once A's voice
// arrives in a call already running, goes near silent while A is muted and comes back; a second member's voice
// joins the same speaker. B runs with voice processing as the app does (its echo probe sits on the playback).
TEST(CallTransportSpeakerTest, ReceivedVoicesReachTheSpeakerAndFollowTheSendersMute)
{
    if (!test::DevServer::available()) {
        GTEST_SKIP() << "devserver is not built";
    }
    if (!test::PrivatePulseAudio::available()) {
        GTEST_SKIP() << "pulseaudio and pactl are not installed";
    }
    test::PrivatePulseAudio pulse;
    ASSERT_TRUE(pulse.start({u"module-null-sink sink_name=speaker_b"_s}));
    SpeakerMonitor speaker;
    ASSERT_TRUE(speaker.start(pulse.server(), u"speaker_b"_s));

    test::DevServer server;
    ASSERT_TRUE(server.start());
    const Member a = makeUser(server, u"A"_s, {});
    const Member b = makeUser(server, u"B"_s, {a.id});
    const Member c = makeUser(server, u"C"_s, {a.id, b.id});
    const QJsonObject body{{u"creator_user_id"_s, a.id}, {u"member_user_ids"_s, QJsonArray{b.id, c.id}}};
    const QString partyId =
        server.request("POST", u"/_test/parties"_s, QJsonDocument(body).toJson()).json().object().value(u"id"_s).toString();
    ASSERT_FALSE(partyId.isEmpty());
    auto relayA = std::make_shared<test::DevServerRelay>(server.baseUrl(), a.token, partyId);
    auto relayB = std::make_shared<test::DevServerRelay>(server.baseUrl(), b.token, partyId);
    auto relayC = std::make_shared<test::DevServerRelay>(server.baseUrl(), c.token, partyId);
    ASSERT_TRUE(test::runTask(relayA->open()));
    ASSERT_TRUE(test::runTask(relayB->open()));
    ASSERT_TRUE(test::runTask(relayC->open()));

    // B joins first and plays to its own speaker; A's tone arrives once B's call runs.
    auto transportB = makeTransport(b.id,
                                    u"audiotestsrc is-live=true wave=silence"_s,
                                    u"pulsesink server=%1 device=speaker_b"_s.arg(QString::fromLocal8Bit(pulse.server())),
                                    true);
    auto eventsB = std::make_shared<std::vector<TransportEvent>>();
    detach(collect(transportB->events(), eventsB));
    test::runTask(transportB->start(relayB));
    EXPECT_LT(speaker.over(kBlocks).loudest, kSilent) << "B's speaker before anyone else speaks";
    auto transportA = makeTransport(a.id, u"audiotestsrc is-live=true wave=sine freq=440 volume=0.5"_s, u"fakesink"_s, false);
    test::runTask(transportA->start(relayA));

    speaker.waitUntilHeard();
    EXPECT_GE(speaker.over(kBlocks).heardShare(), kSteady) << "A's tone is steady at B's speaker";

    transportA->setMuted(true);
    speaker.waitUntilSilent();
    EXPECT_LT(speaker.over(kBlocks).loudest, kSilent) << "A muted";
    transportA->setMuted(false);
    speaker.waitUntilHeard();
    EXPECT_GE(speaker.over(kBlocks).heardShare(), kSteady) << "A unmuted";

    // C joins with a tone of its own: with A muted, C is what B's speaker plays.
    auto transportC = makeTransport(c.id, u"audiotestsrc is-live=true wave=sine freq=660 volume=0.5"_s, u"fakesink"_s, false);
    test::runTask(transportC->start(relayC));
    const QUuid memberC = QUuid::fromString(c.id);
    // Renegotiating for C's tracks may hold B's streams for a moment; measured once B shows C's camera too.
    test::waitFor([&] {
        return test::runTask(remoteLevel(transportB.get(), memberC)) > kHeard && showsVideoOf(*eventsB, memberC);
    });
    transportA->setMuted(true);
    test::waitFor([&] { return test::runTask(remoteLevel(transportB.get(), QUuid::fromString(a.id))) < kSilent; });
    speaker.over(kSettleBlocks); // what was already on its way to the device
    EXPECT_GE(speaker.over(kBlocks).heardShare(), kSteady) << "C's tone at B's speaker";
    transportC->setMuted(true);
    speaker.waitUntilSilent();
    EXPECT_LT(speaker.over(kBlocks).loudest, kSilent) << "A and C muted";

    for (CallTransport *transport : {transportA.get(), transportB.get(), transportC.get()}) {
        test::runTask(transport->stop());
    }
    relayA->close();
    relayB->close();
    relayC->close();
}

} // namespace
} // namespace hv
