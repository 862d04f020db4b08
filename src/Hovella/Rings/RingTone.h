#pragma once

#include <QObject>
#include <QTimer>

typedef struct _GstElement GstElement;

namespace hv {

//! The ring tone the app plays itself where the notification server plays none: the two tones of a phone's ring
//! (440 and 480 Hz) in its cadence, two seconds on and four off, on the desktop's sound server, until stopped.
class RingTone : public QObject
{
    Q_OBJECT

public:
    //! The sound event the stream is marked as, for the sound server's mixer and its rules.
    static constexpr auto kEventId = "phone-incoming-call";

    explicit RingTone(QObject *parent = nullptr);
    ~RingTone() override;

    //! Starts ringing (nothing when already ringing); false when no sound could be played.
    bool start();
    //! Stops and releases everything the tone held.
    void stop();
    bool isPlaying() const { return m_pipeline != nullptr; }

private:
    void setAudible(bool audible);

    GstElement *m_pipeline = nullptr;
    GstElement *m_gate = nullptr;
    bool m_audible = false;
    QTimer m_cadence;
};

} // namespace hv
