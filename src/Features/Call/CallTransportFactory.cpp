#include "Features/Call/CallTransportFactory.h"

#include "Async/SystemClock.h"
#include "Features/Call/Logging.h"
#include "Media/CameraPreferences.h"
#include "Media/CaptureSourceFactory.h"
#include "Media/GstCameraBackend.h"
#include "Media/MicrophonePermission.h"
#include "Platform/UserDefaults.h"
#include "Transport/CallAudioSession.h"

namespace hv {

using namespace Qt::StringLiterals;

IcePolicy CallTransportSettings::icePolicyFrom(const QHash<QString, QString> &environment)
{
    IcePolicy policy;
    const QString listed = environment.value(QString::fromLatin1(kIceAddressesVariable));
    for (const QString &part : listed.split(u',', Qt::SkipEmptyParts)) {
        const QString address = part.trimmed();
        if (!address.isEmpty()) {
            policy.localAddresses.append(address);
        }
    }
    return policy;
}

CallTransportSettings CallTransportSettings::system(const QHash<QString, QString> &environment,
                                                    std::shared_ptr<CameraPreferences> preferences)
{
    if (!preferences) {
        preferences = std::make_shared<CameraPreferences>(UserDefaults::standard());
    }
    // The camera backend watches the machine's devices from its construction on, so it waits for the first call
    // that looks for a real camera: a call on the synthetic camera never builds it.
    auto cameras = std::make_shared<CaptureSourceFactory>(
        [] {
            return std::make_shared<GstCameraBackend>();
        },
        preferences);
    CallTransportSettings settings;
    settings.makeCamera = [cameras](const QString &label) {
        return cameras->makeCamera(label);
    };
    settings.ice = icePolicyFrom(environment);
    if (!settings.ice.localAddresses.isEmpty()) {
        qCInfo(lcCall, "ice gathers only on %s", qPrintable(settings.ice.localAddresses.join(u',')));
    }
    return settings;
}

CallTransport::Options callTransportOptions(const UserID &selfID, const CallTransportSettings &settings)
{
    CallTransport::Options options;
    options.selfMember = selfID.rawValue();
    options.config = TransportConfig{.simulcast = true, .maxBitrateBps = 1200000};
    options.ice = settings.ice;
    options.audioSource = settings.audioSource;
    options.audioSink = settings.audioSink;
    options.makeScreenCapture = settings.makeScreenCapture;
    // The transport's media-connected report can still be waiting a turn after the transport is gone, and a clock
    // of the transport's own would go with it: every transport shares one that lasts the whole process.
    static SystemClock processClock;
    options.clock = &processClock;
    return options;
}

CallSessionController::TransportFactoryMaker makeCallTransportFactory(CallTransportSettings settings)
{
    auto shared = std::make_shared<const CallTransportSettings>(std::move(settings));
    return [shared](const UserID &selfID, const QString &displayName) -> CallEngine::TransportFactory {
        // One source per engine: every attempt of the call keeps the same camera running rather than reopening it.
        std::shared_ptr<CaptureSource> camera = shared->makeCamera ? shared->makeCamera(displayName) : nullptr;
        if (!camera) {
            qCWarning(lcCall, "no camera source for the call; it carries audio only");
        }
        const CallTransport::Options options = callTransportOptions(selfID, *shared);
        return [camera, options]() -> std::shared_ptr<CallTransporting> {
            return std::make_shared<CallTransport>(camera,
                                                   options,
                                                   std::make_shared<SystemMicrophonePermissionAuthorizer>(),
                                                   std::make_shared<WebRTCCallAudioSessionManager>());
        };
    };
}

} // namespace hv
