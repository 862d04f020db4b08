/*
 * Adapts the bearer video player to the viewer's player interface. Its state changes drive a
 * stopwatch, from which positionSeconds() gets the time played.
 */
#include "Features/ChatUI/BearerChatVideo.h"

#include <QVideoSink>

namespace hv::chatui {

BearerChatVideo::BearerChatVideo()
{
    QObject::connect(&m_player, &BearerVideoPlayer::stateChanged, &m_player, [this] {
        stateChanged();
    });
}

BearerChatVideo::~BearerChatVideo()
{
    m_player.stop();
}

void BearerChatVideo::play(const ChatVideoSource &source)
{
    // Cleared before the source changes, so that the old video's exit from Playing adds nothing to
    // the new count.
    m_playing.invalidate();
    m_playedBefore = 0;
    m_player.setSource(source.url, source.capability);
    m_player.play();
}

void BearerChatVideo::stop()
{
    m_player.stop();
}

void BearerChatVideo::setPaused(bool paused)
{
    if (paused) {
        m_player.pause();
    } else {
        m_player.play();
    }
}

ChatVideoPlaying::Status BearerChatVideo::status() const
{
    switch (m_player.state()) {
    case BearerVideoPlayer::State::Idle:
        return Status::NoItem;
    case BearerVideoPlayer::State::Loading:
        return Status::Loading;
    // Paused and ended videos count as ready; otherwise a long pause would use up the viewer's
    // limit of waits.
    case BearerVideoPlayer::State::Playing:
    case BearerVideoPlayer::State::Paused:
    case BearerVideoPlayer::State::Ended:
        return Status::Ready;
    case BearerVideoPlayer::State::Failed:
        return Status::Failed;
    }
    return Status::Loading;
}

std::optional<double> BearerChatVideo::positionSeconds() const
{
    // Finished stretches plus the running one: 2000 ms before a pause and 500 ms since give 2.5 s.
    const qint64 played = m_playedBefore + (m_playing.isValid() ? m_playing.elapsed() : 0);
    return double(played) / 1000.0;
}

void BearerChatVideo::setVideoSink(QObject *sink)
{
    m_player.setVideoSink(qobject_cast<QVideoSink *>(sink));
}

void BearerChatVideo::stateChanged()
{
    const bool playing = m_player.state() == BearerVideoPlayer::State::Playing;
    if (playing && !m_playing.isValid()) {
        m_playing.start();
    } else if (!playing && m_playing.isValid()) {
        // The stretch just ended is added before the timer is cleared, as elapsed() needs a valid
        // timer.
        m_playedBefore += m_playing.elapsed();
        m_playing.invalidate();
    }
}

} // namespace hv::chatui
