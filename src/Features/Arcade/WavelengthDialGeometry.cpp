#include "Features/Arcade/WavelengthDialGeometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace hv {

WavelengthDialGeometry::WavelengthDialGeometry(QSizeF size)
    : m_centre(size.width() / 2, size.height() - kBottomInset)
    , m_radius(std::min(size.width() / 2 - 14, size.height() - 48))
{ }

double WavelengthDialGeometry::clampValue(double value)
{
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
    return {m_centre.x() + distance * std::cos(theta), m_centre.y() - distance * std::sin(theta)};
}

double WavelengthDialGeometry::value(QPointF position) const
{
    const double dx = position.x() - m_centre.x();
    const double dy = std::max(0.0, m_centre.y() - position.y());
    const double a = std::atan2(dy, dx);
    return (1 - std::min(a, std::numbers::pi) / std::numbers::pi) * 100;
}

std::array<WavelengthDialGeometry::BandArc, 4> WavelengthDialGeometry::band(double target)
{
    static constexpr std::array<std::pair<double, double>, 4> kSteps{{{22, 0.2}, {15, 0.35}, {8, 0.55}, {3, 0.95}}};
    std::array<BandArc, 4> arcs;
    for (std::size_t i = 0; i < kSteps.size(); ++i) {
        const auto [halfWidth, opacity] = kSteps[i];
        arcs[i] = {clampValue(target - halfWidth), clampValue(target + halfWidth), opacity};
    }
    return arcs;
}

QString WavelengthDialGeometry::needleKey(double value, const QString &label)
{
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, written.ptr - buffer);
    if (std::isfinite(value) && !text.contains(u'.') && !text.contains(u'e')) {
        text += u".0";
    }
    return text + u'-' + label;
}

} // namespace hv
