/*
 * Answers music requests on a platform without Apple Music: authorization comes back as
 * Unsupported, and the other operations here fail with the one sentence from
 * unavailableSentence(), carried by MusicKitFailure.
 */
#include "Music/MusicKitBackend.h"

namespace hv {

using namespace Qt::StringLiterals;

QString UnavailableMusicKitBackend::unavailableSentence()
{
    return u"Apple Music isn't available on Linux."_s;
}

QCoro::Task<MusicAuthorizationStatus> UnavailableMusicKitBackend::requestAuthorization()
{
    co_return MusicAuthorizationStatus::Unsupported;
}

QCoro::Task<bool> UnavailableMusicKitBackend::canPlayCatalogContent()
{
    throw MusicKitFailure(unavailableSentence());
    // Never reached, but a co_return makes this function a coroutine: the exception is then stored
    // in the task and thrown at the caller's co_await, not out of the call itself.
    co_return false;
}

QCoro::Task<void> UnavailableMusicKitBackend::play()
{
    throw MusicKitFailure(unavailableSentence());
    co_return;
}

QCoro::Task<void> UnavailableMusicKitBackend::skipToNextEntry()
{
    throw MusicKitFailure(unavailableSentence());
    co_return;
}

QCoro::Task<void> UnavailableMusicKitBackend::skipToPreviousEntry()
{
    throw MusicKitFailure(unavailableSentence());
    co_return;
}

QCoro::Task<void> UnavailableMusicKitBackend::prepareToPlay()
{
    throw MusicKitFailure(unavailableSentence());
    co_return;
}

QCoro::Task<std::optional<MusicKitSong>> UnavailableMusicKitBackend::catalogSong(QString)
{
    throw MusicKitFailure(unavailableSentence());
    co_return std::nullopt;
}

} // namespace hv
