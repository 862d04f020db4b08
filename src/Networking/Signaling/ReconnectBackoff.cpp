#include "Networking/Signaling/ReconnectBackoff.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <limits>

namespace hv {

double ReconnectBackoff::systemRandom()
{
    return QRandomGenerator::system()->generateDouble();
}

std::chrono::duration<double> ReconnectBackoff::next()
{
    return next(&ReconnectBackoff::systemRandom);
}

std::chrono::duration<double> ReconnectBackoff::next(const RandomSource &random)
{
    // Past 2^64 · base the cap has long won; keep the exponent small so the power stays finite.
    const double exponential = base * std::ldexp(1.0, std::min(attempt, 62));
    const double capped = std::min(exponential, cap);
    const double unit = std::clamp(random(), 0.0, 1.0);
    const double jitter = 0.8 + 0.4 * unit;
    if (attempt < std::numeric_limits<int>::max()) {
        ++attempt;
    }
    return std::chrono::duration<double>(capped * jitter);
}

} // namespace hv
