#pragma once

#include "Async/Clock.h"
#include "CoreModels/AppConfig.h"
#include "Music/MusicService.h"

#include <QProcessEnvironment>

#include <memory>

namespace hv {

//! The process's music facade over this desktop: Spotify over MPRIS on the session bus (the name
//! `HOVELLA_MPRIS_SPOTIFY_NAME` overrides, for trying it with another player), its sound stream on the sound
//! server, the keyring vault the provider is given, and Apple Music's service, which Linux does not have.
std::unique_ptr<MusicService>
makeDesktopMusicService(const AppConfig &config,
                        std::shared_ptr<Clock> clock,
                        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

} // namespace hv
