#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

namespace hv::partysession {

//! The ring light's settings: local to one session screen, never sent or stored.
struct RingLightState
{
    enum class Temperature { Warm, Neutral, Cool };

    static constexpr double kMinimumIntensity = 0.3;
    static constexpr double kMaximumIntensity = 1.0;

    bool isOn = false;
    double intensity = 0.75;
    Temperature temperature = Temperature::Neutral;

    bool operator==(const RingLightState &) const = default;

    static QList<Temperature> allTemperatures() { return {Temperature::Warm, Temperature::Neutral, Temperature::Cool}; }
    //! "warm", "neutral", "cool"; any other text (a capitalised label included) is no temperature.
    static std::optional<Temperature> temperatureFromRaw(const QString &raw);
    static QString rawValue(Temperature temperature);
    static QString label(Temperature temperature);
    static QColor color(Temperature temperature);

    //! The slider's spoken value: the percentage rounded half away from zero, then " percent".
    static QString intensityAccessibilityValue(double intensity);
    //! Opacity of the soft outer band and of the sharp core band; intensity scales only opacity.
    double glowOpacity() const { return intensity * 0.9; }
    double coreOpacity() const { return intensity; }
};

} // namespace hv::partysession
