/*
 * Tests the springs in three linked steps. The closed-form value is checked against a separate
 * numerical integration for two kinds, the easing curves are then checked against the closed form
 * for each listed kind, and last come durations, damping and overshoot. An error in the closed
 * form would therefore pass the easing test but fail the integration test.
 */
#include "DesignSystem/Spring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace hv::design {
namespace {

constexpr SpringKind kAllKinds[] = {SpringKind::Snappy,
                                    SpringKind::Standard,
                                    SpringKind::Gentle,
                                    SpringKind::Bouncy,
                                    SpringKind::BounceDip,
                                    SpringKind::BouncePeak,
                                    SpringKind::BounceSettle};

// The damped oscillator x'' = -w^2 (x - 1) - 2 zeta w x', released at rest from 0, integrated numerically
// (semi-implicit Euler, tiny steps): an independent account of where the spring is at `seconds`.
double integrate(const Spring &spring, double seconds)
{
    // The response is the undamped period in seconds, so 0.22 gives an angular frequency of about
    // 28.56 per second.
    const double omega = 2 * std::numbers::pi / spring.response;
    const double dt = 1e-6;
    double x = 0;
    double v = 0;
    for (double t = 0; t < seconds; t += dt) {
        // Velocity is updated first and the position then uses the new velocity. This order is
        // what makes the step semi-implicit.
        v += (-omega * omega * (x - 1) - 2 * spring.dampingFraction * omega * v) * dt;
        x += v * dt;
    }
    return x;
}

TEST(SpringTest, AnalyticValueMatchesTheIntegratedOscillator)
{
    for (const SpringKind kind : {SpringKind::Snappy, SpringKind::Bouncy}) {
        const Spring spring = springOf(kind);
        for (double t : {0.02, 0.05, 0.1, 0.2, 0.3}) {
            EXPECT_NEAR(spring.value(t), integrate(spring, t), 2e-3) << spring.response << " at " << t;
        }
    }
}

TEST(SpringTest, EasingCurvesStayWithinTwoPercentOfTheAnalyticSpring)
{
    for (const SpringKind kind : kAllKinds) {
        const Spring spring = springOf(kind);
        const double duration = springDuration(kind);
        const QEasingCurve curve = springEasing(kind);
        for (int i = 0; i <= 200; ++i) {
            const double progress = i / 200.0;
            EXPECT_NEAR(curve.valueForProgress(progress), spring.value(progress * duration), 0.02)
                << "kind " << int(kind) << " at " << progress;
        }
        // The ends are checked separately because the 0.02 tolerance above would let an animation
        // stop short of its target.
        EXPECT_DOUBLE_EQ(curve.valueForProgress(0), 0);
        EXPECT_DOUBLE_EQ(curve.valueForProgress(1), 1);
    }
}

TEST(SpringTest, ThemeSpringsLastUntilTheySettle)
{
    struct Case
    {
        SpringKind kind;
        double response;
        double damping;
        // The envelope is exp(-damping * omega * t), so it reaches 0.001 at ln(1000) / (damping *
        // omega). For Snappy that is 6.908 / (0.85 * 28.56), or about 0.285.
        double settle; // seconds until the envelope is below 0.1 %
    };
    const Case cases[] = {
        {SpringKind::Snappy, 0.22, 0.85, 0.285},
        {SpringKind::Standard, 0.35, 0.8, 0.481},
        {SpringKind::Gentle, 0.5, 0.9, 0.611},
        {SpringKind::Bouncy, 0.3, 0.55, 0.600},
    };
    for (const auto &c : cases) {
        const SpringCurve curve(c.kind);
        EXPECT_DOUBLE_EQ(curve.response(), c.response);
        EXPECT_DOUBLE_EQ(curve.dampingFraction(), c.damping);
        EXPECT_NEAR(springDuration(c.kind), c.settle, 0.002);
        EXPECT_EQ(curve.duration(), std::lround(springDuration(c.kind) * 1000));
    }
}

TEST(SpringTest, BouncySpringOvershootsAndGentleOneBarely)
{
    const auto peak = [](SpringKind kind) {
        const QEasingCurve curve = springEasing(kind);
        double highest = 0;
        for (int i = 0; i <= 400; ++i) {
            highest = std::max(highest, curve.valueForProgress(i / 400.0));
        }
        return highest;
    };
    // Theory puts the first peak at 1 + exp(-pi * z / sqrt(1 - z * z)) for damping z, which is
    // about 1.126 for 0.55 and 1.0015 for 0.9.
    EXPECT_GT(peak(SpringKind::Bouncy), 1.1);
    EXPECT_LT(peak(SpringKind::Gentle), 1.003);
}

TEST(SpringTest, CatchBounceKeyframesLastTheirDurations)
{
    EXPECT_DOUBLE_EQ(springDuration(SpringKind::BounceDip), 0.09);
    EXPECT_DOUBLE_EQ(springDuration(SpringKind::BouncePeak), 0.15);
    EXPECT_DOUBLE_EQ(springDuration(SpringKind::BounceSettle), 0.3);
    EXPECT_NEAR(springOf(SpringKind::BounceSettle).dampingFraction, 1 - 0.38, 1e-12);
}

} // namespace
} // namespace hv::design
