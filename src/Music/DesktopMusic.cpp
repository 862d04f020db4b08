#include "Music/DesktopMusic.h"

#include "Platform/AppStreamVolume.h"
#include "Platform/MprisPlayer.h"
#include "Platform/SecretServiceCredentialStore.h"
#include "Session/KeychainDataVault.h"

#include <QDBusConnection>
#include <QProcess>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

// Calls to the player and the sound server are short; one that takes longer counts as unanswered, so no control
// waits behind a player that hangs.
constexpr auto kDesktopCallTimeout = std::chrono::milliseconds(1000);

} // namespace

std::unique_ptr<MusicService>
makeDesktopMusicService(const AppConfig &config, std::shared_ptr<Clock> clock, const QProcessEnvironment &environment)
{
    const QString playerName = environment.value(u"HOVELLA_MPRIS_SPOTIFY_NAME"_s, u"org.mpris.MediaPlayer2.spotify"_s);
    MusicService::Platform platform;
    platform.spotify.player =
        std::make_shared<MprisPlayer>(QDBusConnection::sessionBus(), playerName, kDesktopCallTimeout);
    // Spotify's stream carries its binary's name and its own.
    platform.spotify.streamVolume =
        std::make_shared<PulseStreamVolume>(u"spotify"_s, QByteArray(), kDesktopCallTimeout);
    platform.spotify.clock = std::move(clock);
    platform.spotify.defaults = UserDefaults::standard();
    platform.spotify.launch = [](const QString &program, const QStringList &arguments) {
        return QProcess::startDetached(program, arguments);
    };
    platform.musicKit = std::make_shared<UnavailableMusicKitBackend>();
    auto vault = std::make_shared<KeychainDataVault>(KeychainDataVault::kSpotifyService,
                                                     KeychainDataVault::kSpotifyAccount,
                                                     std::nullopt,
                                                     std::make_shared<SecretServiceCredentialStore>());
    return std::make_unique<MusicService>(config, std::move(vault), std::move(platform));
}

} // namespace hv
