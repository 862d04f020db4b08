/*
 * Ties a stream's identity to its track and watches the frames that arrive on it. The constructor
 * registers a receipt as one of the track's renderers; from then on valid frames pass through
 * renderFrame(), which updates the count and the camera-off flag under the lock that the getters
 * also take. Copies of a handle point at one Shared, whose destructor takes the receipt off the
 * track. On a null handle the accessors answer with defaults.
 */
#include "Transport/VideoStreamHandle.h"

#include <cstdlib>

namespace hv {

VideoFrameReceipt::VideoFrameReceipt(std::function<void()> onFirstFrame)
    : m_onFirstFrame(std::move(onFirstFrame))
{ }

void VideoFrameReceipt::renderFrame(const QVideoFrame &frame)
{
    if (!frame.isValid()) {
        return;
    }
    const bool cameraOff = isCameraOffPicture(frame);
    std::function<void()> action;
    {
        std::lock_guard lock(m_lock);
        ++m_frameCount;
        m_cameraOff = cameraOff;
        // Taking the action out under the lock leaves null behind, so two threads delivering at
        // once cannot both run it.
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

bool VideoFrameReceipt::showsCameraOff() const
{
    std::lock_guard lock(m_lock);
    return m_cameraOff;
}

bool VideoFrameReceipt::isCameraOffPicture(const QVideoFrame &frame)
{
    if (frame.pixelFormat() != kCallVideoPixelFormat || frame.width() < 2 || frame.height() < 2) {
        return false;
    }
    QVideoFrame mapped(frame);
    if (!mapped.map(QVideoFrame::ReadOnly) || mapped.planeCount() != 3) {
        return false;
    }
    // A decoded black lands within a step or two of the exact values.
    constexpr int kLumaBlack = 16;
    constexpr int kChromaMiddle = 128;
    constexpr int kSlack = 3;
    constexpr int kGrid = 6;
    bool black = true;
    for (int plane = 0; black && plane < 3; ++plane) {
        const int width = plane == 0 ? frame.width() : frame.width() / 2;
        const int height = plane == 0 ? frame.height() : frame.height() / 2;
        const int expected = plane == 0 ? kLumaBlack : kChromaMiddle;
        const uchar *bits = mapped.bits(plane);
        const int stride = mapped.bytesPerLine(plane);
        // The last row counts only its width, since it need not be padded to the stride. A plane
        // too short for that is judged not black instead of being read past its end.
        if (!bits || width < 1 || height < 1 || qsizetype(stride) * (height - 1) + width > mapped.mappedBytes(plane)) {
            black = false;
            break;
        }
        for (int y = 0; black && y < kGrid; ++y) {
            // Samples the middle of six equal bands: a height of 480 gives rows 39, 119, 199, 279,
            // 359 and 439.
            const int row = (height - 1) * (2 * y + 1) / (2 * kGrid);
            for (int x = 0; black && x < kGrid; ++x) {
                const int column = (width - 1) * (2 * x + 1) / (2 * kGrid);
                black = std::abs(int(bits[qsizetype(row) * stride + column]) - expected) <= kSlack;
            }
        }
    }
    mapped.unmap();
    return black;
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
        // The track holds its own shared pointer to the receipt, so without this removal it would
        // go on feeding it after the last handle is gone.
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
        // A track that already has a frame renders it inside this call, so onFirstFrame can run
        // before the constructor returns.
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
    // Gives null handles something to return a reference to; it also makes two null handles
    // compare equal.
    static const std::shared_ptr<VideoTrack> none;
    return d ? d->track : none;
}

std::uint64_t VideoStreamHandle::frameCount() const
{
    return d ? d->receipt->frameCount() : 0;
}

bool VideoStreamHandle::showsCameraOff() const
{
    return d && d->receipt->showsCameraOff();
}

} // namespace hv

#include "moc_VideoStreamHandle.cpp"
