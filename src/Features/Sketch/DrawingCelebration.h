#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace hv {

//! The 1.6 s celebration of the viewer's own right guess, none with reduce motion. The panel tells it after each
//! change of the game whether the viewer has guessed this turn; it celebrates when that becomes true.
class DrawingCelebration : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the Sketch panel")
    Q_PROPERTY(bool celebrating READ celebrating NOTIFY celebratingChanged FINAL)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged FINAL)

public:
    static constexpr std::chrono::milliseconds kCelebration{1600};

    //! `guessed`: whether the viewer has already guessed this turn, which is no cause for a celebration. The clock
    //! must outlive the celebration.
    DrawingCelebration(Clock &clock, bool guessed, QObject *parent = nullptr);

    bool celebrating() const { return m_celebrating; }
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);

    //! Whether the viewer has guessed this turn now: a guess that just became right starts the celebration.
    void noteGuessed(bool guessed);

Q_SIGNALS:
    void celebratingChanged();
    void reduceMotionChanged();

private:
    void setCelebrating(bool celebrating);

    Clock &m_clock;
    bool m_lastGuessed = false;
    bool m_celebrating = false;
    bool m_reduceMotion = false;
    TaskHandle m_celebration;
};

} // namespace hv
