#include "Features/Arcade/ArcadeClock.h"

namespace hv {

ArcadeClock::ArcadeClock(Clock &clock, GameServerClock::CalibratedOffset calibratedOffset, QObject *parent)
    : QObject(parent)
    , m_serverClock(clock, std::move(calibratedOffset))
{ }

// The pending nudge stops with its handle.
ArcadeClock::~ArcadeClock() = default;

} // namespace hv

#include "moc_ArcadeClock.cpp"
