#pragma once

#include <QEasingCurve>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace hv::design {

//! A critically or under-damped spring released from rest at 0 towards 1: `response` is the period of the
//! undamped oscillation in seconds, `dampingFraction` the ratio to critical damping (1 = no overshoot).
struct Spring
{
    double response = 0.35;
    double dampingFraction = 0.8;

    //! The analytic position at `seconds` after release.
    double value(double seconds) const;
    //! Seconds until the oscillation's envelope stays within 0.1 % of the target: where the animation ends.
    double settleDuration() const;

    bool operator==(const Spring &) const = default;
};

//! One of the fixed springs the views animate with; each has an easing curve of its own because
//! QEasingCurve's custom curves are plain function pointers without context.
enum class SpringKind {
    Snappy,
    Standard,
    Gentle,
    Bouncy,
    // The three keyframes of a catch bounce: squash, overshoot, settle.
    BounceDip,
    BouncePeak,
    BounceSettle,
};

Spring springOf(SpringKind kind);
//! An easing curve over [0, 1] that follows `springOf(kind)` over `duration` seconds and ends exactly at 1.
//! `duration` is the settle duration for the theme's springs and the keyframe length for the bounce.
QEasingCurve springEasing(SpringKind kind);
//! The length in seconds that `springEasing(kind)` covers.
double springDuration(SpringKind kind);

//! A spring as QML animations take it: `NumberAnimation { duration: Theme.snappySpring.duration;
//! easing: Theme.snappySpring.easing }`.
class SpringCurve : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Read from Theme")
    Q_PROPERTY(double response READ response CONSTANT)
    Q_PROPERTY(double dampingFraction READ dampingFraction CONSTANT)
    //! Milliseconds until the spring has settled.
    Q_PROPERTY(int duration READ duration CONSTANT)
    Q_PROPERTY(QEasingCurve easing READ easing CONSTANT)

public:
    explicit SpringCurve(SpringKind kind, QObject *parent = nullptr);

    double response() const { return m_spring.response; }
    double dampingFraction() const { return m_spring.dampingFraction; }
    int duration() const { return m_duration; }
    QEasingCurve easing() const { return m_easing; }
    const Spring &spring() const { return m_spring; }

private:
    Spring m_spring;
    int m_duration = 0;
    QEasingCurve m_easing;
};

} // namespace hv::design
