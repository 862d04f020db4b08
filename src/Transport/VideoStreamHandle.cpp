#include "Transport/VideoStreamHandle.h"

namespace hv {

VideoFrameReceipt::VideoFrameReceipt(std::function<void()> onFirstFrame)
    : m_onFirstFrame(std::move(onFirstFrame))
{ }

void VideoFrameReceipt::renderFrame(const QVideoFrame &frame)
{
    if (!frame.isValid()) {
        return;
    }
    std::function<void()> action;
    {
        std::lock_guard lock(m_lock);
        ++m_frameCount;
        action = std::exchange(m_onFirstFrame, nullptr);
    }
    if (action) {
        action();
    }
}

std::uint64_t VideoFrameReceipt::frameCount() const
{
    std::lock_guard lock(m_lock);
    return m_frameCount;
}

struct VideoStreamHandle::Shared
{
    QUuid member;
    bool isLocal = false;
    VideoTrackKind kind = VideoTrackKind::Camera;
    std::shared_ptr<VideoTrack> track;
    std::shared_ptr<VideoFrameReceipt> receipt;

    ~Shared()
    {
        if (track) {
            track->removeRenderer(receipt.get());
        }
    }
};

VideoStreamHandle::VideoStreamHandle(QUuid member,
                                     bool isLocal,
                                     VideoTrackKind kind,
                                     std::shared_ptr<VideoTrack> track,
                                     std::function<void()> onFirstFrame)
{
    auto shared = std::make_shared<Shared>();
    shared->member = member;
    shared->isLocal = isLocal;
    shared->kind = kind;
    shared->track = std::move(track);
    shared->receipt = std::make_shared<VideoFrameReceipt>(std::move(onFirstFrame));
    if (shared->track) {
        shared->track->addRenderer(shared->receipt);
    }
    d = std::move(shared);
}

QString VideoStreamHandle::id() const
{
    return d && d->track ? d->track->trackId() : QString();
}

QUuid VideoStreamHandle::member() const
{
    return d ? d->member : QUuid();
}

bool VideoStreamHandle::isLocal() const
{
    return d && d->isLocal;
}

VideoTrackKind VideoStreamHandle::kind() const
{
    return d ? d->kind : VideoTrackKind::Camera;
}

const std::shared_ptr<VideoTrack> &VideoStreamHandle::track() const
{
    static const std::shared_ptr<VideoTrack> none;
    return d ? d->track : none;
}

std::uint64_t VideoStreamHandle::frameCount() const
{
    return d ? d->receipt->frameCount() : 0;
}

} // namespace hv

#include "moc_VideoStreamHandle.cpp"
