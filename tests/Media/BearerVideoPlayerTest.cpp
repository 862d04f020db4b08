// The capability video player against a loopback HTTP server that serves a real MP4 only to
// "Authorization: Bearer <token>": playback to the first frame and the end, pause and resume, the failures a
// viewer meets, and a loop of open and close cycles that leaves no element, thread or descriptor behind.

#include "Media/BearerVideoPlayer.h"
#include "Media/ElementCensus.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"
#include "support/VideoClip.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QVideoFrame>
#include <QVideoSink>

namespace hv {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using State = BearerVideoPlayer::State;

constexpr auto kLimit = 20s;

int openDescriptors()
{
    return int(QDir(u"/proc/self/fd"_s).entryList(QDir::Files | QDir::System).size());
}

class BearerVideoPlayerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_clip = test::mp4Clip(); }

    void SetUp() override
    {
        if (s_clip.isEmpty()) {
            GTEST_SKIP() << "no MP4 encoder (gstreamer1.0-libav) to make the clip";
        }
        ASSERT_TRUE(server.listen());
        server.setHandler([](const test::RecordedRequest &request, test::LoopbackHttpServer::Responder responder) {
            if (request.header("Authorization") != "Bearer good") {
                responder.respond(401, R"({"error":{"code":"invalid_token","message":"no"}})"_ba);
                return;
            }
            responder.respond({200, s_clip, {{"Content-Type", "video/mp4"}}});
        });
        player.setVideoSink(&sink);
    }

    QUrl clipUrl() const { return server.baseUrl().resolved(QUrl(u"/v1/assets/clip/blob"_s)); }

    bool reaches(State state) const { return enters(player, state); }

    //! Whether `viewer` is in `state` or enters it within the limit. Seen from its signal, not by looking now and
    //! then: the clip lasts a second, so a main thread held up that long finds its first frame and its end waiting
    //! together, and the player goes through Playing to Ended between two looks.
    static bool enters(const BearerVideoPlayer &viewer, State state)
    {
        bool entered = viewer.state() == state;
        QObject watch;
        QObject::connect(&viewer, &BearerVideoPlayer::stateChanged, &watch, [&] {
            entered = entered || viewer.state() == state;
        });
        return test::runUntil(
            [&] {
                return entered;
            },
            kLimit);
    }

    static inline QByteArray s_clip;
    test::LoopbackHttpServer server;
    QVideoSink sink;
    BearerVideoPlayer player;
};

TEST_F(BearerVideoPlayerTest, PlaysWithTheCapabilityOnEveryRequest)
{
    QList<State> states;
    QObject::connect(&player, &BearerVideoPlayer::stateChanged, [&] {
        states.append(player.state());
    });
    player.setSource(clipUrl(), u"good"_s);
    EXPECT_EQ(player.state(), State::Idle);
    player.play();
    EXPECT_EQ(player.state(), State::Loading);
    ASSERT_TRUE(reaches(State::Playing)) << player.errorMessage().toStdString();
    EXPECT_EQ(sink.videoFrame().size(), QSize(160, 120)) << "the first frame is on the sink when it plays";

    player.pause();
    EXPECT_EQ(player.state(), State::Paused);
    player.play();
    EXPECT_EQ(player.state(), State::Playing);
    ASSERT_TRUE(reaches(State::Ended)) << player.errorMessage().toStdString();
    EXPECT_TRUE(sink.videoFrame().isValid()) << "the last frame stays";
    EXPECT_TRUE(player.errorMessage().isEmpty());

    // Played again from the start, with a new request.
    const auto requestsBefore = server.requests().size();
    player.play();
    ASSERT_TRUE(reaches(State::Playing));
    EXPECT_GT(server.requests().size(), requestsBefore);
    player.stop();
    EXPECT_EQ(player.state(), State::Idle);
    EXPECT_FALSE(sink.videoFrame().isValid());

    ASSERT_FALSE(server.requests().empty());
    for (const test::RecordedRequest &request : server.requests()) {
        EXPECT_EQ(request.headerCount("Authorization"), 1);
        EXPECT_EQ(request.header("Authorization"), "Bearer good");
    }
    EXPECT_EQ(states,
              (QList<State>{State::Loading,
                            State::Playing,
                            State::Paused,
                            State::Playing,
                            State::Ended,
                            State::Loading,
                            State::Playing,
                            State::Idle}));
}

TEST_F(BearerVideoPlayerTest, FailsWithASentenceWhenTheVideoCannotBeHad)
{
    struct Case
    {
        const char *name;
        QUrl url;
        QString capability;
    };
    const Case cases[] = {
        {"a refused or expired token", clipUrl(), u"old"_s},
        {"no token", clipUrl(), QString()},
        {"a server that is gone", QUrl(u"http://127.0.0.1:1/v1/assets/clip/blob"_s), u"good"_s},
        {"a local file", QUrl(u"file:///etc/hostname"_s), u"good"_s},
        {"no address", QUrl(), u"good"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        player.setSource(c.url, c.capability);
        player.play();
        EXPECT_TRUE(reaches(State::Failed));
        EXPECT_EQ(player.errorMessage(), u"Couldn't load video"_s);
        EXPECT_FALSE(sink.videoFrame().isValid());
    }
    // A fresh token for the same address plays.
    player.setSource(clipUrl(), u"good"_s);
    EXPECT_EQ(player.state(), State::Idle);
    EXPECT_TRUE(player.errorMessage().isEmpty());
    player.play();
    EXPECT_TRUE(reaches(State::Playing));
}

TEST_F(BearerVideoPlayerTest, OpenAndCloseCyclesLeaveNothingBehind)
{
    // The first round loads the plugins and starts GStreamer's own shared threads; later rounds must add nothing.
    player.setSource(clipUrl(), u"good"_s);
    player.play();
    ASSERT_TRUE(reaches(State::Playing));
    player.stop();
    test::spin(200ms);
    const int descriptors = openDescriptors();
    const qsizetype threads = test::threadNames().size();

    test::ElementCensus census;
    for (int cycle = 0; cycle < 25; ++cycle) {
        auto viewer = std::make_unique<BearerVideoPlayer>();
        viewer->setVideoSink(&sink);
        viewer->setSource(clipUrl(), u"good"_s);
        viewer->play();
        ASSERT_TRUE(enters(*viewer, State::Playing)) << "cycle " << cycle;
        if (cycle % 2 == 0) {
            viewer->stop(); // else the player goes while it plays
        }
    }
    EXPECT_GT(census.recorded(), 0);
    EXPECT_TRUE(census.waitUntilGone()) << census.alive().join(u", "_s).toStdString();
    // Idle pool threads of GLib end on their own a while after their last task.
    EXPECT_TRUE(test::runUntil(
        [&] {
            return test::threadNames().size() <= threads;
        },
        kLimit))
        << test::threadNames().join(u", "_s).toStdString();
    // The server's end of the last connection closes once it sees the player's end go.
    EXPECT_TRUE(test::runUntil(
        [&] {
            return openDescriptors() <= descriptors;
        },
        kLimit))
        << openDescriptors() << " descriptors open, " << descriptors << " before";
}

// The environment's choice of backend stands; without one the sinks' backend is the one that makes no GL context
// per sink.
TEST(VideoSinkBackendTest, IsChosenOnlyWhenTheEnvironmentNamesNone)
{
    const QByteArray before = qgetenv("QT_MEDIA_BACKEND");
    const bool wasSet = qEnvironmentVariableIsSet("QT_MEDIA_BACKEND");
    qunsetenv("QT_MEDIA_BACKEND");
    chooseVideoSinkBackend();
    EXPECT_EQ(qgetenv("QT_MEDIA_BACKEND"), QByteArray("ffmpeg"));
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
    chooseVideoSinkBackend();
    EXPECT_EQ(qgetenv("QT_MEDIA_BACKEND"), QByteArray("gstreamer"));
    if (wasSet) {
        qputenv("QT_MEDIA_BACKEND", before);
    } else {
        qunsetenv("QT_MEDIA_BACKEND");
    }
}

} // namespace
} // namespace hv
