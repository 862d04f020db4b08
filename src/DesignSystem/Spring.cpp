#include "DesignSystem/Spring.h"

#include <array>
#include <cmath>
#include <numbers>

namespace hv::design {
namespace {

// The settle threshold: below a thousandth of the distance the motion is invisible.
constexpr double kSettleEpsilon = 0.001;

struct Entry
{
    Spring spring;
    double duration; // seconds the easing curve spans; 0 means the settle duration
};

// The bounce keyframes are springs given by duration and bounce; a bounce b is a damping fraction 1 - b,
// and each keyframe lasts exactly its spring's duration.
constexpr std::array<Entry, 7> kSprings{{
    {{0.22, 0.85}, 0},
    {{0.35, 0.8}, 0},
    {{0.5, 0.9}, 0},
    {{0.3, 0.55}, 0},
    {{0.09, 0.85}, 0.09},
    {{0.15, 0.85}, 0.15},
    {{0.3, 0.62}, 0.3},
}};

double durationOf(const Entry &entry)
{
    return entry.duration > 0 ? entry.duration : entry.spring.settleDuration();
}

template <int N> qreal easeSpring(qreal progress)
{
    if (progress >= 1.0) {
        return 1.0;
    }
    static const double duration = durationOf(kSprings[N]);
    static const double end = kSprings[N].spring.value(duration);
    // Scaled so the curve lands on 1 exactly where the animation ends; the correction is below 0.2 %.
    return kSprings[N].spring.value(progress * duration) / end;
}

constexpr std::array<QEasingCurve::EasingFunction, 7> kEasings{&easeSpring<0>,
                                                               &easeSpring<1>,
                                                               &easeSpring<2>,
                                                               &easeSpring<3>,
                                                               &easeSpring<4>,
                                                               &easeSpring<5>,
                                                               &easeSpring<6>};

} // namespace

double Spring::value(double seconds) const
{
    if (seconds <= 0) {
        return 0;
    }
    const double omega = 2 * std::numbers::pi / response;
    const double zeta = dampingFraction;
    const double decay = std::exp(-zeta * omega * seconds);
    if (zeta >= 1.0) {
        return 1 - decay * (1 + omega * seconds);
    }
    const double omegaD = omega * std::sqrt(1 - zeta * zeta);
    return 1 - decay * (std::cos(omegaD * seconds) + zeta * omega / omegaD * std::sin(omegaD * seconds));
}

double Spring::settleDuration() const
{
    const double omega = 2 * std::numbers::pi / response;
    return std::log(1 / kSettleEpsilon) / (std::min(dampingFraction, 1.0) * omega);
}

Spring springOf(SpringKind kind)
{
    return kSprings[static_cast<std::size_t>(kind)].spring;
}

double springDuration(SpringKind kind)
{
    return durationOf(kSprings[static_cast<std::size_t>(kind)]);
}

QEasingCurve springEasing(SpringKind kind)
{
    QEasingCurve curve;
    curve.setCustomType(kEasings[static_cast<std::size_t>(kind)]);
    return curve;
}

SpringCurve::SpringCurve(SpringKind kind, QObject *parent)
    : QObject(parent)
    , m_spring(springOf(kind))
    , m_duration(static_cast<int>(std::lround(springDuration(kind) * 1000)))
    , m_easing(springEasing(kind))
{ }

} // namespace hv::design

#include "moc_Spring.cpp"
