#include "Async/Detach.h"
#include "DevServerRelay.h"
#include "Media/SyntheticCaptureSource.h"
#include "Media/X11ScreenCaptureBackend.h"
#include "Networking/Signaling/SignalingErrors.h"
#include "Transport/CallTransport.h"
#include "support/DevServer.h"
#include "support/MessageCapture.h"
#include "support/Settle.h"
#include "support/TestSupport.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QVideoFrame>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <xcb/xcb.h>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

// Bounds, not timings: a loaded two-core machine needs far longer than an idle one.
constexpr auto kLimit = std::chrono::seconds(45);

//! A camera that is never there: the call goes on audio-only.
class MissingCamera final : public CaptureSource
{
public:
    CaptureCapabilities capabilities() const override { return {}; }
    CameraPosition position() const override { return CameraPosition::Front; }
    FrameStream frames() override { return FrameStream(AsyncChannel<CapturedFrame>()); }
    QCoro::Task<void> start() override
    {
        throw CaptureError::noCamera();
        co_return;
    }
    QCoro::Task<void> stop() override
    {
        ++stops;
        co_return;
    }
    QCoro::Task<void> setPosition(CameraPosition) override { co_return; }
    QCoro::Task<std::optional<ZoomInfo>> zoomInfo() override { co_return std::nullopt; }
    QCoro::Task<std::optional<ZoomInfo>> setZoom(double) override { co_return std::nullopt; }
    QCoro::Task<std::optional<FocusOutcome>> focus(FocusRequest) override { co_return std::nullopt; }

    int stops = 0;
};

//! A camera whose start waits for the test. A stop asked for while it starts takes effect once the start is done, as
//! with a camera's one work queue.
class GatedCamera final : public CaptureSource
{
public:
    CaptureCapabilities capabilities() const override { return {}; }
    CameraPosition position() const override { return CameraPosition::Front; }
    FrameStream frames() override { return FrameStream(AsyncChannel<CapturedFrame>()); }
    QCoro::Task<void> start() override
    {
        starting = true;
        const auto gate = startGate;
        co_await gate->wait();
        starting = false;
        running = !std::exchange(stopPending, false);
    }
    QCoro::Task<void> stop() override
    {
        stopPending = starting;
        running = false;
        co_return;
    }
    QCoro::Task<void> setPosition(CameraPosition) override { co_return; }
    QCoro::Task<std::optional<ZoomInfo>> zoomInfo() override { co_return std::nullopt; }
    QCoro::Task<std::optional<ZoomInfo>> setZoom(double) override { co_return std::nullopt; }
    QCoro::Task<std::optional<FocusOutcome>> focus(FocusRequest) override { co_return std::nullopt; }

    std::shared_ptr<OneShot<void>> startGate = std::make_shared<OneShot<void>>();
    bool starting = false;
    bool running = false;
    bool stopPending = false;
};

//! The synthetic camera, started once the test opens its gate: its first frames, and so the unit's offer of its
//! section, come when the test says rather than racing the microphone's.
class LateCamera final : public CaptureSource
{
public:
    CaptureCapabilities capabilities() const override { return m_camera->capabilities(); }
    CameraPosition position() const override { return m_camera->position(); }
    FrameStream frames() override { return m_camera->frames(); }
    QCoro::Task<void> start() override
    {
        const auto gate = startGate;
        co_await gate->wait();
        co_await m_camera->start();
    }
    QCoro::Task<void> stop() override { return m_camera->stop(); }
    QCoro::Task<void> setPosition(CameraPosition position) override { return m_camera->setPosition(position); }
    QCoro::Task<std::optional<ZoomInfo>> zoomInfo() override { return m_camera->zoomInfo(); }
    QCoro::Task<std::optional<ZoomInfo>> setZoom(double factor) override { return m_camera->setZoom(factor); }
    QCoro::Task<std::optional<FocusOutcome>> focus(FocusRequest request) override { return m_camera->focus(request); }

    std::shared_ptr<OneShot<void>> startGate = std::make_shared<OneShot<void>>();

private:
    std::shared_ptr<SyntheticCaptureSource> m_camera = std::make_shared<SyntheticCaptureSource>(u"B"_s);
};

//! A relay whose answer waits for the test, or fails.
class HeldRelay final : public RtcRelay
{
public:
    QCoro::Task<RtcInitialAnswer> sendOffer(QString sdp) override
    {
        offer = sdp;
        if (failOffer) {
            throw std::runtime_error("relay down");
        }
        const auto gate = answerGate;
        RtcInitialAnswer answer = co_await gate->wait();
        co_return answer;
    }
    QCoro::Task<RtcInitialAnswer> publishTrack(QString, quint64) override
    {
        throw std::runtime_error("not used");
        co_return {};
    }
    QCoro::Task<std::optional<quint64>> unpublishTracks(quint64, QList<QString>) override { co_return std::nullopt; }
    QCoro::Task<void> reportConnected(quint64) override { co_return; }
    QCoro::Task<void> sendAnswer(RtcRemoteOffer, QString) override { co_return; }
    QCoro::Task<RtcOfferSubscription> offers() override
    {
        AsyncChannel<RtcRemoteOffer> channel;
        co_return RtcOfferSubscription{channel, [channel]() mutable {
                                           channel.finish();
                                       }};
    }

    bool failOffer = false;
    QString offer;
    std::shared_ptr<OneShot<RtcInitialAnswer>> answerGate = std::make_shared<OneShot<RtcInitialAnswer>>();
};

//! Everything a transport reports, until its stream ends.
struct EventLog
{
    std::vector<TransportEvent> events;
    bool ended = false;

    std::vector<TransportState> states() const
    {
        std::vector<TransportState> out;
        for (const auto &e : events) {
            if (const auto *s = std::get_if<transport_event::State>(&e)) {
                out.push_back(s->state);
            }
        }
        return out;
    }
    template <typename E> std::vector<E> all() const
    {
        std::vector<E> out;
        for (const auto &e : events) {
            if (const auto *x = std::get_if<E>(&e)) {
                out.push_back(*x);
            }
        }
        return out;
    }
};

QCoro::Task<void> collect(AsyncChannel<TransportEvent> channel, std::shared_ptr<EventLog> log)
{
    while (true) {
        std::optional<TransportEvent> event = co_await channel.next();
        if (!event) {
            break;
        }
        log->events.push_back(std::move(*event));
    }
    log->ended = true;
}

std::shared_ptr<EventLog> follow(CallTransport &transport)
{
    auto log = std::make_shared<EventLog>();
    detach(collect(transport.events(), log));
    return log;
}

CallTransport::Options testOptions(const QUuid &member, const QString &audio)
{
    CallTransport::Options options;
    options.selfMember = member;
    options.ice = {{u"127.0.0.1"_s}, {}};
    options.audioSource = audio;
    options.audioSink = u"fakesink"_s;
    options.voiceProcessing = false; // it would suppress the test tone as noise
    return options;
}

std::unique_ptr<CallTransport>
makeTransport(std::shared_ptr<CaptureSource> camera, const QUuid &member, const QString &audio)
{
    return std::make_unique<CallTransport>(std::move(camera),
                                           testOptions(member, audio),
                                           std::make_shared<SystemMicrophonePermissionAuthorizer>(),
                                           std::make_shared<WebRTCCallAudioSessionManager>());
}

const QString kSilence = u"audiotestsrc is-live=true wave=silence"_s;

QCoro::Task<void> startCatching(CallTransport *transport,
                                std::shared_ptr<RtcRelay> relay,
                                std::shared_ptr<std::exception_ptr> out,
                                std::shared_ptr<bool> done)
{
    try {
        co_await transport->start(relay);
    } catch (...) {
        *out = std::current_exception();
    }
    *done = true;
}

template <typename E> bool threw(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const E &) {
        return true;
    } catch (...) {
        return false;
    }
}

TEST(CallTransportTest, StopWhileWaitingForTheAnswerEndsClosedNotFailed)
{
    auto camera = std::make_shared<MissingCamera>();
    auto transport = makeTransport(camera, QUuid::createUuid(), kSilence);
    const auto log = follow(*transport);
    auto relay = std::make_shared<HeldRelay>();
    auto error = std::make_shared<std::exception_ptr>();
    auto done = std::make_shared<bool>(false);
    detach(startCatching(transport.get(), relay, error, done));
    ASSERT_TRUE(test::runUntil(
        [&] {
            return !relay->offer.isEmpty();
        },
        kLimit));

    test::runTask(transport->stop(), kLimit);
    ASSERT_TRUE(test::runUntil(
        [&] {
            return log->ended;
        },
        kLimit));
    EXPECT_EQ(log->states(), (std::vector{TransportState::Connecting, TransportState::Closed}));
    ASSERT_EQ(log->all<transport_event::LocalCameraUnavailable>().size(), 1u); // audio-only, not fatal
    EXPECT_EQ(transport->currentState(), TransportState::Closed);

    // The late answer finds the lifetime over: start fails with a cancellation, and no failed state follows.
    relay->answerGate->resolve(RtcInitialAnswer{relay->offer, 1, {}});
    ASSERT_TRUE(test::runUntil(
        [&] {
            return *done;
        },
        kLimit));
    ASSERT_TRUE(*error);
    EXPECT_TRUE(threw<CancelledError>(*error));
    EXPECT_EQ(transport->currentState(), TransportState::Closed);

    // A second stop and a second start do nothing.
    test::runTask(transport->stop(), kLimit);
    test::runTask(transport->start(relay), kLimit);
    EXPECT_EQ(transport->currentState(), TransportState::Closed);
    EXPECT_EQ(log->states().size(), 2u);
}

// The offer does not wait for the camera: the first remote picture would wait for the camera's start.
TEST(CallTransportTest, TheOfferGoesOutWhileTheCameraStarts)
{
    for (const bool stopFirst : {false, true}) {
        SCOPED_TRACE(stopFirst ? "stopped while the camera starts" : "the camera starts");
        auto camera = std::make_shared<GatedCamera>();
        auto transport = makeTransport(camera, QUuid::createUuid(), kSilence);
        const auto log = follow(*transport);
        auto relay = std::make_shared<HeldRelay>();
        auto started = std::make_shared<bool>(false);
        detach(startCatching(transport.get(), relay, std::make_shared<std::exception_ptr>(), started));
        ASSERT_TRUE(test::runUntil(
            [&] {
                return !relay->offer.isEmpty();
            },
            kLimit));
        EXPECT_TRUE(camera->starting);
        EXPECT_TRUE(log->all<transport_event::LocalVideo>().empty());

        if (stopFirst) {
            // Stopped and gone before the camera is up: the start that finishes later touches nothing.
            test::runTask(transport->stop(), kLimit);
            relay->answerGate->resolve(RtcInitialAnswer{relay->offer, 1, {}});
            ASSERT_TRUE(test::runUntil(
                [&] {
                    return *started;
                },
                kLimit));
            transport.reset();
            camera->startGate->resolve();
            test::handleWaitingEvents();
            EXPECT_FALSE(camera->running);
            EXPECT_TRUE(log->all<transport_event::LocalVideo>().empty());
            continue;
        }
        camera->startGate->resolve();
        ASSERT_TRUE(test::runUntil(
            [&] {
                return log->all<transport_event::LocalVideo>().size() == 1;
            },
            kLimit));
        EXPECT_TRUE(camera->running);
        EXPECT_TRUE(log->all<transport_event::LocalCameraUnavailable>().empty());
        test::runTask(transport->stop(), kLimit);
        EXPECT_FALSE(camera->running);
        relay->answerGate->resolve(RtcInitialAnswer{relay->offer, 1, {}});
        EXPECT_TRUE(test::runUntil(
            [&] {
                return *started;
            },
            kLimit));
    }
}

QCoro::Task<void> stopCounting(CallTransport *transport, std::shared_ptr<int> done)
{
    co_await transport->stop();
    ++*done;
}

TEST(CallTransportTest, TwoStopsAtOnceMergeIntoOneTeardown)
{
    auto camera = std::make_shared<MissingCamera>();
    auto transport = makeTransport(camera, QUuid::createUuid(), kSilence);
    const auto log = follow(*transport);
    auto relay = std::make_shared<HeldRelay>();
    auto error = std::make_shared<std::exception_ptr>();
    auto started = std::make_shared<bool>(false);
    detach(startCatching(transport.get(), relay, error, started));
    ASSERT_TRUE(test::runUntil([&] { return !relay->offer.isEmpty(); }, kLimit));
    const int stopsBefore = camera->stops;

    // The second stop finds the first one's teardown running (it waits for the camera) and joins it.
    auto stopped = std::make_shared<int>(0);
    detach(stopCounting(transport.get(), stopped));
    detach(stopCounting(transport.get(), stopped));
    ASSERT_TRUE(test::runUntil([&] { return *stopped == 2 && log->ended; }, kLimit));
    EXPECT_EQ(log->states(), (std::vector{TransportState::Connecting, TransportState::Closed}));
    EXPECT_EQ(camera->stops - stopsBefore, 1) << "one teardown stopped the camera once";
    relay->answerGate->resolve(RtcInitialAnswer{relay->offer, 1, {}});
    ASSERT_TRUE(test::runUntil([&] { return *started; }, kLimit));
    EXPECT_EQ(transport->currentState(), TransportState::Closed);
}

TEST(CallTransportTest, RelayFailureTearsDownAsFailedAndStopThenCloses)
{
    auto camera = std::make_shared<MissingCamera>();
    auto transport = makeTransport(camera, QUuid::createUuid(), kSilence);
    const auto log = follow(*transport);
    auto relay = std::make_shared<HeldRelay>();
    relay->failOffer = true;
    auto error = std::make_shared<std::exception_ptr>();
    auto done = std::make_shared<bool>(false);
    detach(startCatching(transport.get(), relay, error, done));
    ASSERT_TRUE(test::runUntil(
        [&] {
            return *done && log->ended;
        },
        kLimit));
    ASSERT_TRUE(*error);
    EXPECT_TRUE(threw<std::runtime_error>(*error)) << "the relay's failure is passed on unchanged";
    EXPECT_EQ(log->states(), (std::vector{TransportState::Connecting, TransportState::Failed}));
    EXPECT_GE(camera->stops, 1);

    test::runTask(transport->stop(), kLimit);
    EXPECT_EQ(transport->currentState(), TransportState::Closed);
}

//! Starts `transport` and expects it to fail with `expected` before anything is offered.
void expectFailsBeforeOffering(CallTransport &transport, TransportError expected)
{
    const auto log = follow(transport);
    auto relay = std::make_shared<HeldRelay>();
    auto error = std::make_shared<std::exception_ptr>();
    auto done = std::make_shared<bool>(false);
    detach(startCatching(&transport, relay, error, done));
    ASSERT_TRUE(test::runUntil(
        [&] {
            return *done && log->ended;
        },
        kLimit));
    ASSERT_TRUE(threw<TransportFailure>(*error));
    try {
        std::rethrow_exception(*error);
    } catch (const TransportFailure &f) {
        EXPECT_EQ(f.error(), expected);
    }
    EXPECT_TRUE(relay->offer.isEmpty()) << "nothing is offered";
    EXPECT_EQ(log->states(), (std::vector{TransportState::Connecting, TransportState::Failed}));
}

TEST(CallTransportTest, MicrophoneRefusedFailsBeforeAnyPeerConnection)
{
    class Refused final : public MicrophonePermissionAuthorizing
    {
    public:
        QCoro::Task<MicrophonePermissionStatus> status() override
        {
            co_return MicrophonePermissionStatus::NotDetermined;
        }
        QCoro::Task<MicrophonePermissionStatus> requestAccess() override
        {
            co_return MicrophonePermissionStatus::Denied;
        }
    };
    CallTransport transport(std::make_shared<MissingCamera>(),
                            testOptions(QUuid::createUuid(), kSilence),
                            std::make_shared<Refused>(),
                            std::make_shared<WebRTCCallAudioSessionManager>());
    expectFailsBeforeOffering(transport, TransportError::MicrophonePermissionDenied);
}

// A microphone or speaker that cannot be opened (no sound server, a device gone) fails the call as audio that is
// unavailable, which the user is told and the call holds on, not as a connection failure retried for ever.
// No sound server: the call goes on to its offer without the devices that cannot be opened, and says which.
TEST(CallTransportTest, AnUnreachableSoundServerLeavesTheCallWithoutItsDevices)
{
    gst_init(nullptr, nullptr);
    const auto installed = [](const char *name) {
        GstElementFactory *factory = gst_element_factory_find(name);
        if (factory) {
            gst_object_unref(factory);
        }
        return factory != nullptr;
    };
    if (!installed("pulsesink") || !installed("pulsesrc")) {
        GTEST_SKIP() << "the PulseAudio elements are not installed";
    }
    const QString nowhere = u" server=unix:/nonexistent/hovella-sound-server"_s;
    const struct
    {
        QString source;
        QString sink;
        LocalAudioDevices devices;
    } cases[] = {
        {kSilence, u"pulsesink"_s + nowhere, {true, false}},
        {u"pulsesrc"_s + nowhere, u"fakesink"_s, {false, true}},
        {u"pulsesrc"_s + nowhere, u"pulsesink"_s + nowhere, {false, false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QString(c.source + u" / "_s + c.sink).toStdString());
        CallTransport::Options options = testOptions(QUuid::createUuid(), c.source);
        options.audioSink = c.sink;
        CallTransport transport(std::make_shared<MissingCamera>(),
                                options,
                                std::make_shared<SystemMicrophonePermissionAuthorizer>(),
                                std::make_shared<WebRTCCallAudioSessionManager>());
        const auto log = follow(transport);
        auto relay = std::make_shared<HeldRelay>();
        auto error = std::make_shared<std::exception_ptr>();
        auto done = std::make_shared<bool>(false);
        detach(startCatching(&transport, relay, error, done));
        // The event reaches the log through the transport's event stream, on a turn after it was sent: it may
        // come after the offer.
        ASSERT_TRUE(test::runUntil(
            [&] {
                return !relay->offer.isEmpty() && !log->all<transport_event::LocalAudio>().empty();
            },
            kLimit))
            << "offers without a sound server, and tells which devices it has";
        EXPECT_EQ(log->all<transport_event::LocalAudio>(), std::vector{transport_event::LocalAudio{c.devices}});
        EXPECT_EQ(transport.currentState(), TransportState::Connecting);
        test::runTask(transport.stop(), kLimit);
        relay->answerGate->resolve(RtcInitialAnswer{relay->offer, 1, {}});
        ASSERT_TRUE(test::runUntil(
            [&] {
                return *done && log->ended;
            },
            kLimit));
    }
}

// ---- two members through the devserver's forwarding unit ----------------------------------------------------

using Member = test::DevServerUser;

QCoro::Task<double> remoteLevel(CallTransport *transport, QUuid member)
{
    const CallAudioLevels levels = co_await transport->audioLevels();
    co_return levels.remote.value(member, -1.0);
}

//! Two members of one party on a devserver of its own, each with an open relay.
struct PartyOfTwo
{
    test::DevServer server;
    Member a;
    Member b;
    std::shared_ptr<test::DevServerRelay> relayA;
    std::shared_ptr<test::DevServerRelay> relayB;
    QString partyId;

    bool open()
    {
        if (!server.start()) {
            return false;
        }
        a = test::makeDevServerUser(server, u"A"_s);
        b = test::makeDevServerUser(server, u"B"_s, {a.id});
        const QJsonObject body{{u"creator_user_id"_s, a.id}, {u"member_user_ids"_s, QJsonArray{b.id}}};
        partyId = server.request("POST", u"/_test/parties"_s, QJsonDocument(body).toJson())
                      .json()
                      .object()
                      .value(u"id"_s)
                      .toString();
        relayA = std::make_shared<test::DevServerRelay>(server.baseUrl(), a.token, partyId);
        relayB = std::make_shared<test::DevServerRelay>(server.baseUrl(), b.token, partyId);
        return !partyId.isEmpty() && test::runTask(relayA->open(), kLimit) && test::runTask(relayB->open(), kLimit);
    }
};

//! The picture loss reports the forwarding unit received from `member` about the track of `kind` it forwards to it.
qint64 keyframeRequestsFor(test::DevServer &server, const QString &partyId, const QString &member, const QString &kind)
{
    const QJsonObject media = server.request("GET", u"/_test/media?party_id="_s + partyId).json().object();
    qint64 requests = 0;
    for (const auto &p : media.value(u"parties"_s).toArray()) {
        for (const auto &m : p.toObject().value(u"members"_s).toArray()) {
            if (m.toObject().value(u"user_id"_s).toString().compare(member, Qt::CaseInsensitive) != 0) {
                continue;
            }
            for (const auto &f : m.toObject().value(u"forwarded"_s).toArray()) {
                if (f.toObject().value(u"kind"_s).toString() == kind) {
                    requests += f.toObject().value(u"plis"_s).toInteger();
                }
            }
        }
    }
    return requests;
}

TEST(CallTransportTest, TwoMembersSeeAndHearEachOtherThroughTheForwardingUnit)
{
    if (!test::DevServer::available()) {
        GTEST_SKIP() << "devserver is not built";
    }
    PartyOfTwo party;
    ASSERT_TRUE(party.open());
    const Member &a = party.a;
    const auto &relayA = party.relayA;
    const auto &relayB = party.relayB;

    const QUuid memberA = QUuid::fromString(a.id);
    const QUuid memberB = QUuid::fromString(party.b.id);
    // A sends a camera and a tone; B is audio-only (no camera) and silent.
    auto transportA = makeTransport(std::make_shared<SyntheticCaptureSource>(u"A"_s),
                                    memberA,
                                    u"audiotestsrc is-live=true wave=sine freq=440 volume=0.5"_s);
    auto transportB = makeTransport(std::make_shared<MissingCamera>(), memberB, kSilence);
    const auto logA = follow(*transportA);
    const auto logB = follow(*transportB);
    test::runTask(transportA->start(relayA), kLimit);
    test::runTask(transportB->start(relayB), kLimit);

    ASSERT_EQ(logA->all<transport_event::LocalVideo>().size(), 1u);
    EXPECT_EQ(logA->all<transport_event::LocalVideo>().front().handle.id(), u"v-"_s + a.id);

    // B binds A's camera and decodes its first frame.
    ASSERT_TRUE(test::runUntil(
        [&] {
            return !logB->all<transport_event::FirstRemoteVideoFrame>().empty();
        },
        kLimit))
        << "remote videos " << logB->all<transport_event::RemoteVideo>().size();
    const auto remote = logB->all<transport_event::RemoteVideo>();
    ASSERT_EQ(remote.size(), 1u);
    EXPECT_EQ(remote.front().handle.member(), memberA);
    EXPECT_EQ(remote.front().handle.kind(), VideoTrackKind::Camera);
    EXPECT_FALSE(remote.front().handle.isLocal());
    EXPECT_GE(remote.front().handle.frameCount(), 1u);
    EXPECT_EQ(logB->all<transport_event::FirstRemoteVideoFrame>().front().member, memberA);
    // B asked for a keyframe of A's camera as soon as it could decode one, rather than wait for A's encoder to
    // send one of its own accord (every two seconds).
    EXPECT_TRUE(test::runUntil(
        [&] {
            return keyframeRequestsFor(party.server, party.partyId, party.b.id, u"camera"_s) >= 1;
        },
        kLimit));

    // B hears A's tone, and silence once A mutes.
    double level = -1;
    EXPECT_TRUE(test::runUntil(
        [&] {
            level = test::runTask(remoteLevel(transportB.get(), memberA), kLimit);
            return level > 0.05;
        },
        kLimit))
        << "level " << level;
    transportA->setMuted(true);
    EXPECT_TRUE(test::runUntil(
        [&] {
            level = test::runTask(remoteLevel(transportB.get(), memberA), kLimit);
            return level >= 0 && level < 0.01;
        },
        kLimit))
        << "level " << level;

    // Both report media connected once, the audio-only member too.
    EXPECT_TRUE(test::runUntil(
        [&] {
            return relayA->reportsSent() == 1 && relayB->reportsSent() == 1;
        },
        kLimit))
        << "reports " << relayA->reportsSent() << " " << relayB->reportsSent();
    EXPECT_EQ(logA->states(), (std::vector{TransportState::Connecting, TransportState::Connected}));

    // A leaves the call: the unit's removal offer ends A's camera at B.
    test::runTask(transportA->stop(), kLimit);
    relayA->close();
    EXPECT_TRUE(test::runUntil(
        [&] {
            return !logB->all<transport_event::RemoteVideoGone>().empty();
        },
        kLimit));
    if (!logB->all<transport_event::RemoteVideoGone>().empty()) {
        EXPECT_EQ(logB->all<transport_event::RemoteVideoGone>().front(),
                  (transport_event::RemoteVideoGone{memberA, VideoTrackKind::Camera}));
    }
    test::runTask(transportB->stop(), kLimit);
    ASSERT_TRUE(test::runUntil(
        [&] {
            return logA->ended && logB->ended;
        },
        kLimit));
    EXPECT_EQ(logA->states().back(), TransportState::Closed);
    EXPECT_EQ(logB->states().back(), TransportState::Closed);
    EXPECT_EQ(relayA->reportsSent(), 1);
    relayB->close();
}

// A member whose own media is slow to flow (a camera that has not given a frame yet) sees the others at once: the
// media-connected report waits for our own packets beside the received tracks, not in front of them.
TEST(CallTransportTest, TheOthersVideoShowsWhileOurOwnMediaIsNotYetFlowing)
{
    if (!test::DevServer::available()) {
        GTEST_SKIP() << "devserver is not built";
    }
    PartyOfTwo party;
    ASSERT_TRUE(party.open());
    const QUuid memberA = QUuid::fromString(party.a.id);
    auto transportA = makeTransport(std::make_shared<SyntheticCaptureSource>(u"A"_s), memberA, kSilence);
    test::runTask(transportA->start(party.relayA), kLimit);
    // B's camera runs but gives no frame, so B's report waits for video until its limit.
    auto camera = std::make_shared<GatedCamera>();
    camera->startGate->resolve();
    auto transportB = makeTransport(camera, QUuid::fromString(party.b.id), kSilence);
    const auto logB = follow(*transportB);
    test::runTask(transportB->start(party.relayB), kLimit);

    ASSERT_TRUE(test::runUntil(
        [&] {
            return !logB->all<transport_event::FirstRemoteVideoFrame>().empty() || logB->ended;
        },
        kLimit));
    EXPECT_EQ(logB->all<transport_event::FirstRemoteVideoFrame>().size(), 1u);
    EXPECT_EQ(party.relayB->reportsSent(), 0);
    EXPECT_EQ(transportB->currentState(), TransportState::Connected);

    test::runTask(transportB->stop(), kLimit);
    test::runTask(transportA->stop(), kLimit);
    EXPECT_TRUE(test::runUntil(
        [&] {
            return logB->ended;
        },
        kLimit));
    EXPECT_EQ(logB->states().back(), TransportState::Closed);
    EXPECT_EQ(party.relayB->reportsSent(), 0);
    party.relayA->close();
    party.relayB->close();
}

struct FrameCounter final : VideoRenderer
{
    void renderFrame(const QVideoFrame &) override { ++frames; }
    std::atomic<int> frames{0};
};

// The camera's frames reach the encoders (and our own preview behind them) while the main thread is busy: read there,
// every frame waited for the main thread, and a member who had just joined saw our picture long after our voice.
TEST(CallTransportTest, CameraFramesReachThePipelineWhileTheMainThreadIsBusy)
{
    if (!test::DevServer::available()) {
        GTEST_SKIP() << "devserver is not built";
    }
    PartyOfTwo party;
    ASSERT_TRUE(party.open());
    auto transport =
        makeTransport(std::make_shared<SyntheticCaptureSource>(u"A"_s), QUuid::fromString(party.a.id), kSilence);
    const auto log = follow(*transport);
    test::runTask(transport->start(party.relayA), kLimit);
    ASSERT_TRUE(test::runUntil(
        [&] {
            return !log->all<transport_event::LocalVideo>().empty();
        },
        kLimit));
    auto counter = std::make_shared<FrameCounter>();
    const std::shared_ptr<VideoTrack> preview = log->all<transport_event::LocalVideo>().front().handle.track();
    ASSERT_TRUE(preview);
    preview->addRenderer(counter);
    ASSERT_TRUE(test::runUntil(
        [&] {
            return counter->frames > 0;
        },
        kLimit));

    // A second and a half at 30 frames a second; the pipeline's queues hold only a few frames pushed before.
    const int before = counter->frames;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_GE(counter->frames - before, 8);

    preview->removeRenderer(counter.get());
    test::runTask(transport->stop(), kLimit);
    party.relayA->close();
    party.relayB->close();
}

// ---- screen share through the forwarding unit ---------------------------------------------------------------

//! Another application's window on the test display, the thing shared.
class TestWindow
{
public:
    TestWindow(const QByteArray &display,
               const QByteArray &title,
               QPoint at = {30, 30},
               std::optional<std::uint32_t> background = std::nullopt)
        : m_connection(xcb_connect(display.constData(), nullptr))
    {
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        const std::uint32_t values[] = {background.value_or(screen->white_pixel)};
        xcb_create_window(m_connection,
                          XCB_COPY_FROM_PARENT,
                          m_window,
                          screen->root,
                          std::int16_t(at.x()),
                          std::int16_t(at.y()),
                          320,
                          240,
                          0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual,
                          XCB_CW_BACK_PIXEL,
                          values);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            std::uint32_t(title.size()), title.constData());
        xcb_map_window(m_connection, m_window);
        sync();
    }
    ~TestWindow() { xcb_disconnect(m_connection); }
    void close()
    {
        xcb_destroy_window(m_connection, m_window);
        sync();
    }

private:
    void sync()
    {
        xcb_flush(m_connection);
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    xcb_connection_t *m_connection;
    xcb_window_t m_window = 0;
};

QCoro::Task<void> shareCatching(CallTransport *transport, std::shared_ptr<std::exception_ptr> out, std::shared_ptr<bool> done)
{
    try {
        co_await transport->startScreenShare();
    } catch (...) {
        *out = std::current_exception();
    }
    *done = true;
}

//! Two members of one party on the devserver, each with a relay; A can share windows of the test display.
class ScreenShareTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        display = qgetenv("HOVELLA_TEST_DISPLAY");
        if (display.isEmpty()) {
            GTEST_SKIP() << "no test display (scripts/test starts one)";
        }
        if (!test::DevServer::available()) {
            GTEST_SKIP() << "devserver is not built";
        }
        ASSERT_TRUE(server.start());
        a = test::makeDevServerUser(server, u"A"_s);
        b = test::makeDevServerUser(server, u"B"_s, {a.id});
        const QJsonObject body{{u"creator_user_id"_s, a.id}, {u"member_user_ids"_s, QJsonArray{b.id}}};
        partyId = server.request("POST", u"/_test/parties"_s, QJsonDocument(body).toJson())
                      .json()
                      .object()
                      .value(u"id"_s)
                      .toString();
        ASSERT_FALSE(partyId.isEmpty());
        relayA = std::make_shared<test::DevServerRelay>(server.baseUrl(), a.token, partyId);
        relayB = std::make_shared<test::DevServerRelay>(server.baseUrl(), b.token, partyId);
        ASSERT_TRUE(test::runTask(relayA->open(), kLimit));
        ASSERT_TRUE(test::runTask(relayB->open(), kLimit));
        picker = std::make_shared<X11ScreenCaptureBackend>(display);
        memberA = QUuid::fromString(a.id);
        memberB = QUuid::fromString(b.id);
        CallTransport::Options options = testOptions(memberA, u"audiotestsrc is-live=true wave=sine freq=440 volume=0.5"_s);
        const auto backend = picker;
        options.makeScreenCapture = [backend] {
            return ScreenCaptureSource::create(backend);
        };
        transportA = std::make_unique<CallTransport>(std::make_shared<MissingCamera>(),
                                                     options,
                                                     std::make_shared<SystemMicrophonePermissionAuthorizer>(),
                                                     std::make_shared<WebRTCCallAudioSessionManager>());
        logA = follow(*transportA);
    }
    void TearDown() override
    {
        if (transportA) {
            test::runTask(transportA->stop(), kLimit);
        }
        if (transportB) {
            test::runTask(transportB->stop(), kLimit);
        }
        if (relayA) {
            relayA->close();
        }
        if (relayB) {
            relayB->close();
        }
    }

    void startB(std::shared_ptr<CaptureSource> camera)
    {
        transportB = makeTransport(std::move(camera), memberB, kSilence);
        logB = follow(*transportB);
        test::runTask(transportB->start(relayB), kLimit);
    }
    //! Starts A, then B without a camera; whether the unit then holds both as settled().
    bool startBothSettled()
    {
        test::runTask(transportA->start(relayA), kLimit);
        startB(std::make_shared<MissingCamera>());
        return test::runUntil(
            [&] {
                return settled();
            },
            kLimit);
    }

    //! Starts a share of the window titled `title` through the picker; the share's error, if any.
    std::exception_ptr share(const QString &title)
    {
        auto error = std::make_shared<std::exception_ptr>();
        auto done = std::make_shared<bool>(false);
        detach(shareCatching(transportA.get(), error, done));
        EXPECT_TRUE(test::runUntil([&] { return picker->isPickerActive() || *done; }, kLimit));
        if (picker->isPickerActive()) {
            const int index = int(picker->choiceTitles().indexOf(title));
            EXPECT_GE(index, 0) << qPrintable(picker->choiceTitles().join(u", "_s));
            picker->choose(std::max(index, 0));
        }
        EXPECT_TRUE(test::runUntil([&] { return *done; }, kLimit));
        return *error;
    }

    //! Whether the unit has every member's media reported connected and no offer of its own unanswered, so
    //! that a publish is not refused for one.
    bool settled()
    {
        const QJsonObject media = server.request("GET", u"/_test/media?party_id="_s + partyId).json().object();
        int members = 0;
        for (const auto &p : media.value(u"parties"_s).toArray()) {
            for (const auto &m : p.toObject().value(u"members"_s).toArray()) {
                const QJsonObject member = m.toObject();
                if (!member.value(u"connected"_s).toBool() || member.value(u"pending_offer_generation"_s).toInteger() != 0) {
                    return false;
                }
                ++members;
            }
        }
        return members == 2;
    }

    std::vector<transport_event::RemoteVideo> remoteScreens() const
    {
        std::vector<transport_event::RemoteVideo> out;
        for (const auto &e : logB->all<transport_event::RemoteVideo>()) {
            if (e.handle.kind() == VideoTrackKind::Screen) {
                out.push_back(e);
            }
        }
        return out;
    }
    std::size_t screensGone() const
    {
        std::size_t n = 0;
        for (const auto &e : logB->all<transport_event::RemoteVideoGone>()) {
            n += e == transport_event::RemoteVideoGone{memberA, VideoTrackKind::Screen} ? 1 : 0;
        }
        return n;
    }

    QByteArray display;
    test::DevServer server;
    Member a;
    Member b;
    QUuid memberA;
    QUuid memberB;
    QString partyId;
    std::shared_ptr<test::DevServerRelay> relayA;
    std::shared_ptr<test::DevServerRelay> relayB;
    std::shared_ptr<X11ScreenCaptureBackend> picker;
    std::unique_ptr<CallTransport> transportA;
    std::unique_ptr<CallTransport> transportB;
    std::shared_ptr<EventLog> logA;
    std::shared_ptr<EventLog> logB;
};

TEST_F(ScreenShareTest, AWindowSharedReachesTheOtherMemberAndUnpublishRemovesIt)
{
    test::MessageCapture messages;
    TestWindow window(display, "Shared Notes");
    // Muted before the microphone exists: it starts silent.
    transportA->setMuted(true);
    ASSERT_TRUE(startBothSettled());

    ASSERT_FALSE(share(u"Shared Notes"_s));
    ASSERT_TRUE(test::runUntil([&] { return logA->all<transport_event::LocalScreen>().size() == 1; }, kLimit));
    const VideoStreamHandle local = logA->all<transport_event::LocalScreen>().front().handle;
    EXPECT_EQ(local.kind(), VideoTrackKind::Screen);
    EXPECT_TRUE(local.isLocal());
    EXPECT_EQ(local.id(), u"s-"_s + a.id);
    EXPECT_TRUE(messages.contains(u"screen share: published"_s));

    // B binds A's screen as a screen and decodes it.
    ASSERT_TRUE(test::runUntil([&] { return !remoteScreens().empty() && remoteScreens().front().handle.frameCount() > 0; },
                               kLimit))
        << "remote videos " << logB->all<transport_event::RemoteVideo>().size();
    EXPECT_EQ(remoteScreens().front().handle.member(), memberA);
    EXPECT_EQ(messages.messages().filter(u"receiver added: member="_s + a.id).size(), 2)
        << "A's voice and A's screen at B, each logged once";

    // The microphone muted before start sends silence; unmuted, the tone.
    const auto localLevel = [&] {
        return test::runTask(transportA->audioLevels(), kLimit).local.value_or(-1.0);
    };
    EXPECT_TRUE(test::runUntil([&] { return localLevel() >= 0; }, kLimit));
    EXPECT_LT(localLevel(), 0.01);
    transportA->setMuted(false);
    EXPECT_TRUE(test::runUntil([&] { return localLevel() > 0.05; }, kLimit));

    // Unpublish: stop returns once the confirming offer is answered, and B loses the screen within 12 s.
    QElapsedTimer sinceStop;
    sinceStop.start();
    test::runTask(transportA->stopScreenShare(), kLimit);
    EXPECT_TRUE(messages.contains(u"screen share: unpublished"_s));
    EXPECT_TRUE(test::runUntil([&] { return logA->all<transport_event::LocalScreenGone>().size() == 1; }, kLimit));
    EXPECT_TRUE(test::runUntil([&] { return screensGone() == 1; }, std::chrono::seconds(12) - std::chrono::milliseconds(sinceStop.elapsed())));
    EXPECT_EQ(transportA->currentState(), TransportState::Connected);

    // A second share reuses the sender; the window closing ends it as the system picker's stop would.
    ASSERT_FALSE(share(u"Shared Notes"_s));
    EXPECT_TRUE(messages.contains(u"screen share: reusing sender and transceiver"_s));
    ASSERT_TRUE(test::runUntil([&] { return remoteScreens().size() == 2; }, kLimit));
    window.close();
    EXPECT_TRUE(test::runUntil([&] { return screensGone() == 2; }, kLimit));
    EXPECT_TRUE(messages.contains(u"screen share ended from the system picker"_s));
    EXPECT_TRUE(test::runUntil([&] { return logA->all<transport_event::LocalScreenGone>().size() == 2; }, kLimit));
    // The sharer's own stop needs no word; the window closing is told.
    EXPECT_EQ(logA->all<transport_event::LocalScreenGone>().front().interruption, QString());
    EXPECT_EQ(logA->all<transport_event::LocalScreenGone>().back().interruption,
              u"Screen sharing stopped because the window was closed."_s);
    EXPECT_EQ(transportA->currentState(), TransportState::Connected);
    EXPECT_EQ(logA->states(), (std::vector{TransportState::Connecting, TransportState::Connected}));
}

// A publish the server says no to (it could not read the offer) costs the call nothing: the share is reset, the
// transport stays connected, and the next share reaches the other member.
TEST_F(ScreenShareTest, APublishTheServerRefusesKeepsTheCallAndTheNextShareGoesOut)
{
    test::MessageCapture messages;
    TestWindow window(display, "Shared Notes");
    ASSERT_TRUE(startBothSettled());

    relayA->spoilNextPublish();
    const std::exception_ptr refused = share(u"Shared Notes"_s);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(threw<SignalingFailure>(refused));
    EXPECT_FALSE(messages.messages().filter(u"screen share: refused offer rolled back: rtc_publish: "_s).isEmpty())
        << qPrintable(messages.messages().join(u"\n"_s));
    EXPECT_TRUE(logA->all<transport_event::LocalScreen>().empty());

    ASSERT_FALSE(share(u"Shared Notes"_s));
    EXPECT_TRUE(test::runUntil(
        [&] {
            return remoteScreens().size() == 1 && remoteScreens().front().handle.frameCount() > 0;
        },
        kLimit));
    EXPECT_EQ(logA->states(), (std::vector{TransportState::Connecting, TransportState::Connected}));
    test::runTask(transportA->stopScreenShare(), kLimit);
}

// A renegotiation or an unpublish the server refuses leaves unknown what the unit holds for that member: the
// member's transport ends as failed (a new one settles it), and the other member's call goes on.
TEST_F(ScreenShareTest, ARefusedRenegotiationOrUnpublishEndsThatTransportAsFailed)
{
    test::MessageCapture messages;
    TestWindow window(display, "Shared Notes");
    ASSERT_TRUE(startBothSettled());

    const auto endedFailed = [](const EventLog &log) {
        return log.states()
               == std::vector{TransportState::Connecting, TransportState::Connected, TransportState::Failed};
    };

    // B's answer to the unit's offer of A's screen is refused.
    relayB->spoilNextAnswer();
    ASSERT_FALSE(share(u"Shared Notes"_s));
    ASSERT_TRUE(test::runUntil(
        [&] {
            return endedFailed(*logB);
        },
        kLimit))
        << qPrintable(messages.messages().join(u"\n"_s));
    EXPECT_FALSE(messages.messages().filter(u"renegotiate failed: server(rtc_answer: "_s).isEmpty())
        << qPrintable(messages.messages().join(u"\n"_s));
    EXPECT_EQ(transportA->currentState(), TransportState::Connected);

    // A's unpublish is refused: A's share is gone and its transport ends as failed.
    relayA->spoilNextUnpublish();
    test::runTask(transportA->stopScreenShare(), kLimit);
    EXPECT_TRUE(test::runUntil(
        [&] {
            return endedFailed(*logA);
        },
        kLimit));
    EXPECT_FALSE(messages.messages()
                     .filter(u"screen share unpublish failed: server(rtc_unpublish: stale transport generation"_s)
                     .isEmpty())
        << qPrintable(messages.messages().join(u"\n"_s));
    EXPECT_FALSE(messages.contains(u"screen share: unpublished"_s));
    EXPECT_EQ(logA->all<transport_event::LocalScreenGone>().size(), 1U);
    EXPECT_EQ(transportA->currentState(), TransportState::Failed);
}

//! Keeps the newest frame a track decodes.
class NewestFrame final : public VideoRenderer
{
public:
    void renderFrame(const QVideoFrame &frame) override
    {
        std::lock_guard lock(m_mutex);
        m_frame = frame;
    }
    QImage image() const
    {
        std::lock_guard lock(m_mutex);
        return m_frame.isValid() ? m_frame.toImage().convertToFormat(QImage::Format_RGB32) : QImage();
    }

private:
    mutable std::mutex m_mutex;
    QVideoFrame m_frame;
};

// A window half beyond the screen's edge, its other half under another window, reaches the other member whole:
// white where it lies off screen and where it is covered, not black.
TEST_F(ScreenShareTest, ACoveredWindowHalfOffScreenReachesTheOtherMemberWhole)
{
    // 320 wide from x 1120 on the 1280-wide test display.
    TestWindow window(display, "Half Off Screen", {1120, 30});
    ASSERT_TRUE(startBothSettled());
    ASSERT_FALSE(share(u"Half Off Screen"_s));
    TestWindow cover(display, "Cover", {960, 30}, 0x0000ff); // over the window's left half

    ASSERT_TRUE(test::runUntil(
        [&] {
            return !remoteScreens().empty();
        },
        kLimit));
    auto newest = std::make_shared<NewestFrame>();
    remoteScreens().front().handle.track()->addRenderer(newest);
    const auto whiteAt = [](const QImage &picture, double x, double y) {
        const QColor c = picture.pixelColor(int(x * (picture.width() - 1)), int(y * (picture.height() - 1)));
        return std::min({c.red(), c.green(), c.blue()}) > 180;
    };
    QImage last;
    EXPECT_TRUE(test::runUntil(
        [&] {
            last = newest->image();
            return !last.isNull() && whiteAt(last, 0.2, 0.5) && whiteAt(last, 0.8, 0.5) && whiteAt(last, 0.5, 0.1);
        },
        kLimit))
        << "covered "
        << qPrintable(last.isNull() ? u"none"_s : last.pixelColor(last.width() / 5, last.height() / 2).name())
        << ", off screen "
        << qPrintable(last.isNull() ? u"none"_s : last.pixelColor(last.width() * 4 / 5, last.height() / 2).name());
    remoteScreens().front().handle.track()->removeRenderer(newest.get());
    test::runTask(transportA->stopScreenShare(), kLimit);
}

// What A receives from B between the refused share and the next one. webrtcbin answers a new section with any
// transceiver whose formats fit, and binds a section of its own next offer to the first one no description named
// yet: the refused share's transceiver is sent on again (audio only; camera after voice, where B's camera gets a
// new transceiver), or taken for B's camera now and then when both offers come at once.
enum class FromB { Voice, CameraAfterVoice, CameraAtOnce };

const char *nameOf(FromB fromB)
{
    switch (fromB) {
    case FromB::Voice:
        return "Voice";
    case FromB::CameraAfterVoice:
        return "CameraAfterVoice";
    case FromB::CameraAtOnce:
        break;
    }
    return "CameraAtOnce";
}

void PrintTo(FromB fromB, std::ostream *out)
{
    *out << nameOf(fromB);
}

class RefusedPublishTest : public ScreenShareTest, public ::testing::WithParamInterface<FromB>
{ };

TEST_P(RefusedPublishTest, APublishRefusedDuringAPendingServerOfferResetsTheShareAndKeepsTheTransport)
{
    const FromB fromB = GetParam();
    const bool cameraAtB = fromB != FromB::Voice;
    test::MessageCapture messages;
    TestWindow window(display, "Shared Notes");
    test::runTask(transportA->start(relayA), kLimit);
    ASSERT_TRUE(test::runUntil([&] { return transportA->currentState() == TransportState::Connected; }, kLimit));
    // B joining makes the unit offer A a new section; A does not answer it yet.
    relayA->holdOffers();
    // Camera after voice: B's camera starts only once A hears B, so that its section comes in an offer of its own.
    const auto lateCamera = std::make_shared<LateCamera>();
    startB(fromB == FromB::CameraAfterVoice ? std::shared_ptr<CaptureSource>(lateCamera)
           : cameraAtB ? std::shared_ptr<CaptureSource>(std::make_shared<SyntheticCaptureSource>(u"B"_s))
                       : std::make_shared<MissingCamera>());
    ASSERT_TRUE(test::runUntil([&] { return relayA->heldOffers() > 0; }, kLimit));

    const std::exception_ptr refused = share(u"Shared Notes"_s);
    ASSERT_TRUE(refused);
    try {
        std::rethrow_exception(refused);
    } catch (const SignalingFailure &f) {
        EXPECT_EQ(f.message(), u"cannot publish while an SFU renegotiation is pending"_s);
    } catch (...) {
        ADD_FAILURE() << "the relay's refusal is passed on";
    }
    EXPECT_TRUE(messages.contains(
        u"screen share: refused offer rolled back: cannot publish while an SFU renegotiation is pending"_s));
    EXPECT_TRUE(logA->all<transport_event::LocalScreen>().empty());
    EXPECT_EQ(transportA->currentState(), TransportState::Connected);

    // The held offer is answered as usual: A hears B, and receives B's camera.
    relayA->releaseOffers();
    if (fromB == FromB::CameraAfterVoice) {
        relayA->holdOffers();
        const auto hearsB = [&] { return test::runTask(transportA->audioLevels(), kLimit).remote.contains(memberB); };
        ASSERT_TRUE(test::runUntil(hearsB, kLimit));
        lateCamera->startGate->resolve();
        ASSERT_TRUE(test::runUntil([&] { return relayA->heldOffers() > 0; }, kLimit));
        relayA->releaseOffers();
    }
    if (cameraAtB) {
        EXPECT_TRUE(test::runUntil([&] { return !logA->all<transport_event::FirstRemoteVideoFrame>().empty(); }, kLimit));
    } else {
        EXPECT_TRUE(test::runUntil([&] { return settled(); }, kLimit));
    }
    // And the next share reaches B and is decoded there, with B's camera still arriving at A.
    ASSERT_FALSE(share(u"Shared Notes"_s));
    EXPECT_TRUE(test::runUntil(
        [&] { return remoteScreens().size() == 1 && remoteScreens().front().handle.frameCount() > 0; }, kLimit));
    if (cameraAtB) {
        const VideoStreamHandle cameraB = logA->all<transport_event::RemoteVideo>().front().handle;
        const auto framesBefore = cameraB.frameCount();
        EXPECT_TRUE(test::runUntil([&] { return cameraB.frameCount() > framesBefore + 5; }, kLimit));
    }
    if (fromB != FromB::CameraAtOnce) {
        EXPECT_TRUE(messages.contains(u"screen share: reusing sender and transceiver"_s));
    }
    EXPECT_TRUE(logA->all<transport_event::RemoteVideoGone>().empty());
    EXPECT_EQ(logA->states(), (std::vector{TransportState::Connecting, TransportState::Connected}));
}

INSTANTIATE_TEST_SUITE_P(FromB,
                         RefusedPublishTest,
                         ::testing::Values(FromB::Voice, FromB::CameraAfterVoice, FromB::CameraAtOnce),
                         [](const ::testing::TestParamInfo<FromB> &info) {
                             return std::string(nameOf(info.param));
                         });

TEST_F(ScreenShareTest, ADismissedOrStoppedPickerLeavesNoShare)
{
    test::runTask(transportA->start(relayA), kLimit);
    startB(std::make_shared<MissingCamera>());

    // Dismissed: the picker's own error, and a second start meanwhile shows no second picker.
    auto error = std::make_shared<std::exception_ptr>();
    auto done = std::make_shared<bool>(false);
    detach(shareCatching(transportA.get(), error, done));
    ASSERT_TRUE(test::runUntil([&] { return picker->isPickerActive(); }, kLimit));
    test::runTask(transportA->startScreenShare(), kLimit);
    picker->cancel();
    ASSERT_TRUE(test::runUntil([&] { return *done; }, kLimit));
    ASSERT_TRUE(*error);
    EXPECT_TRUE(threw<ScreenCaptureSource::Failure>(*error));

    // Stopped while choosing: the share is gone at once and the start ends without publishing.
    *error = nullptr;
    *done = false;
    detach(shareCatching(transportA.get(), error, done));
    ASSERT_TRUE(test::runUntil([&] { return picker->isPickerActive(); }, kLimit));
    test::runTask(transportA->stopScreenShare(), kLimit);
    EXPECT_TRUE(test::runUntil([&] { return logA->all<transport_event::LocalScreenGone>().size() == 1; }, kLimit));
    ASSERT_TRUE(test::runUntil([&] { return *done; }, kLimit));
    EXPECT_TRUE(*error);
    EXPECT_FALSE(picker->isPickerActive());

    // Nothing shared: stop does nothing.
    test::runTask(transportA->stopScreenShare(), kLimit);
    EXPECT_EQ(logA->all<transport_event::LocalScreenGone>().size(), 1u);
    EXPECT_TRUE(logA->all<transport_event::LocalScreen>().empty());
    EXPECT_TRUE(logA->states().back() == TransportState::Connecting || logA->states().back() == TransportState::Connected);
}

} // namespace
} // namespace hv
