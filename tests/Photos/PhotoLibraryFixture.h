#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

namespace hv::test {

//! A JPEG of `stored` whose EXIF data says to show it turned by `orientation` (1 to 8) and that it was taken at
//! `taken`.
QByteArray jpegWithExif(const QImage &stored, int orientation, const QDateTime &taken);
//! Writes `bytes` to `path` and sets its modification time (as `touch -d` does).
void writeFile(const QString &path, const QByteArray &bytes, const QDateTime &modified);
//! Sets a file's modification time.
void touch(const QString &path, const QDateTime &modified);
//! A one-second 320 × 240 QuickTime movie made with gst-launch-1.0; false when GStreamer's tools are missing.
bool makeQuickTimeMovie(const QString &path);
//! A 12-byte ISO media header with the major brand `brand` (4 characters), and nothing else.
QByteArray isoMediaHeader(const char *brand);
//! Writes a HEIC photo of `image` to `path`; false when libheif or its encoder is missing.
bool writeHeic(const QImage &image, const QString &path);
//! Every "hovella-media-*" file in the temporary folder.
QStringList temporaryMediaFiles();

} // namespace hv::test
