/*
 * Adapts the app's call, parties, contacts and media objects to the interfaces the in-call
 * screen's model is written against. Reads go straight through to the object behind a port when
 * they are called, and changes there come back as the port's single `changed` signal, which
 * carries no data, so a listener reads again what it needs. Commands travel the other way and do
 * nothing once their target is gone. Most targets are held weakly because they may be destroyed
 * before the port; the control intent and the contacts engine are shared and stay alive with it.
 */
#include "Hovella/CallSurfaces/SessionSurfacePorts.h"

#include "ContactsKit/ContactsSyncEngine.h"
#include "Features/Call/CallControlIntent.h"
#include "Features/Call/CallEngine.h"
#include "Features/Call/CallMediaCoordinator.h"
#include "Features/Call/CallSessionController.h"
#include "Features/Parties/PartiesStore.h"
#include "Hovella/CallScenes/CallSceneCoordinator.h"

namespace hv {

// ---- call ----

namespace {

// The engine and the screen name the same reasons each in their own area.
partysession::CallFailureReason screenFailureReason(CallFailureReason reason)
{
    // The switch has no default, so a compiler that checks enum switches can point out a reason
    // added to the engine but not mapped here. Until it is mapped, such a reason reaches the
    // screen as Connection through the return below.
    switch (reason) {
    case CallFailureReason::MicrophonePermissionDenied:
        return partysession::CallFailureReason::MicrophonePermissionDenied;
    case CallFailureReason::CameraPermissionDenied:
        return partysession::CallFailureReason::CameraPermissionDenied;
    case CallFailureReason::CameraUnavailable:
        return partysession::CallFailureReason::CameraUnavailable;
    case CallFailureReason::AudioUnavailable:
        return partysession::CallFailureReason::AudioUnavailable;
    case CallFailureReason::Connection:
        break;
    }
    return partysession::CallFailureReason::Connection;
}

} // namespace

// `m_party` is declared before `m_intent` and so is initialised first. That order matters: `party`
// has been moved from by the time the intent is looked up, so the lookup must use the member.
// `scenes` is dereferenced here and must not be null.
EngineCallPort::EngineCallPort(PartyID party,
                               CallSceneCoordinator *scenes,
                               CallSessionController *controller,
                               QObject *parent)
    : PartyCallPort(parent)
    , m_party(std::move(party))
    , m_intent(scenes->controlIntent(m_party))
    , m_controller(controller)
{
    // The braced list deduces one pointer type, so only signals of this class with the same
    // signature can join it. The intent is followed apart from the engine, so its changes reach
    // the screen even while no engine runs for the party.
    for (auto signal : {&CallControlIntent::mutedChanged,
                        &CallControlIntent::cameraEnabledChanged,
                        &CallControlIntent::cameraErrorChanged,
                        &CallControlIntent::cameraRevisionChanged}) {
        connect(m_intent.get(), signal, this, &PartyCallPort::changed);
    }
    if (m_controller) {
        connect(m_controller, &CallSessionController::engineChanged, this, &EngineCallPort::watchEngine);
        // `engineChanged` reports only later changes, so an engine that is already running has to
        // be picked up here.
        watchEngine();
    }
}

void EngineCallPort::watchEngine()
{
    // Drops the previous engine's connection first. Otherwise an old engine that is still alive
    // would keep signalling, and two `engineChanged` in a row for the same engine would leave two
    // connections and give two `changed` for each state change.
    disconnect(m_engineConnection);
    // The engine's state folds every change of a turn into one `changed`, a turn later.
    if (CallEngine *engine = partyEngine()) {
        m_engineConnection = connect(&engine->state(), &CallMediaState::changed, this, &PartyCallPort::changed);
    }
    // Sent even when no engine was found: `engine()` may just have turned from a snapshot into
    // nullopt, and the screen has to read that too.
    Q_EMIT changed();
}

EngineCallPort::~EngineCallPort() = default;

// Looked up afresh on every call and never cached. The controller may be running another party's
// engine; that one counts as none here, so this port neither shows nor controls a different call.
CallEngine *EngineCallPort::partyEngine() const
{
    CallEngine *engine = m_controller ? m_controller->engine() : nullptr;
    return engine && engine->party() == m_party ? engine : nullptr;
}

bool EngineCallPort::intentMuted() const
{
    return m_intent->isMuted();
}

bool EngineCallPort::intentCameraEnabled() const
{
    return m_intent->isCameraEnabled();
}

std::optional<QString> EngineCallPort::intentCameraError() const
{
    return m_intent->cameraError();
}

void EngineCallPort::setIntentMuted(bool muted)
{
    m_intent->setMuted(muted);
}

std::optional<partysession::CallEngineSnapshot> EngineCallPort::engine() const
{
    const CallEngine *engine = partyEngine();
    if (!engine) {
        return std::nullopt;
    }
    const CallMediaState &state = engine->state();
    partysession::CallEngineSnapshot snapshot;
    snapshot.isCameraEnabled = state.camera().isCameraEnabled();
    snapshot.isScreenSharing = state.isScreenSharing();
    snapshot.isSelectingScreenShare = state.isSelectingScreenShare();
    snapshot.screenShareError = state.screenShareError();
    snapshot.transportState = state.transportState();
    snapshot.retryAttempt = state.retryAttempt();
    // Without a failure the snapshot's reason keeps its default value.
    if (const auto &reason = state.failureReason()) {
        snapshot.failureReason = screenFailureReason(*reason);
    }
    snapshot.localAudio = state.localAudio();
    snapshot.speakingUserIDs = state.speakingUserIDs();
    snapshot.cameraPosition = state.camera().cameraPosition();
    snapshot.appliedCameraPosition = state.camera().appliedCameraPosition();
    snapshot.zoom = state.camera().zoom();
    // The revision comes from the intent, unlike the other fields, which come from the engine's
    // state.
    snapshot.cameraRevision = m_intent->cameraRevision();
    return snapshot;
}

// Acts on the running engine only and leaves the intent alone; `setIntentMuted` is the one that
// changes it. With no engine for this party the command is dropped, not kept for a later one, and
// the same holds for the engine commands below.
void EngineCallPort::setMuted(bool muted)
{
    if (auto *engine = partyEngine()) {
        engine->setMuted(muted);
    }
}

void EngineCallPort::setCameraEnabled(bool enabled)
{
    if (auto *engine = partyEngine()) {
        engine->setCameraEnabled(enabled);
    }
}

void EngineCallPort::toggleScreenShare()
{
    if (auto *engine = partyEngine()) {
        engine->toggleScreenShare();
    }
}

void EngineCallPort::flipCamera()
{
    if (auto *engine = partyEngine()) {
        engine->flipCamera();
    }
}

void EngineCallPort::setZoom(double factor)
{
    if (auto *engine = partyEngine()) {
        engine->setZoom(factor);
    }
}

void EngineCallPort::setAudioBalance(CallAudioBalance balance)
{
    if (auto *engine = partyEngine()) {
        engine->setAudioBalance(balance);
    }
}

QVariant EngineCallPort::localVideo() const
{
    const CallEngine *engine = partyEngine();
    // An invalid QVariant stands for both no engine and no stream, and QML sees it as undefined.
    return engine && engine->state().localVideo() ? QVariant::fromValue(*engine->state().localVideo()) : QVariant();
}

QVariant EngineCallPort::localScreen() const
{
    const CallEngine *engine = partyEngine();
    return engine && engine->state().localScreen() ? QVariant::fromValue(*engine->state().localScreen()) : QVariant();
}

QVariant EngineCallPort::remoteStream(const UserID &user) const
{
    const CallEngine *engine = partyEngine();
    if (!engine) {
        return {};
    }
    const auto stream = engine->state().remotes().remoteStream(user);
    return stream ? QVariant::fromValue(*stream) : QVariant();
}

// Goes to the controller rather than through `partyEngine()`, so a mute is reported even when no
// engine runs for this party.
void EngineCallPort::reportMute(bool muted, const SessionID &session)
{
    if (m_controller) {
        m_controller->reportMute(muted, session);
    }
}

// ---- parties ----

StoreSessionPartiesPort::StoreSessionPartiesPort(PartiesStore *store, QObject *parent)
    : SessionPartiesPort(parent)
    , m_store(store)
{
    // `store` is dereferenced here and must not be null. Only its later destruction is allowed
    // for, by the weak pointer the methods below check.
    connect(store, &PartiesStore::currentChanged, this, &SessionPartiesPort::changed);
    connect(&store->actions(), &PartyActionState::actionErrorChanged, this, &SessionPartiesPort::changed);
    connect(&store->socket(), &PartySocketBinding::realtimeChanged, this, &SessionPartiesPort::changed);
    for (auto signal : {&PartyOutgoingRings::changed, &PartyOutgoingRings::inviteSheetRequestChanged}) {
        connect(&store->outgoingRings(), signal, this, &SessionPartiesPort::changed);
    }
}

std::optional<PartyDTO> StoreSessionPartiesPort::current() const
{
    return m_store ? m_store->current() : std::nullopt;
}

QList<RingEntryDTO> StoreSessionPartiesPort::currentRingEntries() const
{
    return m_store ? m_store->outgoingRings().currentEntries() : QList<RingEntryDTO>{};
}

std::optional<QString> StoreSessionPartiesPort::actionError() const
{
    return m_store ? m_store->actions().actionError() : std::nullopt;
}

bool StoreSessionPartiesPort::isRealtime() const
{
    return m_store && m_store->socket().isRealtime();
}

std::optional<QUuid> StoreSessionPartiesPort::inviteSheetRequestID() const
{
    return m_store ? m_store->outgoingRings().inviteSheetRequestID() : std::nullopt;
}

void StoreSessionPartiesPort::clearInviteSheetRequest(const QUuid &request)
{
    if (m_store) {
        m_store->outgoingRings().clearInviteSheetRequest(request);
    }
}

// The store outlives neither the screen nor its tasks for sure, so each operation holds it weakly.
QCoro::Task<void> StoreSessionPartiesPort::leave()
{
    // The copy lives in the coroutine's frame, and nothing after the await touches `this`, so the
    // port may be deleted while the operation is suspended. With the store gone the task finishes
    // at once without doing anything.
    QPointer<PartiesStore> store = m_store;
    if (store) {
        auto leaving = store->leave(false);
        co_await leaving;
    }
}

QCoro::Task<void> StoreSessionPartiesPort::ringMember(UserID user)
{
    QPointer<PartiesStore> store = m_store;
    if (store) {
        auto ringing = store->outgoingRings().ringMember(std::move(user));
        co_await ringing;
    }
}

QCoro::Task<void> StoreSessionPartiesPort::addMember(UserID user)
{
    QPointer<PartiesStore> store = m_store;
    if (store) {
        auto adding = store->addMember(std::move(user));
        co_await adding;
    }
}

QCoro::Task<std::optional<InviteDTO>> StoreSessionPartiesPort::mintInvite()
{
    QPointer<PartiesStore> store = m_store;
    if (!store) {
        co_return std::nullopt;
    }
    auto minting = store->mintInvite(std::nullopt, std::nullopt);
    co_return co_await minting;
}

QCoro::Task<void> StoreSessionPartiesPort::runHeartbeatLoop(std::chrono::milliseconds interval, std::stop_token token)
{
    QPointer<PartiesStore> store = m_store;
    if (store) {
        auto beating = store->runHeartbeatLoop(interval, std::move(token));
        // The loop gets its own stop token by value, so the caller ends it through the stop source
        // and need not keep its token alive.
        co_await beating;
    }
}

// ---- contacts ----

EngineSessionContactsPort::EngineSessionContactsPort(std::shared_ptr<ContactsSyncEngine> engine, QObject *parent)
    : SessionContactsPort(parent)
    , m_engine(std::move(engine))
{
    // Both result signals matter beside the state: the friends or suggestions can change while the
    // engine stays in the same state.
    if (m_engine) {
        connect(m_engine.get(), &ContactsSyncEngine::stateChanged, this, &SessionContactsPort::changed);
        for (auto signal : {&ContactsSyncResults::friendsChanged, &ContactsSyncResults::suggestedUsersChanged}) {
            connect(m_engine->results(), signal, this, &SessionContactsPort::changed);
        }
    }
}

bool EngineSessionContactsPort::isSynced() const
{
    return m_engine && m_engine->stateKind() == ContactsSyncEngine::StateKind::Synced;
}

qint64 EngineSessionContactsPort::matchCount() const
{
    return m_engine ? m_engine->matchCount() : 0;
}

QList<ContactMatchDTO> EngineSessionContactsPort::people() const
{
    return m_engine ? m_engine->results()->people() : QList<ContactMatchDTO>{};
}

// ---- media leases ----

CoordinatorMediaLeaseHost::CoordinatorMediaLeaseHost(CallMediaCoordinator *media)
    : m_media(media)
{ }

void CoordinatorMediaLeaseHost::setActiveLease(const QUuid &id, const PartyID &party, const QString &surface)
{
    if (m_media) {
        m_media->setActiveLease(CallMediaLease{id, party, CallSurfaceID{surface}});
    }
}

CallMediaCoordinator *CoordinatorMediaLeaseHost::media() const
{
    return m_media;
}

void CoordinatorMediaLeaseHost::release(const QUuid &id)
{
    // A release may arrive after the coordinator has been destroyed; the weak pointer is null by
    // then and the call is ignored.
    if (m_media) {
        m_media->release(id);
    }
}

MediaLeaseHosts::MediaLeaseHosts() = default;

MediaLeaseHosts::~MediaLeaseHosts() = default;

partysession::MediaLeaseHost *MediaLeaseHosts::hostFor(CallMediaCoordinator *media)
{
    for (const auto &host : m_hosts) {
        // A host whose coordinator was destroyed returns null here, so a new coordinator that
        // happens to be allocated at the same address does not match it and gets a host of its
        // own.
        if (host->media() == media) {
            return host.get();
        }
    }
    // Hosts are held by pointer so that their addresses survive the vector's growth: the first
    // host handed out stays valid when a second coordinator adds another. None is removed before
    // this object is destroyed, since a screen may still hold one.
    m_hosts.push_back(std::make_unique<CoordinatorMediaLeaseHost>(media));
    return m_hosts.back().get();
}

} // namespace hv

#include "moc_SessionSurfacePorts.cpp"
