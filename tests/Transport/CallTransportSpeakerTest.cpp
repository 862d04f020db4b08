#include "../Media/PrivatePulseAudio.h"
#include "../Media/SpeakerMonitor.h"
#include "Async/Detach.h"
#include "DevServerRelay.h"
#include "Media/SyntheticCaptureSource.h"
#include "Transport/CallTransport.h"
#include "support/DevServer.h"
#include "support/MessageCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

// A measurement: about half a second of playback.
constexpr int kBlocks = 50;
// Of the blocks the speaker played whole, the share that carries the sender's tone. Blocks a dropout cut into are
// left out: a starved machine stutters now and then, which tells how busy it is, not what reaches the speaker; the
// faults this guards against are another voice or none.
constexpr double kSteady = 0.95;
// The senders' tones.
constexpr int kToneA = 440;
constexpr int kToneC = 660;
constexpr double kHeard = test::SpeakerMonitor::kHeard;
constexpr double kSilent = test::SpeakerMonitor::kSilent;
using test::SpeakerMonitor;

using Member = test::DevServerUser;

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
    ASSERT_TRUE(speaker.start(pulse.server(), u"speaker_b"_s, kToneA));

    test::DevServer server;
    ASSERT_TRUE(server.start());
    const Member a = test::makeDevServerUser(server, u"A"_s, {});
    const Member b = test::makeDevServerUser(server, u"B"_s, {a.id});
    const Member c = test::makeDevServerUser(server, u"C"_s, {a.id, b.id});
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
    // Each transport is built on this one thread, and building one holds the thread (for seconds under the
    // sanitizers on a busy machine): a transport still waiting for its own media to flow would run out its limit
    // unread and fail. So the next member starts once those before have told the server their media flows.
    test::waitFor([&] {
        return relayB->reportsSent() >= 1;
    });
    EXPECT_LT(speaker.over(kBlocks).loudest, kSilent) << "B's speaker before anyone else speaks";
    auto transportA = makeTransport(a.id,
                                    u"audiotestsrc is-live=true wave=sine freq=%1 volume=0.5"_s.arg(kToneA),
                                    u"fakesink"_s,
                                    false);
    test::runTask(transportA->start(relayA));

    speaker.waitUntilHeard();
    EXPECT_GE(speaker.overWhole(kBlocks).tonedShare(), kSteady) << "A's tone is steady at B's speaker";

    transportA->setMuted(true);
    speaker.waitUntilSilent();
    EXPECT_LT(speaker.over(kBlocks).loudest, kSilent) << "A muted";
    transportA->setMuted(false);
    speaker.waitUntilHeard();
    EXPECT_GE(speaker.overWhole(kBlocks).tonedShare(), kSteady) << "A unmuted";

    // C joins with a tone of its own: with A muted, C is what B's speaker plays.
    test::waitFor([&] {
        return relayA->reportsSent() >= 1;
    });
    auto transportC = makeTransport(c.id,
                                    u"audiotestsrc is-live=true wave=sine freq=%1 volume=0.5"_s.arg(kToneC),
                                    u"fakesink"_s,
                                    false);
    test::runTask(transportC->start(relayC));
    const QUuid memberC = QUuid::fromString(c.id);
    // Renegotiating for C's tracks may hold B's streams for a moment; measured once B shows C's camera too.
    test::waitFor([&] {
        return test::runTask(remoteLevel(transportB.get(), memberC)) > kHeard && showsVideoOf(*eventsB, memberC);
    });
    transportA->setMuted(true);
    test::waitFor([&] { return test::runTask(remoteLevel(transportB.get(), QUuid::fromString(a.id))) < kSilent; });
    // Of A's voice, what the device still had to play goes first.
    speaker.setTone(kToneC);
    speaker.waitUntilToned();
    EXPECT_GE(speaker.overWhole(kBlocks).tonedShare(), kSteady) << "C's tone at B's speaker";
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


//! A tone played into a null sink of a sound server, whose monitor is then a microphone that hears it.
class TonePlayer
{
public:
    ~TonePlayer() { stop(); }
    bool start(const QByteArray &server, const QString &sink)
    {
        stop();
        const QString text = u"audiotestsrc is-live=true wave=sine freq=440 volume=0.5 ! audio/x-raw,rate=48000,channels=1 ! "
                             "pulsesink server=%1 device=%2"_s.arg(QString::fromLocal8Bit(server), sink);
        m_pipeline = gst_parse_launch(text.toUtf8().constData(), nullptr);
        return m_pipeline && gst_element_set_state(m_pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    }
    void stop()
    {
        if (m_pipeline) {
            gst_element_set_state(m_pipeline, GST_STATE_NULL);
            gst_object_unref(std::exchange(m_pipeline, nullptr));
        }
    }

private:
    GstElement *m_pipeline = nullptr;
};

std::optional<LocalAudioDevices> lastLocalAudio(const std::vector<TransportEvent> &events)
{
    std::optional<LocalAudioDevices> last;
    for (const TransportEvent &event : events) {
        if (const auto *audio = std::get_if<transport_event::LocalAudio>(&event)) {
            last = audio->devices;
        }
    }
    return last;
}

// A sound server that is not there when A's call starts, comes, goes away and comes back: the call runs throughout
// (each side sees the other's camera), A's transport says which devices it lacks, and A's microphone reaches B each
// time the server runs, while the outage costs the log a few lines, not one per block.
TEST(CallTransportSpeakerTest, TheCallOutlivesItsSoundServerAndTheMicrophoneComesBackWithIt)
{
    if (!test::DevServer::available()) {
        GTEST_SKIP() << "devserver is not built";
    }
    if (!test::PrivatePulseAudio::available()) {
        GTEST_SKIP() << "pulseaudio and pactl are not installed";
    }
    test::PrivatePulseAudio pulse; // not started yet: A has no sound server
    const QString server = QString::fromLocal8Bit(pulse.server());
    const QStringList modules{u"module-null-sink sink_name=mic_a"_s, u"module-null-sink sink_name=speaker_a"_s};

    test::DevServer devServer;
    ASSERT_TRUE(devServer.start());
    const Member a = test::makeDevServerUser(devServer, u"A"_s, {});
    const Member b = test::makeDevServerUser(devServer, u"B"_s, {a.id});
    const QJsonObject body{{u"creator_user_id"_s, a.id}, {u"member_user_ids"_s, QJsonArray{b.id}}};
    const QString partyId = devServer.request("POST", u"/_test/parties"_s, QJsonDocument(body).toJson())
                                .json()
                                .object()
                                .value(u"id"_s)
                                .toString();
    ASSERT_FALSE(partyId.isEmpty());
    auto relayA = std::make_shared<test::DevServerRelay>(devServer.baseUrl(), a.token, partyId);
    auto relayB = std::make_shared<test::DevServerRelay>(devServer.baseUrl(), b.token, partyId);
    ASSERT_TRUE(test::runTask(relayA->open()));
    ASSERT_TRUE(test::runTask(relayB->open()));
    const QUuid memberA = QUuid::fromString(a.id);
    const QUuid memberB = QUuid::fromString(b.id);

    auto transportA = makeTransport(a.id,
                                    u"pulsesrc server=%1 device=mic_a.monitor"_s.arg(server),
                                    u"pulsesink server=%1 device=speaker_a"_s.arg(server),
                                    false);
    auto transportB = makeTransport(b.id, u"audiotestsrc is-live=true wave=silence"_s, u"fakesink"_s, false);
    auto eventsA = std::make_shared<std::vector<TransportEvent>>();
    auto eventsB = std::make_shared<std::vector<TransportEvent>>();
    detach(collect(transportA->events(), eventsA));
    detach(collect(transportB->events(), eventsB));
    test::runTask(transportA->start(relayA));
    test::runTask(transportB->start(relayB));
    test::waitFor([&] {
        return showsVideoOf(*eventsA, memberB) && showsVideoOf(*eventsB, memberA);
    });
    EXPECT_EQ(lastLocalAudio(*eventsA), (LocalAudioDevices{false, false}));
    EXPECT_EQ(lastLocalAudio(*eventsB), (LocalAudioDevices{true, true}));

    TonePlayer tone;
    const auto bHearsA = [&] {
        return test::runTask(remoteLevel(transportB.get(), memberA)) > kHeard;
    };
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "the server starts" : "the server restarts");
        ASSERT_TRUE(pulse.start(modules));
        ASSERT_TRUE(tone.start(pulse.server(), u"mic_a"_s));
        test::waitFor([&] {
            return lastLocalAudio(*eventsA) == LocalAudioDevices{true, true};
        });
        test::waitFor(bHearsA);

        test::MessageCapture log;
        tone.stop();
        pulse.stop();
        test::waitFor([&] {
            return lastLocalAudio(*eventsA) == LocalAudioDevices{false, false};
        });
        test::waitFor([&] {
            return test::runTask(remoteLevel(transportB.get(), memberA)) < kSilent;
        });
        EXPECT_EQ(transportA->currentState(), TransportState::Connected);
        EXPECT_LT(log.messages().size(), 20) << log.messages().join(u'\n').toStdString();
    }
    for (CallTransport *transport : {transportA.get(), transportB.get()}) {
        test::runTask(transport->stop());
    }
    relayA->close();
    relayB->close();
}

} // namespace
} // namespace hv
