// The volume of one application's sound streams on the private PulseAudio server of scripts/test.
#include "Platform/AppStreamVolume.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

namespace hv {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class PulseStreamVolumeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER")
            || QStandardPaths::findExecutable(u"gst-launch-1.0"_s).isEmpty()) {
            GTEST_SKIP() << "no private PulseAudio server (scripts/test starts one)";
        }
        // A player's stream, named as the player names its own; the name is this test's, so that the tests that
        // share the server do not touch it.
        stream.setProgram(u"gst-launch-1.0"_s);
        stream.setArguments({u"-q"_s,
                             u"audiotestsrc"_s,
                             u"is-live=true"_s,
                             u"volume=0"_s,
                             u"!"_s,
                             u"pulsesink"_s,
                             u"client-name=%1"_s.arg(name)});
        stream.start();
        ASSERT_TRUE(stream.waitForStarted());
    }
    void TearDown() override
    {
        stream.kill();
        stream.waitForFinished();
    }

    const QString name = u"hv-music-test-%1"_s.arg(QCoreApplication::applicationPid());
    QProcess stream;
};

TEST_F(PulseStreamVolumeTest, SetsAndReadsTheVolumeOfTheApplicationsStream)
{
    PulseStreamVolume volume(name, QByteArray(), 2s);
    // The stream appears once the pipeline has connected. pulsesink first opens a short-lived probe stream under the
    // same client name to learn the server's formats, so the test waits for the stream that stays.
    std::optional<int> before;
    ASSERT_TRUE(test::runUntil([&] {
        before = test::runTask(volume.volumePercent());
        return before.has_value();
    }));
    test::spin(std::chrono::milliseconds(500));
    ASSERT_TRUE(test::runUntil([&] {
        before = test::runTask(volume.volumePercent());
        return before.has_value();
    }));
    EXPECT_TRUE(test::runTask(volume.setVolumePercent(37)));
    EXPECT_EQ(test::runTask(volume.volumePercent()), 37);
    EXPECT_TRUE(test::runTask(volume.setMuted(true)));
    EXPECT_TRUE(test::runTask(volume.setMuted(false)));
    EXPECT_TRUE(test::runTask(volume.setVolumePercent(140)));
    EXPECT_EQ(test::runTask(volume.volumePercent()), 100);
}

TEST_F(PulseStreamVolumeTest, AnApplicationWithoutAStreamGivesNothing)
{
    PulseStreamVolume volume(u"hv-nobody-plays-this"_s, QByteArray(), 2s);
    EXPECT_FALSE(test::runTask(volume.volumePercent()));
    EXPECT_FALSE(test::runTask(volume.setVolumePercent(50)));
}

} // namespace
} // namespace hv
