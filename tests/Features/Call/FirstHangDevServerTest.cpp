// The first real hang, end to end: two members, each with the real parties store, call session controller,
// engines and transports over the devserver's REST, signaling socket and forwarding unit. A creates a party with
// B, B answers the ring, and both engines connect; each sees the other's synthetic camera and hears the other's
// tone. Then the things a real call meets: a camera turned off and on, a socket drop that bumps the media readiness
// (the old engine is torn down before the new one makes a transport), an attempt whose ICE fails (the engine retries
// and reconnects), a mute tap, and quitting.

#include "Async/Detach.h"
#include "Async/VirtualClock.h"
#include "Features/Call/CallEngine.h"
#include "Features/Call/CallSessionController.h"
#include "Features/Call/CallTransportFactory.h"
#include "HangTestSupport.h"
#include "Hovella/CallScenes/CallSceneCoordinator.h"
#include "Hovella/Composition/GraphCallSession.h"
#include "Hovella/Composition/GraphPartiesStore.h"
#include "Hovella/Desktop/QuitController.h"
#include "Media/SyntheticCaptureSource.h"
#include "Media/SyntheticFrameRenderer.h"
#include "Transport/CallTransport.h"
#include "support/DevServer.h"
#include "support/DevServerChannels.h"
#include "support/DevServerMembers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QUdpSocket>

#include <algorithm>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv {
namespace {

using test::DevServer;
using test::runTask;
using test::runUntil;

// Bounds, not timings: a loaded two-core machine needs far longer than an idle one.
constexpr auto kLimit = std::chrono::milliseconds(45s);

//! Every transport one member's engines made, in order, and what the old ones were doing when a new engine asked
//! for its first transport.
struct TransportLog
{
    std::vector<std::shared_ptr<test::IceFailureSwitch>> made;
    //! Per engine (in order): whether every transport made before it had closed when it was built.
    std::vector<bool> earlierClosedAtEngineStart;
    //! The next this many transports get a relay whose candidates lead nowhere.
    int breakIce = 0;
    int deadPort = 0;

    std::shared_ptr<test::IceFailureSwitch> last() const { return made.empty() ? nullptr : made.back(); }
};

//! The factory maker a member's controller gets: the app's transports, each wrapped so that the test can read it
//! and break one attempt's ICE.
CallSessionController::TransportFactoryMaker recorded(CallSessionController::TransportFactoryMaker inner,
                                                      std::shared_ptr<TransportLog> log)
{
    return [inner, log](const UserID &self, const QString &name) -> CallEngine::TransportFactory {
        log->earlierClosedAtEngineStart.push_back(std::all_of(log->made.begin(), log->made.end(), [](const auto &t) {
            return t->currentState() == TransportState::Closed;
        }));
        CallEngine::TransportFactory make = inner(self, name);
        return [make, log]() -> std::shared_ptr<CallTransporting> {
            const bool breakIce = log->breakIce > 0;
            if (breakIce) {
                --log->breakIce;
            }
            auto transport = std::make_shared<test::IceFailureSwitch>(make(), breakIce, log->deadPort);
            log->made.push_back(transport);
            return transport;
        };
    };
}

//! The app's transport factory, on loopback only, with the synthetic camera labelled with the viewer's name, a test
//! tone for a microphone and no speaker.
CallSessionController::TransportFactoryMaker loopbackTransports(double toneHz)
{
    CallTransportSettings settings;
    settings.makeCamera = [](const QString &label) {
        return std::make_shared<SyntheticCaptureSource>(label);
    };
    settings.ice = {{u"127.0.0.1"_s}, {}};
    settings.audioSource = u"audiotestsrc is-live=true wave=sine volume=0.5 freq="_s + QString::number(toneHz);
    settings.audioSink = u"fakesink"_s;
    return makeCallTransportFactory(std::move(settings));
}

struct HangMember
{
    QString name;
    QString token;
    UserID id;
    test::DevServerChannels channels;
    std::unique_ptr<GraphPartiesStore> parties;
    std::unique_ptr<CallSceneCoordinator> scenes;
    std::unique_ptr<GraphCallSession> call;
    std::shared_ptr<TransportLog> transports = std::make_shared<TransportLog>();
    std::stop_source run;

    PartiesStore &store() const { return parties->store(); }
    CallEngine *engine() const { return call->controller()->engine(); }
    bool connected() const { return engine() && engine()->state().transportState() == TransportState::Connected; }
    std::optional<SessionID> session() const
    {
        const auto current = store().current();
        return current && current->liveSession ? std::optional(current->liveSession->id) : std::nullopt;
    }
    std::optional<ParticipantDTO> seat(const UserID &user) const
    {
        const auto current = store().current();
        if (!current || !current->liveSession) {
            return std::nullopt;
        }
        for (const ParticipantDTO &p : current->liveSession->participants) {
            if (p.userID == user) {
                return p;
            }
        }
        return std::nullopt;
    }
};

QCoro::Task<double> remoteLevel(std::shared_ptr<CallTransporting> transport, QUuid member)
{
    auto *real = dynamic_cast<CallTransport *>(transport.get());
    if (!real) {
        co_return -1.0;
    }
    const CallAudioLevels levels = co_await real->audioLevels();
    co_return levels.remote.value(member, -1.0);
}

QCoro::Task<void> leaveAndNote(GraphPartiesStore *parties, bool *left)
{
    co_await parties->leaveCurrentParty();
    *left = true;
}

class FirstHangDevServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!DevServer::available()) {
            GTEST_SKIP() << "devserver not built";
        }
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(deadEnd.bind(QHostAddress::LocalHost, 0)); // takes ICE checks and never answers
        makeMember(a, u"Ann"_s, 440);
        makeMember(b, u"Ben"_s, 660);
        const QByteArray friends = QJsonDocument(QJsonObject{
                                                     {u"user_ids"_s,
                                                      QJsonArray{a.id.rawValue().toString(QUuid::WithoutBraces),
                                                                 b.id.rawValue().toString(QUuid::WithoutBraces)}},
                                                 })
                                       .toJson(QJsonDocument::Compact);
        ASSERT_EQ(server.request("POST", u"/_test/friends"_s, friends).status, 200);
        startMember(a);
        startMember(b);
    }
    void TearDown() override
    {
        for (HangMember *m : {&a, &b}) {
            if (m->call) {
                m->call->stop();
            }
        }
        // Engines tear their transports down before they end; give them the time a loaded machine needs.
        runUntil(
            [this] {
                return !(a.call && a.engine()) && !(b.call && b.engine());
            },
            kLimit);
        for (HangMember *m : {&a, &b}) {
            m->run.request_stop();
        }
        runUntil(
            [] {
                return false;
            },
            50ms);
        for (HangMember *m : {&a, &b}) {
            m->call.reset();
            m->parties.reset();
            if (m->channels.signaling) {
                runTask(m->channels.signaling->stop(), kLimit);
            }
        }
    }

    void makeMember(HangMember &m, const QString &name, double toneHz)
    {
        m.name = name;
        const test::Member member = test::addMember(server, {name});
        ASSERT_FALSE(member.token.isEmpty());
        m.token = member.token;
        m.id = member.id();
        m.channels = test::connectChannels(server.baseUrl(), network);
        m.transports->deadPort = deadEnd.localPort();

        SignedInGraphFactories::PartiesInputs parties;
        parties.api = m.channels.api;
        parties.signaling = m.channels.features;
        parties.viewerID = m.id;
        const QString token = m.token;
        parties.bearer = [token] {
            return std::optional(token);
        };
        m.parties = std::make_unique<GraphPartiesStore>(parties);
        m.scenes = std::make_unique<CallSceneCoordinator>();

        SignedInGraphFactories::CallSessionInputs call;
        call.store = m.parties.get();
        call.rtc = m.channels.features;
        call.viewerID = m.id;
        call.viewerName = [name] {
            return name;
        };
        call.callScenes = m.scenes.get();
        m.call = std::make_unique<GraphCallSession>(call,
                                                    m.parties->store(),
                                                    m.parties->rings(),
                                                    m.channels.features,
                                                    recorded(loopbackTransports(toneHz), m.transports));
        // As the signed-in graph does: the store's call state reaches the controller.
        GraphCallSession *session = m.call.get();
        m.parties->setCallStateChangedHandler([session] {
            session->storeStateChanged();
        });
    }
    void startMember(HangMember &m)
    {
        m.call->start();
        detach(m.parties->bootstrap(m.run.get_token()));
    }

    //! Waits until `viewer` decodes `sender`'s camera on the engine's current stream: the sender's colour, and
    //! a bar that moves between two frames.
    void expectSeesCamera(const HangMember &viewer, const HangMember &sender)
    {
        SCOPED_TRACE(QString(viewer.name + u" sees "_s + sender.name).toStdString());
        std::optional<VideoStreamHandle> stream;
        ASSERT_TRUE(runUntil(
            [&] {
                stream = viewer.engine() ? viewer.engine()->state().remotes().remoteStream(sender.id) : std::nullopt;
                return stream && stream->frameCount() > 0;
            },
            kLimit))
            << "no decoded frame of " << sender.name.toStdString();
        auto grabber = std::make_shared<test::FrameGrabber>();
        stream->track()->addRenderer(grabber);
        ASSERT_TRUE(runUntil(
            [&] {
                return grabber->count() > 0;
            },
            kLimit));
        const QImage first = grabber->image();
        ASSERT_FALSE(first.isNull());
        const QColor expected = SyntheticFrameRenderer::colorForLabel(sender.name);
        EXPECT_LE(test::colourDistance(test::backgroundColour(first), expected), 24)
            << "background " << test::backgroundColour(first).name().toStdString() << ", expected "
            << expected.name().toStdString();
        const auto firstBar = test::barCentre(first);
        ASSERT_TRUE(firstBar) << "no bar in the picture";
        // The bar crosses the picture in 4 s: a third of a second later it has moved a good way.
        const std::uint64_t seen = grabber->count();
        std::optional<double> laterBar;
        EXPECT_TRUE(runUntil(
            [&] {
                if (grabber->count() < seen + 10) {
                    return false;
                }
                laterBar = test::barCentre(grabber->image());
                return laterBar && std::abs(*laterBar - *firstBar) > 0.03;
            },
            kLimit))
            << "bar at " << *firstBar << " then " << laterBar.value_or(-1);
        stream->track()->removeRenderer(grabber.get());
    }

    //! Waits until `listener` hears `speaker` louder than `above`, or (with `silent`) quieter than `below`.
    bool waitForLevel(const HangMember &listener, const HangMember &speaker, bool silent, double *seen)
    {
        return runUntil(
            [&] {
                const auto transport = listener.transports->last();
                if (!transport || transport->currentState() != TransportState::Connected) {
                    return false;
                }
                *seen = runTask(remoteLevel(transport->inner(), speaker.id.rawValue()), kLimit);
                return silent ? (*seen >= 0 && *seen < 0.01) : *seen > 0.05;
            },
            kLimit);
    }

    void tapMute(HangMember &m)
    {
        CallEngine *engine = m.engine();
        ASSERT_TRUE(engine);
        engine->setMuted(!engine->isMuted());
        ASSERT_TRUE(m.session());
        m.call->controller()->reportMute(engine->isMuted(), *m.session());
    }

    DevServer server;
    QNetworkAccessManager network;
    QUdpSocket deadEnd;
    HangMember a;
    HangMember b;
};

TEST_F(FirstHangDevServerTest, FriendsHangSeeAndHearEachOtherThroughRestartsFailuresMuteAndQuit)
{
    ASSERT_TRUE(runUntil(
        [this] {
            return a.store().socket().isRealtime() && b.store().socket().isRealtime();
        },
        kLimit));

    // ---- A starts a hang with B; B answers the ring; both engines connect through the forwarding unit.
    runTask(a.store().createParty(std::nullopt, {b.id}), kLimit);
    ASSERT_TRUE(a.store().current()) << a.store().actions().actionErrorText().toStdString();
    const PartyID party = a.store().current()->id;
    ASSERT_TRUE(runUntil(
        [this] {
            return b.parties->rings().incomingRing().has_value();
        },
        kLimit))
        << "B was not rung";
    EXPECT_EQ(b.parties->rings().incomingRing()->partyID, party);
    ASSERT_TRUE(runTask(b.parties->answerRing(false), kLimit)) << b.store().actions().actionErrorText().toStdString();
    ASSERT_TRUE(runUntil(
        [this] {
            return a.connected() && b.connected();
        },
        kLimit))
        << "A " << (a.engine() ? transportStateText(a.engine()->state().transportState()).toStdString() : "no engine")
        << ", B "
        << (b.engine() ? transportStateText(b.engine()->state().transportState()).toStdString() : "no engine");
    EXPECT_EQ(a.engine()->party(), party);
    EXPECT_EQ(b.engine()->party(), party);

    expectSeesCamera(b, a);
    expectSeesCamera(a, b);
    double level = -1;
    EXPECT_TRUE(waitForLevel(b, a, false, &level)) << "B hears A at " << level;
    EXPECT_TRUE(waitForLevel(a, b, false, &level)) << "A hears B at " << level;

    // ---- A's mute tap silences A at B, and B's party shows A muted; a second tap brings A back.
    tapMute(a);
    EXPECT_TRUE(a.engine()->isMuted());
    EXPECT_TRUE(waitForLevel(b, a, true, &level)) << "B still hears A at " << level;
    EXPECT_TRUE(runUntil(
        [this] {
            return b.seat(a.id) && b.seat(a.id)->muted;
        },
        kLimit))
        << "B's party does not show A muted";
    EXPECT_TRUE(waitForLevel(a, b, false, &level)) << "A's mute silenced B at A: " << level;
    tapMute(a);
    EXPECT_FALSE(a.engine()->isMuted());
    EXPECT_TRUE(waitForLevel(b, a, false, &level)) << "B does not hear A again: " << level;

    // ---- A turns the camera off: B's engine stops offering A's stream (the tile's placeholder shows), told so by
    // the black picture of A's switched-off camera, which keeps coming: not by frames that stopped. Turned on
    // again, B sees A's camera move once more.
    a.engine()->setCameraEnabled(false);
    EXPECT_TRUE(runUntil(
        [this] {
            return !b.engine()->state().remotes().remoteStream(a.id);
        },
        kLimit))
        << "B still shows A's camera";
    const VideoStreamHandle annsCamera = b.engine()->state().remotes().remoteVideos().value(a.id);
    ASSERT_FALSE(annsCamera.isNull()) << "A's camera track left B's call";
    EXPECT_TRUE(annsCamera.showsCameraOff());
    const std::uint64_t framesWhenOff = annsCamera.frameCount();
    EXPECT_TRUE(runUntil(
        [&] {
            return annsCamera.frameCount() > framesWhenOff;
        },
        kLimit))
        << "no picture came from A's camera while it was off";
    EXPECT_TRUE(annsCamera.showsCameraOff());
    EXPECT_FALSE(b.engine()->state().remotes().remoteStream(a.id)) << "B shows A's camera again while it is off";
    a.engine()->setCameraEnabled(true);
    expectSeesCamera(b, a);

    // ---- Every socket drops as in a server restart: both rebind with the next readiness generation, and
    // each member's new engine makes its first transport only once the old engine's transport has closed.
    const std::size_t madeByA = a.transports->made.size();
    ASSERT_EQ(server.request("POST", u"/_test/ws/close"_s, R"({"code":1012,"reason":"restart"})").status, 200);
    ASSERT_TRUE(runUntil(
        [&] {
            return a.store().socket().mediaReadiness() == MediaReadiness{party, 2}
                   && b.store().socket().mediaReadiness() == MediaReadiness{party, 2} && a.connected() && b.connected()
                   && a.transports->made.size() > madeByA;
        },
        kLimit))
        << "A " << (a.engine() ? transportStateText(a.engine()->state().transportState()).toStdString() : "no engine");
    ASSERT_EQ(a.transports->earlierClosedAtEngineStart.size(), 2u);
    EXPECT_TRUE(a.transports->earlierClosedAtEngineStart.back()) << "A's new engine started before the old closed";
    ASSERT_EQ(b.transports->earlierClosedAtEngineStart.size(), 2u);
    EXPECT_TRUE(b.transports->earlierClosedAtEngineStart.back()) << "B's new engine started before the old closed";
    expectSeesCamera(b, a);
    expectSeesCamera(a, b);

    // ---- A's next attempt finds no working ICE pair: it fails as a connection failure, the engine backs off
    // and retries with a fresh transport, which connects; B sees A again.
    a.transports->breakIce = 1;
    const std::size_t beforeFailure = a.transports->made.size();
    const auto userA = a.id.rawValue().toString(QUuid::WithoutBraces);
    ASSERT_EQ(server
                  .request("POST",
                           u"/_test/ws/close"_s,
                           QJsonDocument(QJsonObject{{u"user_id"_s, userA}, {u"code"_s, 1012}}).toJson())
                  .status,
              200);
    bool sawRetry = false;
    ASSERT_TRUE(runUntil(
        [&] {
            if (a.engine() && a.engine()->state().retryAttempt() >= 1
                && a.engine()->state().failureReason() == CallFailureReason::Connection) {
                sawRetry = true;
            }
            return sawRetry && a.connected() && a.transports->made.size() >= beforeFailure + 2;
        },
        std::chrono::milliseconds(90s)))
        << "made " << a.transports->made.size() - beforeFailure << " transports; A "
        << (a.engine() ? transportStateText(a.engine()->state().transportState()).toStdString() : "no engine")
        << " retry " << (a.engine() ? a.engine()->state().retryAttempt() : -1);
    EXPECT_TRUE(a.transports->made[beforeFailure]->breaksIce());
    EXPECT_FALSE(a.transports->last()->breaksIce());
    EXPECT_EQ(a.engine()->state().retryAttempt(), 0) << "a connection clears the retry count shown";
    EXPECT_FALSE(a.engine()->state().failureReason());
    expectSeesCamera(b, a);

    // ---- A quits: the party is left before the quit's deadline (the clock never reaches it), the engine
    // closes, and B sees A gone.
    auto quitClock = std::make_shared<VirtualClock>();
    bool left = false;
    std::optional<int> exitCode;
    QuitController::Hooks hooks;
    hooks.hasLiveHang = [this] {
        return a.session().has_value();
    };
    HangMember *quitter = &a;
    bool *leftFlag = &left;
    hooks.leave = [quitter, leftFlag](std::stop_token) {
        return leaveAndNote(quitter->parties.get(), leftFlag);
    };
    hooks.exit = [&exitCode](int code) {
        exitCode = code;
    };
    QuitController quit(quitClock, hooks);
    quit.requestQuitWithoutAsking();
    ASSERT_TRUE(runUntil(
        [&] {
            return exitCode.has_value();
        },
        kLimit));
    EXPECT_TRUE(left) << "the app exited before the leave finished";
    EXPECT_EQ(*exitCode, 0);
    a.call->stop();
    EXPECT_TRUE(runUntil(
        [this] {
            return !a.engine() && !b.seat(a.id) && b.engine();
        },
        kLimit))
        << "A's engine " << (a.engine() != nullptr) << ", A seated at B " << b.seat(a.id).has_value();
    EXPECT_EQ(a.transports->last()->currentState(), TransportState::Closed);
}

// A member whose socket dropped comes back with a new engine while the other stays connected; when that member
// then leaves, the other's transport answers the unit's offer that ends the member's second set of sections and
// drops the stream. Disabled: that answer never completes (webrtcbin does not resolve the local description),
// which leaves the other member unable to renegotiate at all; enable once the transport handles it.
TEST_F(FirstHangDevServerTest, AMemberWhoReconnectedAndLeftIsGoneAtTheOther)
{
    ASSERT_TRUE(runUntil(
        [this] {
            return a.store().socket().isRealtime() && b.store().socket().isRealtime();
        },
        kLimit));
    runTask(a.store().createParty(std::nullopt, {b.id}), kLimit);
    ASSERT_TRUE(runUntil(
        [this] {
            return b.parties->rings().incomingRing().has_value();
        },
        kLimit));
    ASSERT_TRUE(runTask(b.parties->answerRing(false), kLimit));
    expectSeesCamera(b, a);

    const std::size_t made = a.transports->made.size();
    const auto userA = a.id.rawValue().toString(QUuid::WithoutBraces);
    ASSERT_EQ(server
                  .request("POST",
                           u"/_test/ws/close"_s,
                           QJsonDocument(QJsonObject{{u"user_id"_s, userA}, {u"code"_s, 1012}}).toJson())
                  .status,
              200);
    ASSERT_TRUE(runUntil(
        [&] {
            return a.transports->made.size() > made && a.connected();
        },
        kLimit));
    expectSeesCamera(b, a);

    ASSERT_TRUE(runTask(a.parties->leaveCurrentParty(), kLimit));
    EXPECT_TRUE(runUntil(
        [this] {
            return b.engine() && !b.engine()->state().remotes().remoteStream(a.id);
        },
        kLimit))
        << "A's stream stays at B";
}

} // namespace
} // namespace hv
