#include "Hovella/Composition/SessionGames.h"

#include "Features/Arcade/ArcadeGameHost.h"
#include "Features/Sketch/SketchGameHosts.h"
#include "Hovella/Composition/AppServices.h"
#include "Networking/Signaling/SignalingFeatures.h"

#include <QPointer>

namespace hv {

std::vector<GameStoreMaker>
sessionGameMakers(const AppServices &services, const UserID &viewer, const std::shared_ptr<Clock> &clock)
{
    SignalingFeatures *features = services.signalingFeatures();
    if (!features) {
        return {};
    }
    // The channel's own measurement of the server clock, so that a replayed state cannot skew the games' clock.
    QPointer<SignalingClient> client(&features->client());
    auto offset = [client]() -> std::optional<double> {
        return client ? client->musicServerClockOffsetMS() : std::nullopt;
    };
    std::vector<GameStoreMaker> makers;
    makers.push_back(drawingGameMaker(viewer, *features, clock, offset));
    makers.push_back(imposterGameMaker(viewer, *features, clock));
    makers.push_back(arcadeGameMaker(viewer, *features, clock, std::move(offset)));
    return makers;
}

} // namespace hv
