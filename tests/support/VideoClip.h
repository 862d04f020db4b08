#pragma once

#include <QByteArray>

namespace hv::test {

//! A one-second MP4 of 160 × 120 pictures (MPEG-4 video, no sound), made with gst-launch-1.0 and the libav
//! encoder; empty when they are missing. With its index first it plays while it streams; with the index last, as
//! cameras write it, a player has to fetch the end first (a range request).
QByteArray mp4Clip(bool indexFirst = true);

//! `clip` grown to `size` bytes that players skip: a large video that is quick to make. When the index comes last,
//! the media data grows, so that a player must skip it all to reach the index; else a "free" box is appended.
QByteArray paddedMp4(const QByteArray &clip, qint64 size);

} // namespace hv::test
