#pragma once

#include "CoreModels/AppConfig.h"
#include "Networking/Rest/APIClient.h"
#include "Networking/Signaling/SignalingClient.h"
#include "Networking/Signaling/SignalingFeatures.h"

#include <QNetworkAccessManager>
#include <QUrl>

#include <memory>

namespace hv::test {

//! One member's channels to a devserver, as the app makes them: REST, and the signaling client with its features
//! (a child of the client, gone with it). Reconnects wait without jitter and system sleep is not watched.
struct DevServerChannels
{
    std::shared_ptr<APIClient> api;
    std::unique_ptr<SignalingClient> signaling;
    SignalingFeatures *features = nullptr;
};

inline DevServerChannels connectChannels(const QUrl &base, QNetworkAccessManager &network)
{
    const AppConfig config(base, base, QString(), QUrl());
    DevServerChannels channels;
    channels.api = std::make_shared<APIClient>(config, &network, APIClient::InstallationIDSource());
    SignalingClient::Environment environment;
    environment.random = [] {
        return 0.0;
    };
    environment.watchSystemSleep = false;
    channels.signaling = std::make_unique<SignalingClient>(config, environment);
    channels.features = new SignalingFeatures(*channels.signaling);
    return channels;
}

} // namespace hv::test
