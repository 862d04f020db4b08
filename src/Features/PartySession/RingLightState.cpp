/*
 * Turns ring light settings into what the screen shows and speaks. Each temperature maps through
 * parallel switches to its raw text, its translated label and its tint, and raw text is read back
 * by comparing it with the forward mapping, so the two directions share one set of strings. The
 * functions use only their arguments.
 */
#include "Features/PartySession/RingLightState.h"

#include <QCoreApplication>

#include <cmath>

using namespace Qt::StringLiterals;

namespace hv::partysession {

std::optional<RingLightState::Temperature> RingLightState::temperatureFromRaw(const QString &raw)
{
    // A temperature missing from allTemperatures() would never be recognised here, even if
    // rawValue() knew it. The comparison is exact, case included.
    for (const Temperature t : allTemperatures()) {
        if (rawValue(t) == raw) {
            return t;
        }
    }
    return std::nullopt;
}

QString RingLightState::rawValue(Temperature temperature)
{
    switch (temperature) {
    case Temperature::Warm:
        return u"warm"_s;
    case Temperature::Neutral:
        return u"neutral"_s;
    case Temperature::Cool:
        return u"cool"_s;
    }
    return {};
}

QString RingLightState::label(Temperature temperature)
{
    switch (temperature) {
    case Temperature::Warm:
        return QCoreApplication::translate("RingLight", "Warm");
    case Temperature::Neutral:
        return QCoreApplication::translate("RingLight", "Neutral");
    case Temperature::Cool:
        return QCoreApplication::translate("RingLight", "Cool");
    }
    return {};
}

QColor RingLightState::color(Temperature temperature)
{
    switch (temperature) {
    case Temperature::Warm:
        return QColor::fromRgbF(1.0f, 0.83f, 0.62f);
    case Temperature::Neutral:
        return QColor(Qt::white);
    case Temperature::Cool:
        return QColor::fromRgbF(0.78f, 0.88f, 1.0f);
    }
    return QColor(Qt::white);
}

QString RingLightState::intensityAccessibilityValue(double intensity)
{
    // std::round rounds halves away from zero; the small nudge keeps 0.745 (74.49999… in binary) at 75.
    const double percent = intensity * 100;
    // The nudge takes the sign of the value, so a negative input also moves away from zero. 0.75
    // becomes 75.000000001 and still rounds to 75.
    const auto rounded = static_cast<long long>(std::round(percent + std::copysign(1e-9, percent)));
    return QString::number(rounded) + u" percent"_s;
}

} // namespace hv::partysession
