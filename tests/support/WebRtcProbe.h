#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>
#include <functional>
#include <memory>

typedef struct _GstElement GstElement;

namespace hv::test {

//! A stand-alone GStreamer webrtcbin peer that joins a party on the devserver and publishes what
//! the app's call transport publishes: Opus audio and a VP8 camera in three simulcast layers
//! (rids q, h, f), with track ids "a-"/"v-" + the member's id and the member's id as stream id.
//! It offers without candidates (the forwarding unit's answer carries them), keeps ICE on
//! 127.0.0.1 with UPnP off, reports media connected once ICE connects, and answers the unit's own
//! offers. A test tool, written apart from the app's transport so that the two can disagree.
class WebRtcProbe : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QUrl baseUrl; //!< the devserver, e.g. http://127.0.0.1:41234
        QByteArray token; //!< bearer token of the member
        QString userId; //!< lower-case UUID text of the member
        QString partyId; //!< lower-case UUID text of a party whose live session the probe joins
        QString pulseSource; //!< a PulseAudio source for the microphone; empty: a generated tone
        int width = 640; //!< camera size; each layer's is this divided by its divisor (below)
        int height = 360;
        int framerate = 15; //!< camera frames per second
        //! The camera's size is divided by these for the q, h and f layers (never below one pixel). The unit
        //! forwards h: with a divisor of 1 there a receiver gets frames of exactly `width` × `height` (sizes a
        //! receiver must cope with, one pixel row high or beyond any screen).
        std::array<int, 3> layerDivisors = {4, 2, 1};
        //! When set, the camera: an element the probe adds to its pipeline in place of its test pattern (e.g. an
        //! appsrc fed with a capture source's frames), scaled and converted to the full layer's I420 once, before
        //! it splits into the preview and the layers.
        std::function<GstElement *()> camera = {};
        //! The microphone goes through noise suppression and, with a `speaker`, echo cancellation whose echo probe
        //! listens to what the speaker plays.
        bool voiceProcessing = false;
        //! When set (e.g. "pulsesink"), a sink description for the speaker: received voices are decoded and mixed
        //! into it, live from the start. Otherwise received voices are only counted.
        QString speaker = {};
        //! When set, the probe decodes video as a receiving client does and hands it, as I420 raw video, to the
        //! elements this makes: one for its own camera's preview (`local` true) and one per forwarded camera. The
        //! probe adds each to its pipeline. Otherwise forwarded media is only counted.
        std::function<GstElement *(bool local)> videoSink = {};
    };

    enum class Stage { Idle, Joining, Offering, Connecting, Connected, Failed };
    Q_ENUM(Stage)

    explicit WebRtcProbe(QObject *parent = nullptr);
    ~WebRtcProbe() override;

    //! Whether webrtcbin and the elements the probe needs are installed.
    static bool available(QString *missing = nullptr);

    //! Connects the socket, joins the party and negotiates; watch stage().
    void start(const Options &options);
    void stop();

    Stage stage() const;
    QString error() const;
    quint64 transportGeneration() const;
    //! Connection addresses of every candidate the probe's ICE agent gathered.
    QStringList localCandidateAddresses() const;
    //! Server offers answered so far.
    int answeredOffers() const;
    //! RTP packets received of a member's forwarded track ("camera", "screen" or "audio"), bound by
    //! the mid the unit named for it in its last offer.
    qint64 receivedBuffers(const QString &member, const QString &kind) const;

Q_SIGNALS:
    void stageChanged();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace hv::test
