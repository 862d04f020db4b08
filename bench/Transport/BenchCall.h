#pragma once

// What the transport benchmarks share: a member's transport on loopback with a silent microphone, a camera that
// cannot start (a member who only receives), the party of two they call in, and the wait for a first remote frame.

#include "Async/AsyncChannel.h"
#include "Media/CaptureError.h"
#include "Media/CaptureSource.h"
#include "Media/MicrophonePermission.h"
#include "Transport/CallAudioSession.h"
#include "Transport/CallTransport.h"
#include "Transport/TransportEvent.h"
#include "support/DevServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <vector>

namespace hv::bench {

//! A camera that cannot start: the member sends its voice (silence) and receives.
class NoCamera final : public CaptureSource
{
public:
    CaptureCapabilities capabilities() const override { return {}; }
    CameraPosition position() const override { return CameraPosition::Front; }
    FrameStream frames() override { return FrameStream(AsyncChannel<CapturedFrame>()); }
    QCoro::Task<void> start() override
    {
        throw CaptureError::noCamera();
        co_return;
    }
    QCoro::Task<void> stop() override { co_return; }
    QCoro::Task<void> setPosition(CameraPosition) override { co_return; }
    QCoro::Task<std::optional<ZoomInfo>> zoomInfo() override { co_return std::nullopt; }
    QCoro::Task<std::optional<ZoomInfo>> setZoom(double) override { co_return std::nullopt; }
    QCoro::Task<std::optional<FocusOutcome>> focus(FocusRequest) override { co_return std::nullopt; }
};

//! A member's transport on loopback: silence for a microphone, no speaker.
inline std::unique_ptr<CallTransport> makeTransport(std::shared_ptr<CaptureSource> camera, const QUuid &member)
{
    using namespace Qt::StringLiterals;
    CallTransport::Options options;
    options.selfMember = member;
    options.ice = {{u"127.0.0.1"_s}, {}};
    options.audioSource = u"audiotestsrc is-live=true wave=silence"_s;
    options.audioSink = u"fakesink"_s;
    options.voiceProcessing = false;
    return std::make_unique<CallTransport>(std::move(camera),
                                           options,
                                           std::make_shared<SystemMicrophonePermissionAuthorizer>(),
                                           std::make_shared<WebRTCCallAudioSessionManager>());
}

//! Holds the remote handles as the call engine does (a handle let go takes its first-frame receipt with it) and
//! sets `seen` at the first remote frame (the transport announces one per member); counts the remote videos bound
//! into `bound` when given. Ends with the transport's events.
inline QCoro::Task<void>
waitFirstFrame(AsyncChannel<TransportEvent> events, std::shared_ptr<bool> seen, std::shared_ptr<int> bound = nullptr)
{
    std::vector<VideoStreamHandle> held;
    while (true) {
        std::optional<TransportEvent> event = co_await events.next();
        if (!event) {
            co_return;
        }
        if (const auto *remote = std::get_if<transport_event::RemoteVideo>(&*event)) {
            held.push_back(remote->handle);
            if (bound) {
                ++*bound;
            }
        }
        if (std::holds_alternative<transport_event::RemoteVideoGone>(*event)) {
            // Only the handles of those still in the call are kept.
            const auto &gone = std::get<transport_event::RemoteVideoGone>(*event);
            std::erase_if(held, [&](const VideoStreamHandle &handle) {
                return handle.member() == gone.member && handle.kind() == gone.kind;
            });
        }
        if (std::holds_alternative<transport_event::FirstRemoteVideoFrame>(*event)) {
            *seen = true;
        }
    }
}

//! Two friends, A and B, and a party of theirs that A created.
struct TwoMemberParty
{
    QString a, b;
    QByteArray tokenA, tokenB;
    QString partyId;
};

inline TwoMemberParty makeTwoMemberParty(test::DevServer &server)
{
    using namespace Qt::StringLiterals;
    const auto makeUser = [&server](const QString &name, const QString &friendOf) {
        QJsonObject body{{u"display_name"_s, name}};
        if (!friendOf.isEmpty()) {
            body.insert(u"friends_with"_s, QJsonArray{friendOf});
        }
        const QJsonObject created =
            server.request("POST", u"/_test/users"_s, QJsonDocument(body).toJson()).json().object();
        return std::pair{created.value(u"user"_s).toObject().value(u"id"_s).toString(),
                         created.value(u"token"_s).toString().toUtf8()};
    };
    TwoMemberParty party;
    std::tie(party.a, party.tokenA) = makeUser(u"A"_s, {});
    std::tie(party.b, party.tokenB) = makeUser(u"B"_s, party.a);
    const QJsonObject body{{u"creator_user_id"_s, party.a}, {u"member_user_ids"_s, QJsonArray{party.b}}};
    party.partyId = server.request("POST", u"/_test/parties"_s, QJsonDocument(body).toJson())
                        .json()
                        .object()
                        .value(u"id"_s)
                        .toString();
    return party;
}

} // namespace hv::bench
