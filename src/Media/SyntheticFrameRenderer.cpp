/*
 * Draws one test frame from a label and a state record, keeping nothing between calls, so the same
 * input gives the same picture. The frame index drives both the clock in the text and the sliding
 * bar. Zoom scales the bar and the text, but not the background or the focus spot.
 */
#include "Media/SyntheticFrameRenderer.h"

#include <QFont>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>

namespace hv::SyntheticFrameRenderer {

using namespace Qt::StringLiterals;

QColor colorForLabel(const QString &label)
{
    std::uint64_t hash = 5381;
    for (const char byte : label.toUtf8()) {
        // The cast keeps bytes above 127 positive where char is signed, so a label gets the same
        // colour on every platform; overflow wraps harmlessly in unsigned arithmetic. For "A":
        // 5381 × 33 + 65 = 177638, and 177638 % 360 = 158, a green hue.
        hash = hash * 33 + static_cast<unsigned char>(byte);
    }
    const double hue = static_cast<double>(hash % 360) / 360.0; // an empty label: 5381 % 360 = 341
    const double s = 0.55;
    const double v = 0.45;
    // HSV to RGB by sixths of the colour circle. For hue 158°, h6 is 2.63, so case 2 applies:
    // green gets the full chroma, blue the partial x, and m lifts all three channels.
    const double chroma = s * v;
    const double h6 = hue * 6;
    const double x = chroma * (1 - std::abs(std::fmod(h6, 2.0) - 1));
    const double m = v - chroma;
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(std::floor(h6)) % 6) {
    case 0:
        r = chroma, g = x;
        break;
    case 1:
        r = x, g = chroma;
        break;
    case 2:
        g = chroma, b = x;
        break;
    case 3:
        g = x, b = chroma;
        break;
    case 4:
        r = x, b = chroma;
        break;
    default:
        r = chroma, b = x;
        break;
    }
    return QColor::fromRgbF(static_cast<float>(r + m), static_cast<float>(g + m), static_cast<float>(b + m));
}

QString textLine(const QString &label, const SyntheticFrameState &state)
{
    // At 30 frames per second index 1950 is 65 s and reads 01:05.00.
    const double seconds = static_cast<double>(state.index) / kFps;
    QString line =
        label + u"  "_s + QString::asprintf("%02d:%05.2f", static_cast<int>(seconds / 60.0), std::fmod(seconds, 60.0));
    if (state.position == CameraPosition::Back) {
        line += u"  REAR"_s;
    }
    if (state.zoom != 1.0) {
        line += QString::asprintf("  %.1fx", state.zoom);
    }
    return line;
}

double barX(const SyntheticFrameState &state)
{
    const double phase = static_cast<double>(state.index % kBarCycle) / kBarCycle;
    // The bar is 160 wide, so a span of 1120 keeps it inside the frame. A quarter into the cycle
    // it stands at 280 for the front and at 840 for the back, where it runs the other way.
    const double span = kWidth - 160;
    return state.position == CameraPosition::Front ? phase * span : (1 - phase) * span;
}

void draw(QImage &target, const QString &label, const QColor &color, bool plain, const SyntheticFrameState &state)
{
    QPainter painter(&target);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(0, 0, kWidth, kHeight), color);
    if (plain) {
        return;
    }
    // The picture is laid out with its origin at the bottom-left; Qt's is the top-left, so every y below is
    // 720 minus the bottom-left value (and minus the height, for rectangles).
    painter.save();
    if (state.zoom != 1.0) {
        // Scales about the centre of the frame: at zoom 2, x = 640 stays put and x = 960 moves to
        // 1280.
        painter.translate(kWidth / 2.0, kHeight / 2.0);
        painter.scale(state.zoom, state.zoom);
        painter.translate(-kWidth / 2.0, -kHeight / 2.0);
    }
    // 720 - 600 - 80 = 40, so the unzoomed bar covers y from 40 to 120, above the text's baseline
    // at 200.
    painter.fillRect(QRectF(barX(state), kHeight - 600 - 80, 160, 80), QColor::fromRgbF(1, 1, 1, 0.9f));
    QFont font(u"DejaVu Sans Mono"_s);
    font.setBold(true);
    font.setPixelSize(64); // pixels, so the picture does not depend on the screen's DPI
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QPointF(48, kHeight - 520), textLine(label, state)); // baseline origin
    painter.restore();

    if (state.pulsePoint) {
        // The point is a fraction of the frame, so (0.5, 0.5) becomes (640, 360). It is drawn
        // after restore(), so zoom neither moves nor enlarges the spot.
        const QPointF centre(state.pulsePoint->x() * kWidth, state.pulsePoint->y() * kHeight);
        QRadialGradient gradient(centre, 190);
        gradient.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.5f));
        gradient.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(centre, 190, 190); // nothing beyond the outer circle
    }
}

} // namespace hv::SyntheticFrameRenderer
