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

//! How an item shows its stream's pictures: filling the item (cropped, as a camera is) or whole inside it
//! (letterboxed, as a shared screen is), with its corners rounded by `cornerRadius` points.
struct PictureShape
{
    bool whole = false;
    double cornerRadius = 0;

    bool operator==(const PictureShape &) const = default;
};

//! The part of the frame an item of `item` size shows: all of it when `shape` is whole, else `croppedSource`.
//! Empty when either size is.
QRect shownSource(QSize frame, QSizeF item, const PictureShape &shape);
//! Where in an item of `item` size the picture lies: the whole item, or for a whole picture the largest rectangle
//! of the frame's aspect, centred, on whole points so that its edges fall on pixels. Empty when either size is.
QRectF pictureRect(QSize frame, QSizeF item, const PictureShape &shape);
//! Makes the corners of `image` transparent outside a rounded outline of `radius` image pixels, with an edge
//! smoothed over `pixelsPerPoint` pixels (one point of the item that draws it); the image becomes premultiplied
//! ARGB with the same pixels inside the outline.
void roundCorners(QImage &image, double radius, double pixelsPerPoint);

//! One picture of a call's video converted to RGB for the scene graph: the `source` part of a planar 4:2:0
//! frame in limited range, with the colour matrix Qt's own video output assumed for frames that do not say theirs
//! (BT.709 above 576 lines, BT.601 otherwise). Written into `reuse` (moved in) when it is of that size and shared
//! with nobody (a picture whose corners were rounded is written over as well), as a picture the scene graph has
//! uploaded and let go of is, so that a stream of frames does not allocate an image each. A frame of another format, or
//! one that cannot be mapped, gives a null image.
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
//! `pictureOf` gives it, its corners rounded by `radius` image pixels. `part` is empty when no picture was made
//! (the item's size was not known), and `image` null with a `part` when the frame could not be read.
struct FramePicture
{
    QVideoFrame frame;
    QRect part;
    QImage image;
    double radius = 0;
};

//! The picture an item of `item` size draws of `frame` in `shape`: the part it shows converted (into `reuse` when
//! it can be), with its corners rounded. `part` is empty when nothing would be drawn.
FramePicture shapedPicture(const QVideoFrame &frame, QSizeF item, const PictureShape &shape, QImage reuse = {});
//! The radius in image pixels that a picture of `part` drawn at `rect` (points) rounds its corners by.
double imageRadius(QRect part, QRectF rect, const PictureShape &shape);

//! The newest frame of a track between the thread that delivers frames and the one that draws them.
using FrameMailbox = NewestValue<FramePicture>;

} // namespace hv
