#pragma once

#include "Async/NewestValue.h"

#include <QImage>
#include <QRect>
#include <QSizeF>
#include <QVideoFrame>

#include <optional>

namespace hv {

//! The part of a frame of `frame` pixels that fills an item of `item` size with the frame's aspect kept: the
//! whole of the shorter side, the longer one cropped evenly on both ends. Empty when either size is.
QRect croppedSource(QSize frame, QSizeF item);

//! One picture of a call's video converted to RGB for the scene graph: the `source` part of a planar 4:2:0
//! frame in limited range, with the colour matrix Qt's own video output assumed for frames that do not say theirs
//! (BT.709 above 576 lines, BT.601 otherwise). Written into `reuse` (moved in) when it is of that size and shared
//! with nobody, as a picture the scene graph has uploaded and let go of is, so that a stream of frames does not
//! allocate an image each. A frame of another format, or one that cannot be mapped, gives a null image.
QImage pictureOf(const QVideoFrame &frame, QRect source, QImage reuse = {});

//! The planes of a 4:2:0 frame, as `pictureOf` reads them.
struct YuvPlanes
{
    const uchar *y = nullptr;
    int yStride = 0;
    const uchar *u = nullptr;
    int uStride = 0;
    const uchar *v = nullptr;
    int vStride = 0;
};

enum class YuvMatrix { Bt601, Bt709 };

//! Converts the `source` part of the planes (in luma pixels, inside the frame) into `out`, which is `source`'s
//! size in `QImage::Format_RGB32`.
void convertYuv420(const YuvPlanes &planes, QRect source, YuvMatrix matrix, QImage &out);

//! A frame of a track with the picture the delivering thread made of it: `image` is `part` of the frame, as
//! `pictureOf` gives it. `part` is empty when no picture was made (the item's size was not known), and `image` null
//! with a `part` when the frame could not be read.
struct FramePicture
{
    QVideoFrame frame;
    QRect part;
    QImage image;
};

//! The newest frame of a track between the thread that delivers frames and the one that draws them.
using FrameMailbox = NewestValue<FramePicture>;

} // namespace hv
