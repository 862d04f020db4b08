// The app's own ring tone on a real sound server (the private PulseAudio of scripts/test) through the desktop's
// event-sound library: the sound theme's ring, the app's own tone where the theme has none, and nothing at all when
// the desktop has turned event sounds off; each ring a phone's to the sound server.
#include "Hovella/Rings/RingTone.h"
#include "Platform/EventSoundPlayer.h"
#include "support/FakeSettingsPortal.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

// The sound server's playing streams that are this process's ring tone, as pactl lists them (one block each): tests
// in other processes share the sound server.
QList<QByteArray> ringStreams()
{
    QProcess pactl;
    pactl.start(u"pactl"_s, {u"list"_s, u"sink-inputs"_s});
    pactl.waitForFinished(-1);
    const QByteArray ring = QByteArray("event.id = \"") + RingTone::kEventId + '"';
    const QByteArray ours =
        "application.process.id = \"" + QByteArray::number(QCoreApplication::applicationPid()) + '"';
    QList<QByteArray> rings;
    for (const QByteArray &block : pactl.readAllStandardOutput().split('#')) {
        if (block.contains(ring) && block.contains(ours)) {
            rings.append(block);
        }
    }
    return rings;
}

class RingToneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER") || QStandardPaths::findExecutable(u"pactl"_s).isEmpty())
            GTEST_SKIP() << "needs the private sound server of scripts/test and pactl";
    }

    //! Rings, checks the one stream it makes with `check`, stops and checks that nothing stays, three times over.
    static void ringAndStop(RingTone &tone, const std::function<void(const QByteArray &)> &check)
    {
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(tone.start());
            EXPECT_TRUE(tone.start()) << "ringing already";
            ASSERT_TRUE(test::runUntil([] {
                return ringStreams().size() == 1;
            })) << "round "
                << round;
            const QByteArray stream = ringStreams().constFirst();
            // Played as a phone's ring, so the sound server's rules for calls apply to it.
            EXPECT_TRUE(stream.contains("media.role = \"phone\"")) << stream.toStdString();
            check(stream);
            tone.stop();
            EXPECT_FALSE(tone.isPlaying());
            ASSERT_TRUE(test::runUntil([] {
                return ringStreams().isEmpty();
            })) << "round "
                << round;
        }
    }
};

TEST_F(RingToneTest, RingsTheSoundThemesRingUntilStoppedAndLeavesNothingBehind)
{
    if (QStandardPaths::locate(QStandardPaths::GenericDataLocation, u"sounds/freedesktop/index.theme"_s).isEmpty())
        GTEST_SKIP() << "no freedesktop sound theme installed";
    RingTone tone;
    ringAndStop(tone, [](const QByteArray &stream) {
        EXPECT_TRUE(stream.contains("phone-incoming-call.oga")) << stream.toStdString();
    });
}

TEST_F(RingToneTest, WhereTheThemeHasNoRingTheAppsOwnToneRings)
{
    QTemporaryDir noThemes;
    qputenv("XDG_DATA_DIRS", noThemes.path().toUtf8());
    qputenv("XDG_DATA_HOME", noThemes.path().toUtf8());
    // The sound library keeps what it looked up in a cache of its own there, which other tests fill.
    qputenv("XDG_CACHE_HOME", noThemes.path().toUtf8());
    RingTone tone;
    ringAndStop(tone, [](const QByteArray &stream) {
        EXPECT_TRUE(stream.contains("hovella-ring-")) << stream.toStdString();
    });
}

TEST_F(RingToneTest, WithTheDesktopsEventSoundsOffNothingRings)
{
    test::PrivateDBus bus;
    ASSERT_TRUE(bus.start());
    QDBusConnection portalBus = bus.connect(u"portal"_s);
    test::FakeSettingsPortal portal(portalBus);
    portal.preset(u"org.gnome.desktop.sound"_s, u"event-sounds"_s, false);
    ASSERT_TRUE(
        portalBus.registerObject(u"/org/freedesktop/portal/desktop"_s, &portal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(portalBus.registerService(u"org.freedesktop.portal.Desktop"_s));

    EventSoundPlayer player(bus.connect(u"app"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return !player.enabled();
    }));
    RingTone tone(&player);
    EXPECT_FALSE(tone.start());
    EXPECT_FALSE(tone.isPlaying());
    EXPECT_TRUE(ringStreams().isEmpty());

    // Turned back on, the next ring is heard.
    portal.set(u"org.gnome.desktop.sound"_s, u"event-sounds"_s, true);
    ASSERT_TRUE(test::runUntil([&] {
        return player.enabled();
    }));
    ringAndStop(tone, [](const QByteArray &) {});
}

TEST(RingToneFallbackTest, OneRingIsTwoSecondsOfTheTwoTonesAsAWaveFile)
{
    const QByteArray wav = RingTone::fallbackRing();
    ASSERT_TRUE(wav.startsWith("RIFF"));
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(wav.size(), 44 + 48000 * 2 * 2);
    // Faded in from silence and back, loud in between.
    const auto sample = [&](int i) {
        return qFromLittleEndian<qint16>(wav.constData() + 44 + 2 * i);
    };
    EXPECT_EQ(sample(0), 0);
    EXPECT_EQ(sample(48000 * 2 - 1), 0);
    int loudest = 0;
    for (int i = 48000; i < 48000 + 480; ++i) {
        loudest = std::max(loudest, std::abs(int(sample(i))));
    }
    EXPECT_GT(loudest, 4000);
}

} // namespace
} // namespace hv

#include "support/moc_FakeSettingsPortal.cpp"
