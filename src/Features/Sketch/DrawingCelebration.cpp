/*
 * Turns the change from not guessed to guessed into one timed run that switches the celebrating
 * flag through a callback, leaving repeated reports without effect.
 */
#include "Features/Sketch/DrawingCelebration.h"

#include "CoreModels/Notifying.h"
#include "Features/Arcade/Celebration.h"

#include <QPointer>

#include <utility>

namespace hv {

DrawingCelebration::DrawingCelebration(Clock &clock, bool guessed, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_lastGuessed(guessed)
{ }

void DrawingCelebration::noteGuessed(bool guessed)
{
    // The new value is stored before the other tests, so a right guess under reduce motion is used
    // up and does not celebrate later. A false report arms the next one.
    if (guessed == std::exchange(m_lastGuessed, guessed) || !guessed || m_reduceMotion) {
        return;
    }
    m_celebration.start([self = QPointer<DrawingCelebration>(this)](std::stop_token token) {
        return arcade::celebrateFor(
            QPointer<QObject>(self.data()),
            [self](bool on) {
                // The callback can outlive this object.
                if (self) {
                    self->setCelebrating(on);
                }
            },
            self->m_clock,
            kCelebration,
            std::move(token));
    });
}

void DrawingCelebration::setCelebrating(bool celebrating)
{
    hv::setNotifying(m_celebrating, celebrating, this, &DrawingCelebration::celebratingChanged);
}

void DrawingCelebration::setReduceMotion(bool reduce)
{
    hv::setNotifying(m_reduceMotion, reduce, this, &DrawingCelebration::reduceMotionChanged);
}

} // namespace hv

#include "moc_DrawingCelebration.cpp"
