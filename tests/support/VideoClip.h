#pragma once

#include <QByteArray>

namespace hv::test {

//! A one-second MP4 of 160 × 120 pictures (MPEG-4 video, no sound), its index first so that it plays while it
//! streams; made with gst-launch-1.0 and the libav encoder. Empty when they are missing.
QByteArray mp4Clip();

//! `clip` grown to `size` bytes by a trailing "free" box, which players skip: a large video that is quick to make.
QByteArray paddedMp4(const QByteArray &clip, qint64 size);

} // namespace hv::test
