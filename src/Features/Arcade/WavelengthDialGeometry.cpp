/*
 * Converts between values on the dial's scale and points in a rectangle, and finds places for
 * captions. Everything hangs on the centre and radius, which are set once in the constructor;
 * point() goes from value to position through angle(), and value() goes back.
 */
#include "Features/Arcade/WavelengthDialGeometry.h"

#include <QRectF>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace hv {

// A size of 300 by 200 gives the centre (150, 174) and the radius min(136, 152) = 136. A small
// size can give a radius of zero or less, so a caller that draws has to check it.
WavelengthDialGeometry::WavelengthDialGeometry(QSizeF size)
    : m_centre(size.width() / 2, size.height() - kBottomInset)
    , m_radius(std::min(size.width() / 2 - 14, size.height() - 48))
{ }

double WavelengthDialGeometry::clampValue(double value)
{
    // std::clamp would pass NaN through, as every comparison with it is false.
    if (std::isnan(value)) {
        return 0;
    }
    return std::clamp(value, 0.0, 100.0);
}

double WavelengthDialGeometry::angle(double value)
{
    return (1 - value / 100) * std::numbers::pi;
}

QPointF WavelengthDialGeometry::point(double value, double distance) const
{
    const double theta = angle(clampValue(value));
    // The sine is subtracted because y grows downwards.
    return {m_centre.x() + distance * std::cos(theta), m_centre.y() - distance * std::sin(theta)};
}

double WavelengthDialGeometry::value(QPointF position) const
{
    const double dx = position.x() - m_centre.x();
    // With dy at least 0 the angle stays within 0 to π, so a pointer below and to the left gives 0
    // and one below and to the right gives 100. A pointer exactly on the centre gives angle 0 and
    // thus 100.
    const double dy = std::max(0.0, m_centre.y() - position.y());
    const double a = std::atan2(dy, dx);
    return (1 - std::min(a, std::numbers::pi) / std::numbers::pi) * 100;
}

std::array<WavelengthDialGeometry::BandArc, 4> WavelengthDialGeometry::band(double target)
{
    // A target of 95 makes the widest arc run from 73 to 100, its upper end cut from 117.
    static constexpr std::array<std::pair<double, double>, 4> kSteps{{{22, 0.2}, {15, 0.35}, {8, 0.55}, {3, 0.95}}};
    std::array<BandArc, 4> arcs;
    for (std::size_t i = 0; i < kSteps.size(); ++i) {
        const auto [halfWidth, opacity] = kSteps[i];
        arcs[i] = {clampValue(target - halfWidth), clampValue(target + halfWidth), opacity};
    }
    return arcs;
}

QList<QPointF> WavelengthDialGeometry::captionPoints(const QList<double> &values, QSizeF caption) const
{
    const double step = std::max(12.0, caption.height());
    const double outside = m_radius + kCaptionDistance;
    const double inside = m_radius - kTrackWidth - step;
    // With radius 136 and captions 19 high, the distances tried are 148, 95, 167, 76, 57 and 38.
    const std::array<double, 6> rings{outside,
                                      inside,
                                      outside + step,
                                      inside - step,
                                      inside - 2 * step,
                                      inside - 3 * step};
    const auto box = [caption](QPointF centre) {
        return QRectF(centre - QPointF(caption.width() / 2, caption.height() / 2), caption);
    };
    QList<QPointF> points;
    QList<QRectF> taken;
    for (const double value : values) {
        QPointF chosen = point(value, outside);
        for (const double distance : rings) {
            // A negative distance would put the caption on the opposite side of the centre.
            const QPointF candidate = point(value, std::max(distance, 0.0));
            const QRectF area = box(candidate);
            if (std::none_of(taken.cbegin(), taken.cend(), [&area](const QRectF &other) {
                    return other.intersects(area);
                })) {
                chosen = candidate;
                break;
            }
        }
        points.append(chosen);
        taken.append(box(chosen));
    }
    return points;
}

QString WavelengthDialGeometry::needleKey(double value, const QString &label)
{
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, written.ptr - buffer);
    // 50 is written as "50" and becomes "50.0", while 12.5, exponent forms, infinities and NaN
    // stay as they are.
    if (std::isfinite(value) && !text.contains(u'.') && !text.contains(u'e')) {
        text += u".0";
    }
    return text + u'-' + label;
}

} // namespace hv
