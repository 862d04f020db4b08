#pragma once

#include <QObject>
#include <QString>
#include <QTemporaryFile>
#include <QTimer>

#include <chrono>
#include <memory>

namespace hv {

class EventSoundPlayer;

//! The ring tone the app plays itself where the notification server plays none: the desktop sound theme's
//! "phone-incoming-call", under the desktop's switch and volume for event sounds, again after each pause until
//! stopped. Where the theme has no such sound, the two tones of a phone's ring (440 and 480 Hz) for two seconds,
//! in the cadence of two seconds on and four off.
class RingTone : public QObject
{
    Q_OBJECT

public:
    //! The sound event it plays, and that its stream is marked as for the sound server's mixer and rules.
    static constexpr auto kEventId = "phone-incoming-call";
    //! The pause between two rings.
    static constexpr std::chrono::milliseconds kPause = std::chrono::seconds(4);

    //! Plays through `player`, or through a player of its own on the session bus when none is given.
    explicit RingTone(EventSoundPlayer *player = nullptr, QObject *parent = nullptr);
    ~RingTone() override;

    //! Starts ringing (nothing when already ringing); false when no sound could be played, or event sounds are
    //! off on this desktop.
    bool start();
    //! Stops and releases everything the tone held.
    void stop();
    bool isPlaying() const { return m_ringing; }

    //! The fallback tone: one ring as a WAV file's bytes.
    static QByteArray fallbackRing();

private:
    bool ringOnce();
    QString fallbackFile();

    EventSoundPlayer *m_player;
    std::unique_ptr<EventSoundPlayer> m_ownPlayer;
    std::unique_ptr<QTemporaryFile> m_fallback;
    bool m_ringing = false;
    quint32 m_play = 0; // the play under way, numbered so that a stopped one's end is told apart
    QTimer m_pause;
};

} // namespace hv
