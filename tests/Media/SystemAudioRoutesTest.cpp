/*
 * Checks how the default microphone and speaker names are read, how changes to them are announced,
 * and that microphone access reports as authorized. The tracker test and the missing-server test
 * run without a sound server. The fixture's tests each start a private PulseAudio server, point a
 * SystemAudioRoutes at it and, where they need a change, make it through pactl. Announcements are
 * counted by a QSignalSpy, so a test lets events run before it trusts the count.
 */
#include "Media/MicrophonePermission.h"
#include "Media/SystemAudioRoutes.h"
#include "PrivatePulseAudio.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThread>

namespace hv {
namespace {

using namespace Qt::StringLiterals;

TEST(SystemAudioRouteTrackerTest, ReportsOnlyRealChanges)
{
    SystemAudioRouteTracker tracker{{u"Mic"_s, u"Speaker"_s}};
    EXPECT_FALSE(tracker.update({u"Mic"_s, u"Speaker"_s}));
    EXPECT_TRUE(tracker.update({u"Mic"_s, u"Headphones"_s}));
    EXPECT_EQ(tracker.current.outputName, u"Headphones"_s);
    // Only the input differs this time: the previous update already stored Headphones, so a change
    // of either name alone counts.
    EXPECT_TRUE(tracker.update({u"Unavailable"_s, u"Headphones"_s}));
}

TEST(SystemAudioRoutesTest, WithoutASoundServerBothNamesAreUnavailable)
{
    // The socket path does not exist, so the connection fails and both names fall back to the
    // placeholder instead of staying empty.
    SystemAudioRoutes routes("unix:/nonexistent/hovella-test/native");
    EXPECT_EQ(routes.current(), (SystemAudioRoute{u"Unavailable"_s, u"Unavailable"_s}));
}

class SystemAudioRoutesServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The skip returns from SetUp before a server is started, and gtest then leaves out the
        // test body.
        if (!test::PrivatePulseAudio::available()) {
            GTEST_SKIP() << "pulseaudio and pactl are not installed";
        }
        ASSERT_TRUE(pulse.startWithTwoSpeakers());
    }

    // Lets the server's events reach the monitor and any announcement reach this thread.
    void waitForTheServer() { test::spin(std::chrono::milliseconds(400)); }

    test::PrivatePulseAudio pulse;
};

TEST_F(SystemAudioRoutesServerTest, ReadsTheDefaultDeviceNames)
{
    SystemAudioRoutes routes(pulse.server());
    EXPECT_EQ(routes.current(), (SystemAudioRoute{u"MicA"_s, u"SpeakerA"_s}));
    // From another thread too.
    SystemAudioRoute fromThread;
    QThread *thread = QThread::create([&] {
        fromThread = routes.current();
    });
    thread->start();
    // The wait orders the thread's write to fromThread before the read below, and the thread must
    // have finished before it is deleted.
    thread->wait();
    delete thread;
    EXPECT_EQ(fromThread, (SystemAudioRoute{u"MicA"_s, u"SpeakerA"_s}));
}

TEST_F(SystemAudioRoutesServerTest, SwitchingTheDefaultSpeakerAnnouncesExactlyOnce)
{
    SystemAudioRoutes routes(pulse.server());
    QSignalSpy changed(&routes, &SystemAudioRoutes::didChange);
    // Stays empty if the observer never runs, so the comparison below fails in that case too.
    std::optional<SystemAudioRoute> seenInObserver;
    QObject::connect(&routes, &SystemAudioRoutes::didChange, &routes, [&] {
        EXPECT_EQ(QThread::currentThread(), routes.thread());
        seenInObserver = routes.current();
    });
    routes.startMonitoring();
    routes.startMonitoring(); // one monitor only
    waitForTheServer();
    // The names found by startMonitoring itself are not announced, unlike those of a background
    // start.
    EXPECT_EQ(changed.count(), 0);

    ASSERT_TRUE(pulse.pactl({u"set-default-sink"_s, u"speaker_b"_s}));
    ASSERT_TRUE(test::runUntil([&] {
        return changed.count() >= 1;
    }));
    // Leaves time for a surplus announcement, such as one from a second monitor, to arrive and
    // break the exact count.
    waitForTheServer();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(seenInObserver, (SystemAudioRoute{u"MicA"_s, u"SpeakerB"_s}));
    EXPECT_EQ(routes.trackedRoute(), (SystemAudioRoute{u"MicA"_s, u"SpeakerB"_s}));

    // A new device that does not become the default changes nothing.
    ASSERT_TRUE(pulse.pactl({u"load-module"_s,
                             u"module-null-sink"_s,
                             u"sink_name=speaker_c"_s,
                             u"sink_properties=device.description=SpeakerC"_s}));
    waitForTheServer();
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(SystemAudioRoutesServerTest, ARemovedDefaultMicrophoneIsAnnouncedAsUnavailableOrItsSuccessor)
{
    SystemAudioRoutes routes(pulse.server());
    QSignalSpy changed(&routes, &SystemAudioRoutes::didChange);
    routes.startMonitoring();
    waitForTheServer();
    QString modules;
    ASSERT_TRUE(pulse.pactl({u"list"_s, u"short"_s, u"modules"_s}, &modules));
    QString sourceModule;
    for (const QString &line : modules.split(u'\n')) {
        if (line.contains(u"module-null-source"_s)) {
            // The module's index is the first tab-separated field: a line starting "7", tab,
            // "module-null-source" gives "7", which unload-module takes.
            sourceModule = line.section(u'\t', 0, 0);
        }
    }
    ASSERT_FALSE(sourceModule.isEmpty());
    ASSERT_TRUE(pulse.pactl({u"unload-module"_s, sourceModule}));
    // At least one, not exactly one: losing the source and falling back to another may be
    // announced separately.
    ASSERT_TRUE(test::runUntil([&] {
        return changed.count() >= 1;
    }));
    // The server falls back to another source (a speaker's monitor) when there is one.
    EXPECT_NE(routes.trackedRoute().inputName, u"MicA"_s);
    EXPECT_EQ(routes.trackedRoute().outputName, u"SpeakerA"_s);
}

// The settings window's start: nothing is read on the caller's thread, and the first read arrives as a change.
TEST_F(SystemAudioRoutesServerTest, AStartInTheBackgroundAnnouncesTheFirstReadAsAChange)
{
    SystemAudioRoutes routes(pulse.server());
    QSignalSpy changed(&routes, &SystemAudioRoutes::didChange);
    routes.startMonitoringInBackground();
    EXPECT_TRUE(routes.isMonitoring());
    // Checked before this thread runs its events, so the tracked route still holds the
    // placeholders.
    EXPECT_EQ(routes.trackedRoute(), (SystemAudioRoute{u"Unavailable"_s, u"Unavailable"_s}));
    ASSERT_TRUE(test::runUntil([&] {
        return changed.count() >= 1;
    }));
    EXPECT_EQ(routes.trackedRoute(), (SystemAudioRoute{u"MicA"_s, u"SpeakerA"_s}));
    routes.startMonitoring(); // already monitoring: nothing more
    waitForTheServer();
    EXPECT_EQ(changed.count(), 1);
}

TEST(MicrophonePermissionTest, TheDesktopAlwaysAuthorizes)
{
    SystemMicrophonePermissionAuthorizer authorizer;
    // The status is read before any request is made, so being authorized does not depend on having
    // asked.
    EXPECT_EQ(test::runTask(authorizer.status()), MicrophonePermissionStatus::Authorized);
    EXPECT_EQ(test::runTask(authorizer.requestAccess()), MicrophonePermissionStatus::Authorized);
}

} // namespace
} // namespace hv
