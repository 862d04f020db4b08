#pragma once

#include <chrono>
#include <functional>

namespace hv {

//! Jittered exponential delays between reconnection attempts: min(base · 2^attempt, cap) × j, with j uniform in
//! [0.8, 1.2]. The jitter multiplies the capped value, so a delay may exceed the cap by a fifth.
struct ReconnectBackoff
{
    //! A uniform draw from [0, 1]; tests pass a fixed one.
    using RandomSource = std::function<double()>;

    int attempt = 0; // delays already handed out
    double base = 0.5;
    double cap = 15.0;

    //! The next delay from the system's random source; raises `attempt`.
    std::chrono::duration<double> next();
    //! The next delay with the jitter drawn from `random`; raises `attempt`.
    std::chrono::duration<double> next(const RandomSource &random);
    void reset() { attempt = 0; }

    //! A uniform draw in [0, 1] from the system's random source.
    static double systemRandom();
};

} // namespace hv
