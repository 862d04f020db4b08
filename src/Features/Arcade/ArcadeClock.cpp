#include "Features/Arcade/ArcadeClock.h"

namespace hv {

ArcadeClock::ArcadeClock(Clock &clock, GameServerClock::CalibratedOffset calibratedOffset, QObject *parent)
    : QObject(parent)
    , m_serverClock(clock, std::move(calibratedOffset))
{ }

// The pending nudge stops with its handle.
ArcadeClock::~ArcadeClock() = default;

void ArcadeClock::calibrate(const ArcadeGameDTO &game)
{
    if (m_serverClock.calibrate(game.serverNowMs)) {
        Q_EMIT offsetMsChanged();
    }
}

void ArcadeClock::scheduleNudge(QObject *store,
                                std::function<const std::optional<ArcadeGameDTO> &()> current,
                                std::function<QCoro::Task<void>(QUuid round, std::stop_token)> send)
{
    m_serverClock.scheduleNudge<ArcadeGameDTO>(store, std::move(current), std::move(send));
}

} // namespace hv

#include "moc_ArcadeClock.cpp"
