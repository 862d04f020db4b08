/*
 * Turns a video frame into the picture an item draws: it selects the visible part, converts that
 * part from YUV to RGB on the CPU and cuts the corners. `shapedPicture` runs the steps in order,
 * since the part decides the image size, and the image's scale against its place in the item
 * decides the corner radius. An empty part or a null image passes through the later steps
 * unchanged. Apart from the constant conversion tables nothing is kept between calls; the only
 * thing carried from one frame to the next is the image the caller hands back for reuse.
 */
#include "Hovella/CallSurfaces/CallVideoPicture.h"

#include <QVideoFrameFormat>

#include <algorithm>
#include <cmath>
#include <utility>

namespace hv {

// Compares the two aspects and cuts only the side that has too much. A 1280x720 frame in a 300x300
// item has aspect 1.78 against 1, so it keeps all 720 rows and 720 columns starting at (1280 -
// 720) / 2 = 280.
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
    // The clamp keeps at least one column for a very narrow item and stops rounding from asking
    // for more columns than the frame has.
    const int columns = std::clamp(int(std::lround(double(frame.height()) * itemAspect)), 1, frame.width());
    return {(frame.width() - columns) / 2, 0, columns, frame.height()};
}

QRect shownSource(QSize frame, QSizeF item, const PictureShape &shape)
{
    if (!shape.whole || frame.isEmpty() || item.isEmpty()) {
        return croppedSource(frame, item);
    }
    return {QPoint(0, 0), frame};
}

// A 1920x1080 frame shown whole in a 400x300 item takes the smaller scale, 400 / 1920, and becomes
// 400x225; the 75 points left over put its top at 37.5, rounded to 38.
QRectF pictureRect(QSize frame, QSizeF item, const PictureShape &shape)
{
    if (frame.isEmpty() || item.isEmpty()) {
        return {};
    }
    if (!shape.whole) {
        return {QPointF(0, 0), item};
    }
    const double scale = std::min(item.width() / frame.width(), item.height() / frame.height());
    // At least one point each way, so a non-empty frame and item never give an empty rectangle and
    // `shapedPicture` can divide by its width.
    const double width = std::max(1.0, std::round(frame.width() * scale));
    const double height = std::max(1.0, std::round(frame.height() * scale));
    return {std::round((item.width() - width) / 2), std::round((item.height() - height) / 2), width, height};
}

double imageRadius(QRect part, QRectF rect, const PictureShape &shape)
{
    if (shape.cornerRadius <= 0 || part.isEmpty() || rect.isEmpty()) {
        return 0;
    }
    // No more than half the picture's shorter side, as a rounded rectangle's outline.
    const double points = std::min({shape.cornerRadius, rect.width() / 2, rect.height() / 2});
    // From points to image pixels: a part 1280 pixels wide drawn 320 points wide turns a 12-point
    // corner into 48 pixels.
    return points * part.width() / rect.width();
}

// Walks the square of the top left corner only and applies each result to the mirrored pixel of
// all four corners.
void roundCorners(QImage &image, double radius, double pixelsPerPoint)
{
    if (image.isNull() || radius <= 0) {
        return;
    }
    if (image.format() != QImage::Format_ARGB32_Premultiplied) {
        // RGB32's opaque pixels read the same as premultiplied ARGB: nothing is converted.
        if (image.format() != QImage::Format_RGB32 || !image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied)) {
            image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        }
    }
    // A floor for the divisor below, so a scale of zero gives a hard edge instead of a division by
    // zero.
    const double edge = std::max(pixelsPerPoint, 1e-3);
    const int span = std::min({int(std::ceil(radius)), image.width() / 2 + 1, image.height() / 2 + 1});
    const int right = image.width() - 1;
    const int bottom = image.height() - 1;
    for (int y = 0; y < span; ++y) {
        const double dy = radius - (y + 0.5);
        for (int x = 0; x < span; ++x) {
            const double dx = radius - (x + 0.5);
            // With a radius of at most half of each side this also stops the walk short of the
            // middle, so no pixel is reached from two corners and faded twice.
            if (dx <= 0 || dy <= 0) {
                continue; // outside the corner's square of curve
            }
            // The share of the pixel inside the outline, smoothed over one point of the item.
            const double coverage = std::clamp((radius - std::hypot(dx, dy)) / edge + 0.5, 0.0, 1.0);
            // With radius 10 and one pixel per point, pixel (0, 0) lies 13.4 from the curve's
            // centre and gets coverage 0, while pixel (2, 3) lies 9.92 from it and gets 0.58.
            if (coverage >= 1) {
                continue;
            }
            const uint keep = uint(std::lround(coverage * 256));
            // Scales two channels per multiplication: a channel times `keep` is at most 255 * 256,
            // which fits in 16 bits and cannot spill into its neighbour. Alpha is scaled with the
            // colours, as premultiplied pixels require.
            const auto scaled = [keep](QRgb pixel) {
                const uint rb = (((pixel & 0x00ff00ffu) * keep) >> 8) & 0x00ff00ffu;
                const uint ag = (((pixel >> 8) & 0x00ff00ffu) * keep) & 0xff00ff00u;
                return QRgb(rb | ag);
            };
            for (const auto &[px, py] : {std::pair{x, y}, {right - x, y}, {x, bottom - y}, {right - x, bottom - y}}) {
                if (px >= 0 && py >= 0 && px <= right && py <= bottom) {
                    auto *line = reinterpret_cast<QRgb *>(image.scanLine(py));
                    line[px] = scaled(line[px]);
                }
            }
        }
    }
}

FramePicture shapedPicture(const QVideoFrame &frame, QSizeF item, const PictureShape &shape, QImage reuse)
{
    FramePicture picture{frame, shownSource(frame.size(), item, shape), {}};
    if (picture.part.isEmpty()) {
        return picture;
    }
    picture.image = pictureOf(frame, picture.part, std::move(reuse));
    const QRectF rect = pictureRect(frame.size(), item, shape);
    picture.radius = imageRadius(picture.part, rect, shape);
    // The part is not empty here, so frame and item have sizes and `rect` has a width. The
    // quotient is the image pixels per point, 4 for 1280 pixels over 320 points.
    roundCorners(picture.image, picture.radius, picture.part.width() / rect.width());
    return picture;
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

//! Each sample's share of each channel in 1/256, looked up rather than multiplied, and the clamp to 0..255 of a
//! channel's sum, looked up by its whole part: the sums of 8-bit samples span -278..535.
struct Tables
{
    explicit constexpr Tables(const Coefficients &k)
    {
        for (int i = 0; i < 256; ++i) {
            // The 128 is half of 1/256 scale's unit and rounds the later shift; it sits in luma
            // alone so that each channel's sum gets it once. Sample 235 gives 298 * 219 + 128 =
            // 65390, which shifts down to 255.
            luma[i] = k.y * (i - 16) + 128;
            red[i] = k.vr * (i - 128);
            greenU[i] = -k.ug * (i - 128);
            greenV[i] = -k.vg * (i - 128);
            blue[i] = k.ub * (i - 128);
        }
        for (int i = 0; i < kClampSize; ++i) {
            const int value = i - kClampBelow;
            clamp[i] = uchar(value < 0 ? 0 : value > 255 ? 255 : value);
        }
    }
    // The clamp table takes whole parts from -320 to 575. `channel` does not check its index, so
    // larger coefficients may need a wider margin.
    static constexpr int kClampBelow = 320;
    static constexpr int kClampSize = kClampBelow + 256 + 320;
    int luma[256]{};
    int red[256]{};
    int greenU[256]{};
    int greenV[256]{};
    int blue[256]{};
    uchar clamp[kClampSize]{};

    // The shift rounds negative sums down: -1 becomes -1, reads entry 319 and gives 0.
    uint channel(int sum) const { return clamp[(sum >> 8) + kClampBelow]; }
};

constexpr Tables kBt601Tables(kBt601);
constexpr Tables kBt709Tables(kBt709);

} // namespace

void convertYuv420(const YuvPlanes &planes, QRect source, YuvMatrix matrix, QImage &out)
{
    const Tables &t = matrix == YuvMatrix::Bt709 ? kBt709Tables : kBt601Tables;
    struct Chroma
    {
        int red;
        int green;
        int blue;
    };
    const auto chroma = [&t](uchar u, uchar v) {
        return Chroma{t.red[v], t.greenU[u] + t.greenV[v], t.blue[u]};
    };
    const auto pixel = [&t](uchar y, const Chroma &c) {
        const int l = t.luma[y];
        return 0xff000000u | (t.channel(l + c.red) << 16) | (t.channel(l + c.green) << 8) | t.channel(l + c.blue);
    };
    for (int row = 0; row < source.height(); ++row) {
        const int y = source.y() + row;
        const uchar *luma = planes.y + qsizetype(y) * planes.yStride + source.x();
        // Two rows share a chroma row, so rows 6 and 7 both read chroma row 3.
        const uchar *u = planes.u + qsizetype(y / 2) * planes.uStride + source.x() / 2;
        const uchar *v = planes.v + qsizetype(y / 2) * planes.vStride + source.x() / 2;
        auto *to = reinterpret_cast<QRgb *>(out.scanLine(row));
        int left = source.width();
        // From x = 3 the chroma pointer starts at sample 1, which covers columns 2 and 3. Taking
        // column 3 alone moves it to sample 2, in step with the pairs from column 4 on.
        if (source.x() % 2 != 0) { // the first column is the second of its chroma sample's pair
            *to++ = pixel(*luma++, chroma(*u++, *v++));
            --left;
        }
        // Two columns share a chroma sample.
        for (; left >= 2; left -= 2) {
            const Chroma c = chroma(*u++, *v++);
            *to++ = pixel(*luma++, c);
            *to++ = pixel(*luma++, c);
        }
        if (left > 0) {
            *to = pixel(*luma, chroma(*u, *v));
        }
    }
}

QImage pictureOf(const QVideoFrame &frame, QRect source, QImage reuse)
{
    // `convertYuv420` does no bounds checks of its own, so a part reaching outside the frame is
    // turned away here, before any plane is read.
    if (frame.pixelFormat() != QVideoFrameFormat::Format_YUV420P || source.isEmpty()
        || !QRect(QPoint(0, 0), frame.size()).contains(source)) {
        return {};
    }
    QVideoFrame mapped = frame;
    if (!mapped.map(QVideoFrame::ReadOnly)) {
        return {};
    }
    // Written into only when nobody else holds it: a texture still reading it would otherwise have it copied.
    const bool reusable =
        reuse.size() == source.size() && reuse.isDetached()
        && (reuse.format() == QImage::Format_RGB32 || reuse.reinterpretAsFormat(QImage::Format_RGB32));
    // A reused image still holds its last picture, perhaps with transparent corners; the
    // conversion overwrites every pixel, alpha included.
    QImage out = reusable ? std::move(reuse) : QImage(source.size(), QImage::Format_RGB32);
    if (!out.isNull() && mapped.planeCount() == 3) {
        const YuvPlanes planes{mapped.bits(0),
                               mapped.bytesPerLine(0),
                               mapped.bits(1),
                               mapped.bytesPerLine(1),
                               mapped.bits(2),
                               mapped.bytesPerLine(2)};
        // The matrix follows the height of the whole frame, not of the part: a 400-line crop of a
        // 720-line frame still uses BT.709.
        convertYuv420(planes, source, frame.height() > 576 ? YuvMatrix::Bt709 : YuvMatrix::Bt601, out);
    } else {
        out = {};
    }
    // Reached on success and failure alike once the frame is mapped; the plane pointers must not
    // be used after it.
    mapped.unmap();
    return out;
}

} // namespace hv
