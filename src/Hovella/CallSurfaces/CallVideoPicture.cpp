#include "Hovella/CallSurfaces/CallVideoPicture.h"

#include <QVideoFrameFormat>

#include <algorithm>
#include <cmath>
#include <utility>

namespace hv {

QRect croppedSource(QSize frame, QSizeF item)
{
    if (frame.isEmpty() || item.isEmpty()) {
        return {};
    }
    const double frameAspect = double(frame.width()) / double(frame.height());
    const double itemAspect = item.width() / item.height();
    if (itemAspect > frameAspect) {
        // A wider item: every column, the middle rows.
        const int rows = std::clamp(int(std::lround(double(frame.width()) / itemAspect)), 1, frame.height());
        return {0, (frame.height() - rows) / 2, frame.width(), rows};
    }
    const int columns = std::clamp(int(std::lround(double(frame.height()) * itemAspect)), 1, frame.width());
    return {(frame.width() - columns) / 2, 0, columns, frame.height()};
}

namespace {

//! Limited-range coefficients in 1/256: luma, V to red, U and V to green, U to blue.
struct Coefficients
{
    int y;
    int vr;
    int ug;
    int vg;
    int ub;
};

constexpr Coefficients kBt601{298, 409, 100, 208, 516};
constexpr Coefficients kBt709{298, 459, 55, 136, 541};

inline uint clamped(int value)
{
    return uint(std::clamp(value >> 8, 0, 255));
}

} // namespace

void convertYuv420(const YuvPlanes &planes, QRect source, YuvMatrix matrix, QImage &out)
{
    const Coefficients k = matrix == YuvMatrix::Bt709 ? kBt709 : kBt601;
    for (int row = 0; row < source.height(); ++row) {
        const int y = source.y() + row;
        const uchar *luma = planes.y + qsizetype(y) * planes.yStride;
        const uchar *u = planes.u + qsizetype(y / 2) * planes.uStride;
        const uchar *v = planes.v + qsizetype(y / 2) * planes.vStride;
        auto *to = reinterpret_cast<QRgb *>(out.scanLine(row));
        for (int column = 0; column < source.width(); ++column) {
            const int x = source.x() + column;
            const int c = k.y * (int(luma[x]) - 16) + 128;
            const int d = int(u[x / 2]) - 128;
            const int e = int(v[x / 2]) - 128;
            to[column] = 0xff000000u | (clamped(c + k.vr * e) << 16) | (clamped(c - k.ug * d - k.vg * e) << 8)
                         | clamped(c + k.ub * d);
        }
    }
}

QImage pictureOf(const QVideoFrame &frame, QRect source, QImage reuse)
{
    if (frame.pixelFormat() != QVideoFrameFormat::Format_YUV420P || source.isEmpty()
        || !QRect(QPoint(0, 0), frame.size()).contains(source)) {
        return {};
    }
    QVideoFrame mapped = frame;
    if (!mapped.map(QVideoFrame::ReadOnly)) {
        return {};
    }
    // Written into only when nobody else holds it: a texture still reading it would otherwise have it copied.
    const bool reusable = reuse.size() == source.size() && reuse.format() == QImage::Format_RGB32 && reuse.isDetached();
    QImage out = reusable ? std::move(reuse) : QImage(source.size(), QImage::Format_RGB32);
    if (!out.isNull() && mapped.planeCount() == 3) {
        const YuvPlanes planes{mapped.bits(0),
                               mapped.bytesPerLine(0),
                               mapped.bits(1),
                               mapped.bytesPerLine(1),
                               mapped.bits(2),
                               mapped.bytesPerLine(2)};
        convertYuv420(planes, source, frame.height() > 576 ? YuvMatrix::Bt709 : YuvMatrix::Bt601, out);
    } else {
        out = {};
    }
    mapped.unmap();
    return out;
}

bool FrameMailbox::put(const QVideoFrame &frame)
{
    std::lock_guard lock(m_mutex);
    const bool wasEmpty = !m_frame.has_value();
    m_frame = frame;
    return wasEmpty;
}

std::optional<QVideoFrame> FrameMailbox::take()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_frame, std::nullopt);
}

} // namespace hv
