/*
 * Encodes an image as quantised cosine coefficients and paints a blurred image back from them.
 * encode shrinks the picture, turns its bytes into linear light, projects them onto the cosine
 * basis and writes the coefficients; decode checks the text, restores the coefficients and sums
 * the same cosines for each pixel. Both rely on one layout: a size flag character, a character for
 * the AC maximum, four for the average colour (DC), then two for each further (AC) component. A
 * change to the rounding, order or scaling on one side must be matched on the other.
 */
#include "Photos/Blurhash.h"

#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace hv::Blurhash {

namespace {

// A character's position is its digit value, from '0' for 0 to '~' for 82, so reordering the text
// would change the meaning of existing hashes.
constexpr std::string_view kAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz#$%*+,-.:;=?@[]^_{|}~";
static_assert(kAlphabet.size() == 83);
constexpr int kMaxWorkingSide = 64;
// Decoding allocates width × height × 4 bytes; past this a caller is asking for something no placeholder needs.
constexpr qint64 kMaxDecodedPixels = qint64(1) << 26;

struct Rgb
{
    double r = 0;
    double g = 0;
    double b = 0;
};

// The position of each character in the alphabet, or -1; built once (C++ static initialisation is thread-safe).
const std::array<int, 128> &alphabetIndex()
{
    static const std::array<int, 128> table = [] {
        std::array<int, 128> positions;
        positions.fill(-1);
        for (size_t i = 0; i < kAlphabet.size(); ++i) {
            positions[size_t(kAlphabet[i])] = int(i);
        }
        return positions;
    }();
    return table;
}

// Undoes the sRGB curve, giving 0 to 1. The cosine sums are averages of light, which would come
// out wrong on the gamma-coded bytes.
double srgbToLinear(int byte)
{
    const double v = byte / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Clamps first, because a sum of cosines can leave the range 0 to 1. Adding 0.5 before the cut
// rounds to the nearest byte.
int linearToSrgb(double value)
{
    const double v = std::clamp(value, 0.0, 1.0);
    const double s = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 0.4166666666666667) - 0.055;
    return int(s * 255.0 + 0.5);
}

// Raises the magnitude and puts the sign back, since AC values may be negative and std::pow gives
// NaN for a negative base with a fractional exponent. Encoding uses exponent 0.5 and decoding 2.0,
// which undo each other.
double signedPow(double value, double exponent)
{
    if (exponent == 2.0) {
        return std::copysign(value * value, value);
    }
    return std::copysign(std::pow(std::abs(value), exponent), value);
}

// Writes the most significant digit first, padded to `digits` characters: 100 in two digits is 1
// and 17, "1H". `value` must be non-negative and below 83 to the power of `digits`; higher digits
// would be lost.
void appendBase83(QString &out, qint64 value, int digits)
{
    for (int k = 1; k <= digits; ++k) {
        const auto power = qint64(std::pow(83.0, double(digits - k)));
        out.append(QLatin1Char(kAlphabet[size_t((value / power) % 83)]));
    }
}

std::optional<qint64> readBase83(QStringView text)
{
    qint64 value = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // The range test comes first because the table has only 128 entries.
        const int position = u < 128 ? alphabetIndex()[u] : -1;
        if (position < 0) {
            return std::nullopt;
        }
        value = value * 83 + position;
    }
    return value;
}

} // namespace

std::optional<QString> encode(const QImage &image, int componentsX, int componentsY)
{
    if (componentsX < 1 || componentsX > 9 || componentsY < 1 || componentsY > 9 || image.isNull()) {
        return std::nullopt;
    }
    const int sourceW = image.width();
    const int sourceH = image.height();
    // The cap at 1.0 keeps small images at their own size. A 1024 by 4 image has scale 0.0625,
    // giving 64 by 0.25; the lower bound below turns that height into 1 instead of 0.
    const double scale = std::min(double(kMaxWorkingSide) / double(std::max(sourceW, sourceH)), 1.0);
    const int w = std::max(int(sourceW * scale), 1);
    const int h = std::max(int(sourceH * scale), 1);

    // The working bitmap: premultiplied RGBA bytes in memory order, first row at the top.
    QImage bitmap(w, h, QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull()) {
        return std::nullopt;
    }
    if (w == sourceW && h == sourceH) {
        bitmap = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    } else {
        // A new QImage holds uninitialised memory, and drawImage blends onto what is there, so the
        // bitmap has to be cleared first.
        bitmap.fill(Qt::transparent);
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, w, h), image);
    }

    std::vector<double> linear(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y) {
        const uchar *row = bitmap.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            double *out = &linear[(size_t(y) * size_t(w) + size_t(x)) * 3];
            out[0] = srgbToLinear(row[x * 4]);
            out[1] = srgbToLinear(row[x * 4 + 1]);
            out[2] = srgbToLinear(row[x * 4 + 2]);
        }
    }

    // Filled row by row, so component (i, j) sits at i + j * componentsX and the first entry is
    // the average colour. decode indexes its colours the same way.
    std::vector<Rgb> factors;
    factors.reserve(size_t(componentsX) * size_t(componentsY));
    std::vector<double> columnCos(static_cast<size_t>(w));
    for (int j = 0; j < componentsY; ++j) {
        for (int i = 0; i < componentsX; ++i) {
            // The constant component is a plain mean; the others are doubled here so that decode
            // can add them up without a factor.
            const double normalisation = (i == 0 && j == 0) ? 1.0 : 2.0;
            for (int x = 0; x < w; ++x) {
                columnCos[size_t(x)] = std::cos(std::numbers::pi * i * x / w);
            }
            Rgb sum;
            for (int y = 0; y < h; ++y) {
                const double rowCos = std::cos(std::numbers::pi * j * y / h);
                for (int x = 0; x < w; ++x) {
                    const double basis = rowCos * normalisation * columnCos[size_t(x)];
                    const double *pixel = &linear[(size_t(y) * size_t(w) + size_t(x)) * 3];
                    sum.r += basis * pixel[0];
                    sum.g += basis * pixel[1];
                    sum.b += basis * pixel[2];
                }
            }
            const double area = 1.0 / (double(w) * double(h));
            factors.push_back({sum.r * area, sum.g * area, sum.b * area});
        }
    }

    QString hash;
    hash.reserve(4 + 2 * componentsX * componentsY);
    // For 4 by 3 components this is 3 + 2 * 9 = 21, written as "L". The largest value, 80, still
    // fits one digit.
    appendBase83(hash, (componentsX - 1) + (componentsY - 1) * 9, 1);

    double maximumValue = 1.0;
    if (factors.size() > 1) {
        double largest = 0;
        for (size_t k = 1; k < factors.size(); ++k) {
            largest = std::max({largest, std::abs(factors[k].r), std::abs(factors[k].g), std::abs(factors[k].b)});
        }
        // With a largest coefficient of 0.25, 0.25 * 166 - 0.5 gives 41, and the maximum becomes
        // 42 / 166. The coefficients are scaled by this rounded value because it is the one decode
        // can restore.
        const int quantised = std::clamp(int(largest * 166 - 0.5), 0, 82);
        maximumValue = double(quantised + 1) / 166;
        appendBase83(hash, quantised, 1);
    } else {
        // Without AC components the maximum means nothing, but its character keeps the DC digits
        // at their fixed place.
        hash.append(QLatin1Char(kAlphabet[0]));
    }

    const Rgb &dc = factors.front();
    // Three bytes packed into 24 bits stay below 83^4 = 47458321, so four digits are enough.
    appendBase83(hash, qint64(linearToSrgb(dc.r)) * 65536 + linearToSrgb(dc.g) * 256 + linearToSrgb(dc.b), 4);

    const auto quantiseAC = [maximumValue](double value) {
        // The square root gives small coefficients finer steps. Zero maps to 9, and a ratio of
        // 0.25 to floor(0.5 * 9 + 9.5) = 14.
        return std::clamp(int(std::floor(signedPow(value / maximumValue, 0.5) * 9 + 9.5)), 0, 18);
    };
    for (size_t k = 1; k < factors.size(); ++k) {
        const Rgb &ac = factors[k];
        // Three values of 0 to 18 form a base-19 number of at most 6858, just under 83^2 = 6889.
        appendBase83(hash, quantiseAC(ac.r) * 361 + quantiseAC(ac.g) * 19 + quantiseAC(ac.b), 2);
    }
    return hash;
}

std::optional<QImage> decode(const QString &hash, int width, int height, double punch)
{
    // Six characters are the shortest hash, a single component. Widening to 64 bits before
    // multiplying keeps the size test from overflowing.
    if (hash.size() < 6 || width < 1 || height < 1 || qint64(width) * height > kMaxDecodedPixels) {
        return std::nullopt;
    }
    const auto sizeFlag = readBase83(QStringView(hash).first(1));
    if (!sizeFlag) {
        return std::nullopt;
    }
    const int componentsY = int(*sizeFlag / 9 + 1);
    const int componentsX = int(*sizeFlag % 9 + 1);
    // Once the length matches the flag, the slices taken below all lie inside the text.
    if (hash.size() != 4 + 2 * componentsX * componentsY) {
        return std::nullopt;
    }
    const auto quantisedMaximum = readBase83(QStringView(hash).sliced(1, 1));
    const auto dcValue = readBase83(QStringView(hash).sliced(2, 4));
    if (!quantisedMaximum || !dcValue) {
        return std::nullopt;
    }
    const double acScale = punch * double(*quantisedMaximum + 1) / 166;

    std::vector<Rgb> colours;
    colours.reserve(size_t(componentsX) * size_t(componentsY));
    // Four digits can hold more than 24 bits, so the remainder keeps red within a byte too.
    colours.push_back({srgbToLinear(int((*dcValue / 65536) % 256)),
                       srgbToLinear(int((*dcValue / 256) % 256)),
                       srgbToLinear(int(*dcValue % 256))});
    const auto unquantise = [acScale](qint64 q) {
        return signedPow((double(q) - 9) / 9, 2.0) * acScale;
    };
    for (int k = 1; k < componentsX * componentsY; ++k) {
        const auto value = readBase83(QStringView(hash).sliced(4 + 2 * k, 2));
        if (!value) {
            return std::nullopt;
        }
        colours.push_back({unquantise(*value / 361), unquantise((*value / 19) % 19), unquantise(*value % 19)});
    }

    QImage image(width, height, QImage::Format_RGBA8888);
    if (image.isNull()) {
        return std::nullopt;
    }
    // The pixel loop writes only red, green and blue; the opaque alpha comes from this fill.
    image.fill(QColor(255, 255, 255, 255));
    // The horizontal cosines are the same for every row, so they are worked out once for each x
    // and i.
    std::vector<double> columnCos(size_t(width) * size_t(componentsX));
    for (int x = 0; x < width; ++x) {
        for (int i = 0; i < componentsX; ++i) {
            columnCos[size_t(x) * size_t(componentsX) + size_t(i)] = std::cos(std::numbers::pi * x * i / width);
        }
    }
    for (int y = 0; y < height; ++y) {
        uchar *row = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            Rgb sum;
            for (int j = 0; j < componentsY; ++j) {
                const double rowCos = std::cos(std::numbers::pi * y * j / height);
                for (int i = 0; i < componentsX; ++i) {
                    const double basis = rowCos * columnCos[size_t(x) * size_t(componentsX) + size_t(i)];
                    const Rgb &c = colours[size_t(i + j * componentsX)];
                    sum.r += c.r * basis;
                    sum.g += c.g * basis;
                    sum.b += c.b * basis;
                }
            }
            row[x * 4] = uchar(linearToSrgb(sum.r));
            row[x * 4 + 1] = uchar(linearToSrgb(sum.g));
            row[x * 4 + 2] = uchar(linearToSrgb(sum.b));
        }
    }
    return image;
}

} // namespace hv::Blurhash
