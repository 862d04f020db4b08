/*
 * Paints the dial from its input properties and turns pointer positions into values. The setters
 * share one signal, inputsChanged, which the constructor ties to update(), so a new input needs
 * only that signal to be repainted. paint(), captionPoint() and choose() each build a geometry
 * from the current size(), which keeps drawing, captions and chosen values in step after a resize.
 * A chosen value is only emitted: the viewer's needle moves once localValue is set from outside.
 */
#include "Features/Arcade/WavelengthDialItem.h"

#include "CoreModels/Notifying.h"
#include "DesignSystem/Theme.h"
#include "Features/Arcade/WavelengthDialGeometry.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantMap>

#include <algorithm>
#include <numbers>

using namespace Qt::StringLiterals;

namespace hv {

namespace {

QColor withOpacity(QColor colour, double opacity)
{
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

//! The upper half circle from value `from` to value `to`, as a painter path of radius `radius`.
QPainterPath dialArc(const WavelengthDialGeometry &geometry, double from, double to)
{
    const QPointF c = geometry.centre();
    const double r = geometry.radius();
    const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
    // Qt's arc angles run counter-clockwise in degrees with y up, which is the scale's own angle.
    const double start = WavelengthDialGeometry::angle(from) * 180 / std::numbers::pi;
    // The whole scale runs from 180 to 0 degrees, a sweep of -180, which goes clockwise over the
    // top.
    const double end = WavelengthDialGeometry::angle(to) * 180 / std::numbers::pi;
    QPainterPath path;
    // Without this move, arcTo would first draw a line from the path's current position to the
    // start of the arc.
    path.arcMoveTo(box, start);
    path.arcTo(box, start, end - start);
    return path;
}

// `length` is measured from the dial's centre, not from the needle's inner end. A value off the
// scale is drawn at the nearest end, because point() limits it.
void drawDialNeedle(QPainter &painter,
                    const WavelengthDialGeometry &geometry,
                    double value,
                    double length,
                    double width,
                    const QColor &line,
                    const QColor &dot)
{
    const QPointF inner = geometry.point(value, WavelengthDialGeometry::kNeedleStart);
    const QPointF outer = geometry.point(value, length);
    painter.setPen(QPen(line, width, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(inner, outer);
    // The line's pen would otherwise outline the dot and make it larger than its radius of 5.
    painter.setPen(Qt::NoPen);
    painter.setBrush(dot);
    painter.drawEllipse(outer, 5, 5);
    painter.setBrush(Qt::NoBrush);
}

} // namespace

WavelengthDialItem::WavelengthDialItem(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    // A QQuickItem accepts no mouse buttons by default, so the handlers below would not be called
    // without this.
    setAcceptedMouseButtons(Qt::LeftButton);
    connect(this, &WavelengthDialItem::inputsChanged, this, [this] {
        update();
    });
}

void WavelengthDialItem::setHasTarget(bool has)
{
    hv::setNotifying(m_hasTarget, has, this, &WavelengthDialItem::inputsChanged);
}

void WavelengthDialItem::setTarget(int target)
{
    hv::setNotifying(m_target, target, this, &WavelengthDialItem::inputsChanged);
}

void WavelengthDialItem::setHasLocalValue(bool has)
{
    hv::setNotifying(m_hasLocalValue, has, this, &WavelengthDialItem::inputsChanged);
}

void WavelengthDialItem::setLocalValue(double value)
{
    hv::setNotifying(m_localValue, value, this, &WavelengthDialItem::inputsChanged);
}

void WavelengthDialItem::setNeedles(const QVariantList &needles)
{
    hv::setNotifying(m_needles, needles, this, &WavelengthDialItem::inputsChanged);
}

void WavelengthDialItem::setInteractive(bool interactive)
{
    hv::setNotifying(m_interactive, interactive, this, &WavelengthDialItem::inputsChanged);
}

// This is a plain call with no change signal of its own, so the caller has to ask again when the
// size or the needles change.
QPointF WavelengthDialItem::captionPoint(int index) const
{
    // A caption is one bold letter of 10 points on a dot of 2 points' margin; its box keeps a little room around it.
    constexpr QSizeF kCaptionBox(16, 19);
    // The whole list is laid out on each call, because a caption's place depends on the needles
    // before it.
    QList<double> values;
    for (const QVariant &needle : m_needles) {
        values.append(needle.toMap().value(QStringLiteral("value")).toDouble());
    }
    const QList<QPointF> points = WavelengthDialGeometry(size()).captionPoints(values, kCaptionBox);
    // An index outside the list gives (0, 0).
    return index >= 0 && index < points.size() ? points[index] : QPointF();
}

void WavelengthDialItem::paint(QPainter *painter)
{
    const WavelengthDialGeometry geometry(size());
    if (geometry.radius() <= 0) {
        return;
    }
    painter->setRenderHint(QPainter::Antialiasing);
    const QPointF c = geometry.centre();
    const double r = geometry.radius();

    QLinearGradient gradient(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
    gradient.setColorAt(0, withOpacity(design::Theme::s_purple, 0.55));
    gradient.setColorAt(1, withOpacity(design::Theme::s_blue, 0.55));
    painter->strokePath(dialArc(geometry, 0, 100),
                        QPen(QBrush(gradient), WavelengthDialGeometry::kTrackWidth, Qt::SolidLine, Qt::RoundCap));

    if (m_hasTarget) {
        // The arcs overlap and are translucent, so their strokes add up towards the target. Flat
        // caps end each arc at its value; round ones would reach 11 points further, half the
        // track's width.
        for (const auto &arc : WavelengthDialGeometry::band(m_target)) {
            painter->strokePath(dialArc(geometry, arc.from, arc.to),
                                QPen(withOpacity(design::Theme::s_accent, arc.opacity),
                                     WavelengthDialGeometry::kTrackWidth,
                                     Qt::SolidLine,
                                     Qt::FlatCap));
        }
    }

    // The track covers R − 11 to R + 11, so ticks ending at R − 16 leave a gap of 5 points inside
    // it.
    painter->setPen(QPen(withOpacity(Qt::white, 0.25), 1.5, Qt::SolidLine, Qt::FlatCap));
    for (double value : WavelengthDialGeometry::kTickValues) {
        painter->drawLine(geometry.point(value, r - WavelengthDialGeometry::kTickInner),
                          geometry.point(value, r - WavelengthDialGeometry::kTickOuter));
    }

    for (const QVariant &entry : m_needles) {
        const QVariantMap needle = entry.toMap();
        const QColor colour = needle.value(u"color"_s).value<QColor>();
        drawDialNeedle(*painter,
                       geometry,
                       needle.value(u"value"_s).toDouble(),
                       r + WavelengthDialGeometry::kNeedleOvershoot,
                       2.5,
                       withOpacity(colour, 0.85),
                       colour);
    }

    // Drawn after the players' needles so that it lies on top where they meet.
    if (m_hasLocalValue) {
        drawDialNeedle(*painter,
                       geometry,
                       m_localValue,
                       r + WavelengthDialGeometry::kOwnNeedleOvershoot,
                       4,
                       Qt::white,
                       Qt::white);
    }

    // The hub comes last: its radius of 10 covers the inner ends of the needles, which start 6
    // points from the centre.
    painter->setPen(Qt::NoPen);
    painter->setBrush(withOpacity(Qt::white, 0.9));
    painter->drawEllipse(c, 10, 10);
}

void WavelengthDialItem::choose(QPointF position)
{
    if (m_interactive) {
        Q_EMIT valueChosen(WavelengthDialGeometry(size()).value(position));
    }
}

void WavelengthDialItem::mousePressEvent(QMouseEvent *event)
{
    if (!m_interactive) {
        // An ignored press goes on to the items below, and this item then gets no moves or release
        // for it.
        event->ignore();
        return;
    }
    choose(event->position());
}

void WavelengthDialItem::mouseMoveEvent(QMouseEvent *event)
{
    // Moves arrive only while the button is held, as hover is not enabled. choose() tests
    // m_interactive itself, so a drag stops reporting if the dial is switched off midway.
    choose(event->position());
}

void WavelengthDialItem::mouseReleaseEvent(QMouseEvent *event)
{
    // No value is sent here, as the last press or move has already reported one.
    event->accept();
}

} // namespace hv

#include "moc_WavelengthDialItem.cpp"
