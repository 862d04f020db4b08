#pragma once

#include "Features/ChatUI/ChatVideoPlaying.h"
#include "Media/BearerVideoPlayer.h"

#include <QElapsedTimer>

namespace hv::chatui {

//! The attachment viewer's player on this desktop: GStreamer with the bearer header on every request. The player
//! reports no position, so the seconds played are counted while it plays (the viewer offers no seeking).
class BearerChatVideo final : public ChatVideoPlaying
{
public:
    BearerChatVideo();
    ~BearerChatVideo() override;

    void play(const ChatVideoSource &source) override;
    void stop() override;
    void setPaused(bool paused) override;
    Status status() const override;
    std::optional<double> positionSeconds() const override;
    void setVideoSink(QObject *sink) override;

private:
    void stateChanged();

    BearerVideoPlayer m_player;
    QElapsedTimer m_playing;
    qint64 m_playedBefore = 0;
};

} // namespace hv::chatui
