// Join → first remote video frame: member A sends its camera into a party; member B joins (opens its signaling
// socket, joins the party, starts a transport) and waits for A's first decoded frame. Twenty joins on loopback;
// the median and the 90th percentile are printed beside the 3000 ms budget. Reports, never asserts.
//
//   QT_QPA_PLATFORM=offscreen HOVELLA_DEVSERVER_BIN=build/bin/devserver
//   build/ci/bench/Transport/hv_join_first_frame_bench

#include "Async/Detach.h"
#include "DevServerRelay.h"
#include "Media/SyntheticCaptureSource.h"
#include "Transport/CallTransport.h"
#include "support/DevServer.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;
using namespace hv;

namespace {

constexpr int kRuns = 20;
constexpr qint64 kBudgetMs = 3000;
constexpr auto kLimit = std::chrono::seconds(30);

//! Silence on the microphone: the bench measures video.
const QString kSilence = u"audiotestsrc is-live=true wave=silence"_s;

class NoCamera final : public CaptureSource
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
    QCoro::Task<void> stop() override { co_return; }
    QCoro::Task<void> setPosition(CameraPosition) override { co_return; }
    QCoro::Task<std::optional<ZoomInfo>> zoomInfo() override { co_return std::nullopt; }
    QCoro::Task<std::optional<ZoomInfo>> setZoom(double) override { co_return std::nullopt; }
    QCoro::Task<std::optional<FocusOutcome>> focus(FocusRequest) override { co_return std::nullopt; }
};

std::unique_ptr<CallTransport> makeTransport(std::shared_ptr<CaptureSource> camera, const QUuid &member)
{
    CallTransport::Options options;
    options.selfMember = member;
    options.ice = {{u"127.0.0.1"_s}, {}};
    options.audioSource = kSilence;
    options.audioSink = u"fakesink"_s;
    options.voiceProcessing = false;
    return std::make_unique<CallTransport>(std::move(camera),
                                           options,
                                           std::make_shared<SystemMicrophonePermissionAuthorizer>(),
                                           std::make_shared<WebRTCCallAudioSessionManager>());
}

//! Holds the remote handles as the call engine does: a handle let go takes its first-frame receipt with it.
QCoro::Task<void> waitFirstFrame(AsyncChannel<TransportEvent> events, std::shared_ptr<bool> seen)
{
    std::vector<VideoStreamHandle> held;
    while (true) {
        std::optional<TransportEvent> event = co_await events.next();
        if (!event) {
            co_return;
        }
        if (const auto *remote = std::get_if<transport_event::RemoteVideo>(&*event)) {
            held.push_back(remote->handle);
        }
        if (std::holds_alternative<transport_event::FirstRemoteVideoFrame>(*event)) {
            *seen = true;
        }
    }
}

std::pair<QString, QByteArray> makeUser(test::DevServer &server, const QString &name, const QString &friendOf)
{
    QJsonObject body{{u"display_name"_s, name}};
    if (!friendOf.isEmpty()) {
        body.insert(u"friends_with"_s, QJsonArray{friendOf});
    }
    const QJsonObject created = server.request("POST", u"/_test/users"_s, QJsonDocument(body).toJson()).json().object();
    return {created.value(u"user"_s).toObject().value(u"id"_s).toString(),
            created.value(u"token"_s).toString().toUtf8()};
}

qint64 percentile(std::vector<qint64> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES")) {
        qputenv("QT_LOGGING_RULES", "dev.hovella.app.*=false");
    }
    QGuiApplication app(argc, argv);
    if (!test::DevServer::available()) {
        std::printf("join_to_first_video: skipped, devserver is not built\n");
        return 0;
    }
    test::DevServer server;
    if (!server.start()) {
        std::printf("join_to_first_video: the devserver did not start\n");
        return 1;
    }
    const auto [a, tokenA] = makeUser(server, u"A"_s, {});
    const auto [b, tokenB] = makeUser(server, u"B"_s, a);
    const QJsonObject body{{u"creator_user_id"_s, a}, {u"member_user_ids"_s, QJsonArray{b}}};
    const QString partyId = server.request("POST", u"/_test/parties"_s, QJsonDocument(body).toJson())
                                .json()
                                .object()
                                .value(u"id"_s)
                                .toString();

    auto relayA = std::make_shared<test::DevServerRelay>(server.baseUrl(), tokenA, partyId);
    if (!test::runTask(relayA->open(), kLimit)) {
        std::printf("join_to_first_video: A could not join\n");
        return 1;
    }
    auto sender = makeTransport(std::make_shared<SyntheticCaptureSource>(u"A"_s), QUuid::fromString(a));
    test::runTask(sender->start(relayA), kLimit);

    std::vector<qint64> samples;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        auto relayB = std::make_shared<test::DevServerRelay>(server.baseUrl(), tokenB, partyId);
        if (!test::runTask(relayB->open(), kLimit)) {
            std::printf("run %d: B could not join\n", run + 1);
            continue;
        }
        auto receiver = makeTransport(std::make_shared<NoCamera>(), QUuid::fromString(b));
        auto seen = std::make_shared<bool>(false);
        detach(waitFirstFrame(receiver->events(), seen));
        test::runTask(receiver->start(relayB), kLimit);
        if (test::runUntil(
                [&] {
                    return *seen;
                },
                kLimit)) {
            samples.push_back(timer.elapsed());
            std::fprintf(stderr, "run %d: %lld ms\n", run + 1, samples.back());
        } else {
            std::printf("run %d: no first frame within %lld s\n", run + 1, qint64(kLimit.count()));
        }
        test::runTask(receiver->stop(), kLimit);
        relayB->close();
        // Let the unit notice B left before the next join.
        test::runUntil(
            [] {
                return false;
            },
            std::chrono::milliseconds(300));
    }
    test::runTask(sender->stop(), kLimit);
    relayA->close();
    if (samples.empty()) {
        std::printf("join_to_first_video: no samples\n");
        return 1;
    }
    std::printf("join_to_first_video_ms runs=%zu median=%lld p90=%lld budget=%lld\n",
                samples.size(),
                percentile(samples, 0.5),
                percentile(samples, 0.9),
                kBudgetMs);
    return 0;
}
