// The app's own ring tone on a real sound server: the private PulseAudio of scripts/test.
#include "Hovella/Rings/RingTone.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

// How many of the sound server's playing streams are the ring tone.
int ringStreams()
{
    QProcess pactl;
    pactl.start(u"pactl"_s, {u"list"_s, u"sink-inputs"_s});
    pactl.waitForFinished(-1);
    const QByteArray listing = pactl.readAllStandardOutput();
    const QByteArray line = QByteArray("event.id = \"") + RingTone::kEventId + '"';
    return int(listing.count(line));
}

TEST(RingToneTest, RingsOnTheSoundServerUntilStoppedAndLeavesNothingBehind)
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER") || QStandardPaths::findExecutable(u"pactl"_s).isEmpty())
        GTEST_SKIP() << "needs the private sound server of scripts/test and pactl";
    RingTone tone;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(tone.start());
        EXPECT_TRUE(tone.start()) << "ringing already";
        ASSERT_TRUE(test::runUntil([] {
            return ringStreams() == 1;
        })) << "round "
            << round;
        tone.stop();
        EXPECT_FALSE(tone.isPlaying());
        ASSERT_TRUE(test::runUntil([] {
            return ringStreams() == 0;
        })) << "round "
            << round;
    }
}

} // namespace
} // namespace hv
