#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "Features/Chat/ChatStore.h"
#include "Features/ChatUI/ChatVideoPlaying.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <qqmlintegration.h>

#include <memory>

namespace hv::chatui {

//! One attachment at full size: a photo the store rendered, or a video streamed with the attachment's bearer
//! capability. The viewer gives a video 60 polls of 250 ms to become ready; a player that fails or never gets
//! there shows "Couldn't load video", which the store keeps for the message until a retry fetches a fresh link.
//! Made by the chat panel each time it opens the viewer, with a new player; gone when the viewer closes.
class AttachmentViewerModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the chat panel")
    Q_PROPERTY(bool isVideo READ isVideo CONSTANT)
    Q_PROPERTY(Content content READ content NOTIFY contentChanged)
    Q_PROPERTY(QImage image READ image NOTIFY contentChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY contentChanged)
    Q_PROPERTY(int playbackMilliseconds READ playbackMilliseconds NOTIFY playbackMillisecondsChanged)
    Q_PROPERTY(bool paused READ paused NOTIFY pausedChanged)

public:
    static constexpr Clock::Duration kPollInterval = std::chrono::milliseconds(250);
    static constexpr int kMaximumWaits = 60;

    //! What the viewer shows.
    enum class Content { Loading, Photo, Player, Error };
    Q_ENUM(Content)

    using PlayerFactory = std::function<std::unique_ptr<ChatVideoPlaying>()>;

    //! `player` may be null when this build has no way to stream videos: a video then shows its error.
    AttachmentViewerModel(ChatStore *store,
                          ChatMessageDTO message,
                          std::unique_ptr<ChatVideoPlaying> player,
                          Clock &clock,
                          QObject *parent = nullptr);
    ~AttachmentViewerModel() override;

    const ChatMessageDTO &message() const { return m_message; }
    bool isVideo() const;
    Content content() const { return m_content; }
    QImage image() const;
    QString errorText() const;
    int playbackMilliseconds() const { return m_playbackMilliseconds; }
    bool videoFailed() const { return m_videoFailed; }
    bool paused() const { return m_paused; }

    //! The error block's Retry.
    Q_INVOKABLE void retry();
    //! Pauses a playing video, or plays on.
    Q_INVOKABLE void togglePaused();
    //! Hands the view's video sink to the player.
    Q_INVOKABLE void setVideoSink(QObject *sink);

Q_SIGNALS:
    void contentChanged();
    void playbackMillisecondsChanged();
    void pausedChanged();

private:
    void refresh();
    void prepare(const ChatVideoSource &source);
    void setPlaybackMilliseconds(int milliseconds);
    QCoro::Task<void> watchPlayback(ChatVideoSource source, std::stop_token token);
    QCoro::Task<void> refreshSource(bool afterFailure, std::stop_token token);

    QPointer<ChatStore> m_store;
    ChatMessageDTO m_message;
    std::unique_ptr<ChatVideoPlaying> m_player;
    Clock &m_clock;
    Content m_content = Content::Loading;
    bool m_videoFailed = false;
    bool m_sourceMissing = false;
    bool m_paused = false;
    int m_playbackMilliseconds = 0;
    std::optional<ChatVideoSource> m_watchedSource;
    TaskHandle m_photoLoad;
    TaskHandle m_playback;
    TaskHandle m_retry;
};

} // namespace hv::chatui
