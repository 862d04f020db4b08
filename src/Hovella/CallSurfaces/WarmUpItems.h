#pragma once

#include "Hovella/CallSurfaces/CallVideoItem.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>

#include <atomic>
#include <memory>

namespace hv {

//! Gives a call's video item one black frame in the format a call's tracks deliver, so that drawing it uses the
//! same materials and texture formats as a tile showing a call's picture.
class WarmUpVideoFrame : public QObject
{
    Q_OBJECT
    Q_PROPERTY(hv::CallVideoItem *video READ video WRITE setVideo NOTIFY videoChanged)

public:
    explicit WarmUpVideoFrame(QObject *parent = nullptr);

    CallVideoItem *video() const { return m_video; }
    void setVideo(CallVideoItem *video);

Q_SIGNALS:
    void videoChanged();

private:
    QPointer<CallVideoItem> m_video;
};

//! Says which step of a warm-up the window has swapped a frame of: the step is read as the scene is synchronised
//! (the main thread waits meanwhile), and told once the frame drawn from it is swapped, never for a frame drawn
//! before the step was set.
class WarmUpStepWatch : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(int step READ step WRITE setStep NOTIFY stepChanged)

public:
    explicit WarmUpStepWatch(QQuickItem *parent = nullptr);

    int step() const { return m_step; }
    void setStep(int step);

Q_SIGNALS:
    void stepChanged();
    //! A frame holding `step` is on screen.
    void swapped(int step);

protected:
    QSGNode *updatePaintNode(QSGNode *node, UpdatePaintNodeData *) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void watch(QQuickWindow *window);

    //! Shared with the thread that swaps, which may still be telling of a swap as the item goes.
    struct Frames
    {
        std::atomic<int> synced{-1}; // the step the scene last took, written while synchronising
        std::atomic<int> swapped{-1}; // the step of the frame swapped last
    };

    int m_step = -1;
    int m_told = -1;
    std::shared_ptr<Frames> m_frames = std::make_shared<Frames>();
    QMetaObject::Connection m_swaps;
    QMetaObject::Connection m_news;
};

//! Tells, on this item's thread, that its window has swapped a frame, while `active` holds. A QML handler on the
//! window's own signal would hear it from the render thread, through an object the QML engine makes for each frame
//! and posts across; the one still on its way when the window goes is never freed.
class FrameSwapWatch : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)

public:
    explicit FrameSwapWatch(QQuickItem *parent = nullptr);

    bool isActive() const { return m_active; }
    void setActive(bool active);

Q_SIGNALS:
    void activeChanged();
    //! The window has swapped a frame.
    void swapped();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void watch();

    bool m_active = true;
    QMetaObject::Connection m_swaps;
};

} // namespace hv
