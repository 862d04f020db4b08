/*
 * Rings in a loop driven by two signals: `start` plays one ring, the player's `finished` starts
 * the pause timer, and the timer plays the next. `m_ringing` says whether the loop is on, and
 * `m_play` numbers each play so that only the current one's end carries it forward. A play that
 * fails or is cut short ends the loop. The fallback tone is computed and written to a temporary
 * file once, then handed to the player by path with every ring.
 */
#include "Hovella/Rings/RingTone.h"

#include "Platform/EventSoundPlayer.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QLoggingCategory>
#include <QtEndian>

#include <cmath>
#include <numbers>

namespace hv {

namespace {

Q_LOGGING_CATEGORY(lcRingTone, "hv.ring.tone", QtInfoMsg)

constexpr int kRate = 48000;
constexpr int kRingSeconds = 2;

template <typename T> void append(QByteArray &bytes, T value)
{
    const T little = qToLittleEndian(value);
    bytes.append(reinterpret_cast<const char *>(&little), sizeof little);
}

} // namespace

RingTone::RingTone(EventSoundPlayer *player, QObject *parent)
    : QObject(parent)
    , m_player(player)
{
    // A player passed in is not owned and must stay alive as long as the tone uses it;
    // `m_ownPlayer` is set only when none was given.
    if (!m_player) {
        m_ownPlayer = std::make_unique<EventSoundPlayer>(QDBusConnection::sessionBus());
        m_player = m_ownPlayer.get();
    }
    m_pause.setSingleShot(true);
    connect(&m_pause, &QTimer::timeout, this, [this] {
        if (m_ringing && !ringOnce()) {
            stop();
        }
    });
    // The next ring is timed from the end of this one, so each is heard whole however long the sound server took
    // to start it.
    connect(m_player, &EventSoundPlayer::finished, this, [this](quint32 play, bool completed) {
        // After a quick stop and start, the end of play 1 may arrive while play 2 sounds; the
        // number keeps it from starting a pause.
        if (!m_ringing || play != m_play) {
            return;
        }
        if (!completed) {
            qCWarning(lcRingTone, "the ring tone stopped before its end");
            stop();
            return;
        }
        m_pause.start(kPause);
    });
}

RingTone::~RingTone()
{
    stop();
}

bool RingTone::start()
{
    if (m_ringing) {
        return true;
    }
    // Set before the play begins, since the `finished` handler ignores whatever arrives while the
    // flag is off.
    m_ringing = true;
    if (!ringOnce()) {
        m_ringing = false;
        return false;
    }
    return true;
}

bool RingTone::ringOnce()
{
    ++m_play;
    // A ring is a phone's: the sound server's rules for calls (other streams ducked or corked) apply to it.
    const auto result = m_player->play(m_play,
                                       kEventId,
                                       QCoreApplication::translate("hv::RingTone", "Incoming call"),
                                       fallbackFile(),
                                       EventSoundPlayer::Role::Phone);
    if (result != EventSoundPlayer::Result::Playing) {
        qCInfo(lcRingTone,
               "no ring tone: %s",
               result == EventSoundPlayer::Result::Disabled ? "event sounds are off" : "the sound did not play");
    }
    return result == EventSoundPlayer::Result::Playing;
}

void RingTone::stop()
{
    m_pause.stop();
    if (!m_ringing) {
        return;
    }
    // Cleared before the cancel, so an end reported for the cancelled play is not taken for a ring
    // cut short. The fallback file is kept for the next start.
    m_ringing = false;
    m_player->cancel(m_play);
}

QString RingTone::fallbackFile()
{
    if (!m_fallback) {
        auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + u"/hovella-ring-XXXXXX.wav"_qs);
        const QByteArray ring = fallbackRing();
        // Flushed because the player opens the file by name. The file is kept only when written
        // whole; after a failure the path is empty and the next ring tries again.
        if (!file->open() || file->write(ring) != ring.size() || !file->flush()) {
            qCWarning(lcRingTone, "cannot write the fallback ring tone");
            return {};
        }
        m_fallback = std::move(file);
    }
    return m_fallback->fileName();
}

QByteArray RingTone::fallbackRing()
{
    constexpr int frames = kRate * kRingSeconds;
    constexpr quint32 dataBytes = frames * 2;
    QByteArray wav;
    wav.reserve(44 + int(dataBytes));
    wav.append("RIFF");
    // The size counts what follows this field: 2 s at 48000 frames of 2 bytes make 192000 data
    // bytes, so 192036 here and 192044 for the whole file.
    append<quint32>(wav, 36 + dataBytes);
    wav.append("WAVEfmt ");
    append<quint32>(wav, 16);
    append<quint16>(wav, 1); // PCM
    append<quint16>(wav, 1); // mono
    append<quint32>(wav, kRate);
    append<quint32>(wav, kRate * 2);
    append<quint16>(wav, 2);
    append<quint16>(wav, 16);
    wav.append("data");
    append<quint32>(wav, dataBytes);
    // The two tones at a modest level, faded in and out over 10 ms so the ring starts and ends without a click.
    constexpr double level = 0.12 * 32767;
    constexpr int fade = kRate / 100;
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        // The fade is 480 frames long: frame 0 gets 0, frame 240 gets 0.5, frame 480 gets 1, and
        // the last frame is 0 again. The two sines add up to at most 2, so a sample peaks below
        // 7865 and stays within 16 bits.
        const double envelope = std::min({1.0, double(i) / fade, double(frames - 1 - i) / fade});
        const double sample =
            level * envelope * (std::sin(2 * std::numbers::pi * 440 * t) + std::sin(2 * std::numbers::pi * 480 * t));
        append<qint16>(wav, static_cast<qint16>(std::lround(sample)));
    }
    return wav;
}

} // namespace hv

#include "moc_RingTone.cpp"
