/*
 * Works out and paints a countdown ring and a confetti burst. Free functions hold the arithmetic
 * and keep no state of a running timer or burst; the two items store what they are given and paint
 * from it. In the ring, a new time or total passes through `updateFace`, which signals text and
 * urgency, and `updateArc`, which decides on a repaint. Neither item has a timer, so movement
 * comes from outside setting `secondsLeft` or `elapsed`.
 */
#include "Features/Sketch/SketchEffects.h"

#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace hv::sketch {

// With 9.2 of 60 seconds left the share is about 0.153, the text "10" and urgent is true. Rounding
// up keeps "0" for the very end and makes "10" and urgency arrive together. A total of 0 gives an
// empty ring instead of a division by zero.
TimerFace timerFace(double secondsLeft, double total)
{
    const double left = std::max(0.0, secondsLeft);
    TimerFace face;
    face.fraction = total > 0 ? std::clamp(left / total, 0.0, 1.0) : 0.0;
    face.text = QString::number(static_cast<qint64>(std::ceil(left)));
    face.urgent = left <= 10;
    return face;
}

const std::array<ConfettiPiece, kConfettiPieces> &confettiPieces()
{
    static const std::array<ConfettiPiece, kConfettiPieces> pieces = [] {
        std::array<ConfettiPiece, kConfettiPieces> made{};
        auto *random = QRandomGenerator::global();
        auto between = [random](double low, double high) {
            return low + random->generateDouble() * (high - low);
        };
        for (std::size_t i = 0; i < made.size(); ++i) {
            // 42 pieces over 6 indices give each colour 7 pieces. Angles from −π to 0 point
            // upwards because y grows downwards.
            made[i] = {between(-std::numbers::pi, 0), between(0.5, 1.4), static_cast<int>(i % 6), between(5, 9)};
        }
        return made;
    }();
    return pieces;
}

// On a 200 × 400 view at t = 1, a piece with speed 1 and angle −π/2 has flown 140 up and fallen
// 320 from y = 220, so it is at (100, 400) with opacity 0.2. Opacity is full until 0.2 s and
// reaches 0 at 1.2 s.
std::optional<ConfettiPlacement> confettiPlacement(const ConfettiPiece &piece, double t, double width, double height)
{
    if (t < 0 || t >= kConfettiSeconds) {
        return std::nullopt;
    }
    const double reach = std::min(width, height);
    const double distance = t * reach * piece.speed * 0.7;
    const double x = 0.5 * width + std::cos(piece.angle) * distance;
    const double y = 320 * t * t + 0.55 * height + std::sin(piece.angle) * distance;
    if (y >= height + 20) {
        return std::nullopt;
    }
    return ConfettiPlacement{x, y, 6 * t * piece.speed, std::clamp(1.2 - t, 0.0, 1.0)};
}

} // namespace hv::sketch

namespace hv {

SketchTimerRing::SketchTimerRing(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void SketchTimerRing::setSecondsLeft(double seconds)
{
    if (seconds != m_secondsLeft) {
        m_secondsLeft = seconds;
        Q_EMIT secondsLeftChanged();
        updateFace();
        updateArc();
    }
}

void SketchTimerRing::setTotal(double total)
{
    if (total != m_total) {
        m_total = total;
        Q_EMIT totalChanged();
        updateFace();
        updateArc();
    }
}

double SketchTimerRing::arcSteps() const
{
    // One step a pixel of the ring's length: a finer change of the arc would not show.
    const double side = std::max(0.0, std::min(width(), height()) - 4);
    // A 44 × 44 item has a circle 40 wide and so 126 steps. The minimum of 1 keeps `updateArc`
    // from dividing by zero on an item without size.
    return std::max(1.0, std::round(side * std::numbers::pi));
}

void SketchTimerRing::updateArc()
{
    const auto face = sketch::timerFace(m_secondsLeft, m_total);
    const double steps = arcSteps();
    // Rounds to whole steps but keeps at least one while time is left: 0.153 of 126 steps becomes
    // 19/126. Equal step counts give the same double, so the exact comparison below works.
    const double arc = face.fraction > 0 ? std::max(1.0, std::round(face.fraction * steps)) / steps : 0.0;
    // The ticks come ten times a second; the window redraws only when the ring would look different.
    if (arc != m_drawnArc || face.urgent != m_drawnUrgent) {
        m_drawnArc = arc;
        m_drawnUrgent = face.urgent;
        update();
    }
}

void SketchTimerRing::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // A new size changes the number of steps, so the rounded arc must be worked out again.
    updateArc();
}

void SketchTimerRing::setAccent(QColor colour)
{
    if (colour != m_accent) {
        m_accent = colour;
        // Repaints directly, because `updateArc` compares the arc and the urgency but not the
        // colours.
        update();
        Q_EMIT coloursChanged();
    }
}

void SketchTimerRing::setCoral(QColor colour)
{
    if (colour != m_coral) {
        m_coral = colour;
        update();
        Q_EMIT coloursChanged();
    }
}

void SketchTimerRing::updateFace()
{
    const auto face = sketch::timerFace(m_secondsLeft, m_total);
    if (face.text != m_text || face.urgent != m_urgent) {
        m_text = face.text;
        m_urgent = face.urgent;
        Q_EMIT faceChanged();
    }
}

void SketchTimerRing::paint(QPainter *painter)
{
    const double side = std::min(width(), height()) - 4;
    const QRectF circle((width() - side) / 2, (height() - side) / 2, side, side);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.15f), 3.5, Qt::SolidLine, Qt::FlatCap));
    painter->drawEllipse(circle);
    // Paints the values `updateArc` stored, not fresh ones, so the picture matches its last
    // decision. The seconds are not painted here; they are offered as `text`.
    if (m_drawnArc > 0) {
        // Qt counts angles anticlockwise from 3 o'clock in 1/16 degrees: start at 12 and run clockwise.
        painter->setPen(QPen(m_drawnUrgent ? m_coral : m_accent, 3.5, Qt::SolidLine, Qt::RoundCap));
        // A quarter left gives −1440, which is 90 degrees clockwise from the top.
        painter->drawArc(circle, 90 * 16, -static_cast<int>(std::lround(m_drawnArc * 360 * 16)));
    }
}

SketchConfettiBurst::SketchConfettiBurst(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void SketchConfettiBurst::setElapsed(double elapsed)
{
    if (elapsed != m_elapsed) {
        m_elapsed = elapsed;
        update();
        Q_EMIT elapsedChanged();
    }
}

void SketchConfettiBurst::setColours(const QList<QColor> &colours)
{
    if (colours != m_colours) {
        m_colours = colours;
        update();
        Q_EMIT coloursChanged();
    }
}

void SketchConfettiBurst::paint(QPainter *painter)
{
    // An empty list would make the remainder below divide by zero.
    if (m_colours.isEmpty()) {
        return;
    }
    for (const auto &piece : sketch::confettiPieces()) {
        const auto at = sketch::confettiPlacement(piece, m_elapsed, width(), height());
        if (!at) {
            continue;
        }
        painter->save();
        // Moves the origin to the centre of the piece, which is `size` wide and 0.6 of that high,
        // so that it spins about itself. Save and restore keep the shift, turn and opacity from
        // reaching the next piece.
        painter->translate(at->x + piece.size / 2, at->y + piece.size * 0.3);
        painter->rotate(at->rotation * 180 / std::numbers::pi);
        painter->setOpacity(at->opacity);
        // The remainder fits any palette length: with 4 colours, index 5 takes colour 1.
        painter->fillRect(QRectF(-piece.size / 2, -piece.size * 0.3, piece.size, piece.size * 0.6),
                          m_colours[piece.colourIndex % m_colours.size()]);
        painter->restore();
    }
}

} // namespace hv

#include "moc_SketchEffects.cpp"
