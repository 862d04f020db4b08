#pragma once

#include "CoreModels/Identifier.h"
#include "Features/PartySession/PartySessionPorts.h"

#include <QPointer>

#include <memory>
#include <vector>

namespace hv {

class CallControlIntent;
class CallEngine;
class CallMediaCoordinator;
class CallSceneCoordinator;
class CallSessionController;
class ContactsSyncEngine;
class PartiesStore;

//! The call of one party as the in-call screen sees it: the party's control intent from the call scenes, and
//! the call session controller's engine while it runs for that party. Main thread only.
class EngineCallPort final : public partysession::PartyCallPort
{
    Q_OBJECT
public:
    //! `controller` may be null (a graph that runs no call media): the screen then shows the intent only.
    EngineCallPort(PartyID party,
                   CallSceneCoordinator *scenes,
                   CallSessionController *controller,
                   QObject *parent = nullptr);
    ~EngineCallPort() override;

    bool intentMuted() const override;
    bool intentCameraEnabled() const override;
    std::optional<QString> intentCameraError() const override;
    void setIntentMuted(bool muted) override;

    std::optional<partysession::CallEngineSnapshot> engine() const override;
    void setMuted(bool muted) override;
    void setCameraEnabled(bool enabled) override;
    void toggleScreenShare() override;
    void flipCamera() override;
    void setZoom(double factor) override;
    void setAudioBalance(CallAudioBalance balance) override;
    QVariant localVideo() const override;
    QVariant localScreen() const override;
    QVariant remoteStream(const UserID &user) const override;
    void reportMute(bool muted, const SessionID &session) override;

    //! The running engine when it carries this party's call.
    CallEngine *partyEngine() const;

private:
    void watchEngine();

    const PartyID m_party;
    std::shared_ptr<CallControlIntent> m_intent;
    QPointer<CallSessionController> m_controller;
    QMetaObject::Connection m_engineConnection;
};

//! The parties store as the in-call screen uses it.
class StoreSessionPartiesPort final : public partysession::SessionPartiesPort
{
    Q_OBJECT
public:
    explicit StoreSessionPartiesPort(PartiesStore *store, QObject *parent = nullptr);

    std::optional<PartyDTO> current() const override;
    QList<RingEntryDTO> currentRingEntries() const override;
    std::optional<QString> actionError() const override;
    bool isRealtime() const override;
    std::optional<QUuid> inviteSheetRequestID() const override;
    void clearInviteSheetRequest(const QUuid &request) override;

    QCoro::Task<void> leave() override;
    QCoro::Task<void> ringMember(UserID user) override;
    QCoro::Task<void> addMember(UserID user) override;
    QCoro::Task<std::optional<InviteDTO>> mintInvite() override;
    QCoro::Task<void> runHeartbeatLoop(std::chrono::milliseconds interval, std::stop_token token) override;

private:
    QPointer<PartiesStore> m_store;
};

//! The contacts sync engine's matches, offered by the invite sheet.
class EngineSessionContactsPort final : public partysession::SessionContactsPort
{
    Q_OBJECT
public:
    //! `engine` may be null: nobody is offered.
    explicit EngineSessionContactsPort(std::shared_ptr<ContactsSyncEngine> engine, QObject *parent = nullptr);

    bool isSynced() const override;
    qint64 matchCount() const override;
    QList<ContactMatchDTO> people() const override;

private:
    std::shared_ptr<ContactsSyncEngine> m_engine;
};

//! Media leases of the screens, kept by the user's call media coordinator.
class CoordinatorMediaLeaseHost final : public partysession::MediaLeaseHost
{
public:
    explicit CoordinatorMediaLeaseHost(CallMediaCoordinator *media);

    void setActiveLease(const QUuid &id, const PartyID &party, const QString &surface) override;
    void release(const QUuid &id) override;
    CallMediaCoordinator *media() const;

private:
    QPointer<CallMediaCoordinator> m_media;
};

//! The lease hosts of the app, one per media coordinator, made on first use. A screen's lease task releases its
//! lease a turn after the screen is gone, possibly after the call surfaces too, so the application keeps this
//! for its whole run and hands it to the surfaces; a host whose coordinator is gone does nothing.
class MediaLeaseHosts
{
public:
    MediaLeaseHosts();
    ~MediaLeaseHosts();
    MediaLeaseHosts(const MediaLeaseHosts &) = delete;
    MediaLeaseHosts &operator=(const MediaLeaseHosts &) = delete;

    //! The host over `media`: the same one for every call with the same coordinator.
    partysession::MediaLeaseHost *hostFor(CallMediaCoordinator *media);

private:
    std::vector<std::unique_ptr<CoordinatorMediaLeaseHost>> m_hosts;
};

} // namespace hv
