#include "Hovella/CallSurfaces/WarmUpItems.h"

#include "Transport/VideoTrack.h"

#include <QQuickWindow>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <cstring>

namespace hv {

namespace {

//! Black in limited-range 4:2:0. Neither side is a power of two, as no camera's is: drivers compile textures of
//! such sizes apart.
QVideoFrame blackFrame()
{
    const QSize size(48, 36);
    QVideoFrame frame(QVideoFrameFormat(size, kCallVideoPixelFormat));
    if (!frame.map(QVideoFrame::WriteOnly)) {
        return {};
    }
    for (int plane = 0; plane < frame.planeCount(); ++plane) {
        const int rows = plane == 0 ? size.height() : (size.height() + 1) / 2;
        std::memset(frame.bits(plane), plane == 0 ? 16 : 128, size_t(frame.bytesPerLine(plane)) * size_t(rows));
    }
    frame.unmap();
    return frame;
}

} // namespace

WarmUpVideoFrame::WarmUpVideoFrame(QObject *parent)
    : QObject(parent)
{ }

void WarmUpVideoFrame::setVideo(CallVideoItem *video)
{
    if (video == m_video) {
        return;
    }
    m_video = video;
    if (m_video) {
        m_video->present(blackFrame());
    }
    Q_EMIT videoChanged();
}

WarmUpStepWatch::WarmUpStepWatch(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

void WarmUpStepWatch::setStep(int step)
{
    if (step == m_step) {
        return;
    }
    m_step = step;
    update();
    Q_EMIT stepChanged();
}

QSGNode *WarmUpStepWatch::updatePaintNode(QSGNode *node, UpdatePaintNodeData *)
{
    m_frames->synced = m_step;
    return node;
}

void WarmUpStepWatch::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange) {
        watch(value.window);
    }
    QQuickItem::itemChange(change, value);
}

void WarmUpStepWatch::watch(QQuickWindow *window)
{
    disconnect(m_swaps);
    disconnect(m_news);
    if (!window) {
        return;
    }
    // First on the thread that swaps, which only notes the frame's step; then on this item's thread, told after.
    m_swaps = connect(
        window,
        &QQuickWindow::frameSwapped,
        window,
        [frames = m_frames] {
            frames->swapped = frames->synced.load();
        },
        Qt::DirectConnection);
    m_news = connect(
        window,
        &QQuickWindow::frameSwapped,
        this,
        [this] {
            const int step = m_frames->swapped;
            if (step >= 0 && step != m_told) {
                m_told = step;
                Q_EMIT swapped(step);
            }
        },
        Qt::QueuedConnection);
}

FrameSwapWatch::FrameSwapWatch(QQuickItem *parent)
    : QQuickItem(parent)
{ }

void FrameSwapWatch::setActive(bool active)
{
    if (active == m_active) {
        return;
    }
    m_active = active;
    watch();
    Q_EMIT activeChanged();
}

void FrameSwapWatch::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange) {
        watch();
    }
}

void FrameSwapWatch::watch()
{
    disconnect(m_swaps);
    m_swaps = {};
    if (!m_active || !window()) {
        return;
    }
    // Queued to this item: a swap told after the item has gone is dropped with it, one told after it stopped
    // watching is dropped here.
    m_swaps = connect(
        window(),
        &QQuickWindow::frameSwapped,
        this,
        [this] {
            if (m_active) {
                Q_EMIT swapped();
            }
        },
        Qt::QueuedConnection);
}

} // namespace hv
