#pragma once

#include "Features/Call/CallSessionController.h"
#include "Media/CaptureSource.h"
#include "Transport/CallTransport.h"
#include "Transport/IcePolicy.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>

namespace hv {

class CameraPreferences;

//! How the app makes its call transports: one camera source per engine, shared by that engine's attempts, and a
//! new `CallTransport` per attempt with the camera in simulcast layers up to 1.2 Mbit/s, the desktop's microphone
//! permission and audio session, and the configured ICE policy.
struct CallTransportSettings
{
    //! Lists the interfaces ICE may gather on, comma separated ("127.0.0.1" keeps a call on this machine).
    static constexpr const char *kIceAddressesVariable = "HOVELLA_ICE_ADDRESSES";

    //! A new camera source; `label` (the viewer's display name) names the synthetic camera's picture.
    std::function<std::shared_ptr<CaptureSource>(const QString &label)> makeCamera;
    //! A new screen share source, with the desktop's picker; none leaves sharing refused.
    std::function<std::shared_ptr<ScreenCaptureSource>()> makeScreenCapture;
    IcePolicy ice;
    //! Microphone and speaker elements; the sound server's defaults unless replaced.
    QString audioSource = QStringLiteral("pulsesrc");
    QString audioSink = QStringLiteral("pulsesink");

    //! The ICE policy the environment asks for: every interface unless `kIceAddressesVariable` lists some. No STUN
    //! server is configured, so only host candidates are offered; UPnP and ICE over TCP are always off.
    static IcePolicy icePolicyFrom(const QHash<QString, QString> &environment);
    //! The app's settings: the machine's cameras (or the synthetic one, as the capture source factory chooses),
    //! opened only when the first call needs one, the user's camera preference (`preferences`, shared with the
    //! settings so that a new choice reaches a running call; one of its own when none), and the environment's ICE
    //! policy.
    static CallTransportSettings system(const QHash<QString, QString> &environment,
                                        std::shared_ptr<CameraPreferences> preferences = nullptr);
};

//! The options of every transport of `selfID`'s engines.
CallTransport::Options callTransportOptions(const UserID &selfID, const CallTransportSettings &settings);

//! The call session controller's transport factories over `settings`.
CallSessionController::TransportFactoryMaker makeCallTransportFactory(CallTransportSettings settings);

} // namespace hv
