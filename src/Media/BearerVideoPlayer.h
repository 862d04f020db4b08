#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVideoSink>

#include <memory>

typedef struct _GstElement GstElement;

namespace hv {

//! Picks the backend of Qt's video sinks before anything makes one, unless the environment already names one
//! (QT_MEDIA_BACKEND). Only a chat video's `VideoOutput` makes a sink, the first time one is opened, and every frame
//! it shows is one the player hands it, so the backend only holds the sink: the GStreamer backend's sink makes a GL
//! context of its own for each output, which blocks the main thread for a fifth of a second to a second; the FFmpeg
//! backend's makes nothing. Setting the variable loads nothing. Call it first in main, before any thread reads the
//! environment.
void chooseVideoSinkBackend();

//! Plays a video streamed over HTTP(S) that its server hands out only against a capability token: every request
//! of the player carries "Authorization: Bearer <capability>". Frames go to a Qt video sink, so a QML
//! `VideoOutput { id: out }` shows them when the player's `videoSink` is `out.videoSink`;
//! sound goes to the default output.
//!
//! `setSource`, then `play`: the state is `Loading` until the first frame is on the sink, then `Playing`; `Ended`
//! at the end of the stream (the last frame stays on the sink); `Failed`, with `errorMessage`, when the source
//! cannot be fetched or decoded (a refused or expired token included). A player that ended or failed, and `stop`,
//! release the whole pipeline; `play` after that starts from the beginning. Main thread only.
class BearerVideoPlayer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUrl source READ source NOTIFY sourceChanged)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    Q_PROPERTY(QVideoSink *videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged)

public:
    enum class State { Idle, Loading, Playing, Paused, Ended, Failed };
    Q_ENUM(State)

    explicit BearerVideoPlayer(QObject *parent = nullptr);
    //! Stops and releases the pipeline.
    ~BearerVideoPlayer() override;

    QUrl source() const { return m_source; }
    State state() const { return m_state; }
    //! The sentence to show while `Failed`; empty otherwise.
    QString errorMessage() const;
    QVideoSink *videoSink() const { return m_sink; }
    void setVideoSink(QVideoSink *sink);

    //! Stops whatever plays and takes a new source: an http or https address and the token sent with it. Starts
    //! nothing; the state becomes `Idle`.
    Q_INVOKABLE void setSource(const QUrl &url, const QString &capability);
    //! Starts or resumes playback. Without a usable source the player fails at once.
    Q_INVOKABLE void play();
    //! Holds the current frame; `play` resumes.
    Q_INVOKABLE void pause();
    //! Releases the pipeline and clears the picture; the source stays for a later `play`.
    Q_INVOKABLE void stop();

Q_SIGNALS:
    void sourceChanged();
    void stateChanged();
    void videoSinkChanged();

public:
    //! What the pipeline's threads share with the player (public only for the pipeline's callbacks).
    struct Stream;

private:
    bool start();
    void teardown();
    void setState(State state);
    void fail(const char *reason);
    void onFrame(quint64 generation);
    void onEndOfStream(quint64 generation);
    void onError(quint64 generation, const QString &reason);

    QUrl m_source;
    QString m_capability;
    State m_state = State::Idle;
    QPointer<QVideoSink> m_sink;
    GstElement *m_pipeline = nullptr;
    //! What the pipeline's threads share with the player; generation `m_generation`.
    std::shared_ptr<Stream> m_stream;
    quint64 m_generation = 0;
    bool m_hasFrame = false; // of the current pipeline
};

} // namespace hv
