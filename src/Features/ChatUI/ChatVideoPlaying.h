#pragma once

#include "Features/Chat/ChatStore.h"

#include <QObject>

#include <optional>

namespace hv::chatui {

//! The player the attachment viewer streams a video through: every request it makes for the source's address
//! carries "Authorization: Bearer <capability>". Main thread only.
class ChatVideoPlaying
{
public:
    enum class Status { NoItem, Loading, Ready, Failed };

    virtual ~ChatVideoPlaying() = default;

    //! Replaces the current item with the source and starts playing it from the start.
    virtual void play(const ChatVideoSource &source) = 0;
    //! Pauses and drops the current item, which stops its download.
    virtual void stop() = 0;
    //! Holds the current frame, or plays on from it.
    virtual void setPaused(bool paused) = 0;
    virtual Status status() const = 0;
    //! Seconds played; none while unknown.
    virtual std::optional<double> positionSeconds() const = 0;
    //! Where the frames go: the video sink of the view's VideoOutput (a QVideoSink), or null.
    virtual void setVideoSink(QObject *sink) = 0;
};

} // namespace hv::chatui
