#pragma once

#include "Features/Home/HomePorts.h"

#include <QPointer>

#include <memory>

namespace hv {
class ContactsSyncEngine;
class SessionController;
namespace onboarding {
class FullAppInviteModel;
}
} // namespace hv

namespace hv::home {

//! The home's view of a parties store; with no store the lists stay empty and the actions do nothing.
class StoreParties final : public HomeParties
{
public:
    explicit StoreParties(PartiesStore *store);

    const QList<PartyDTO> &parties() const override;
    PartiesStore::ListState listState() const override;
    std::optional<PartyDTO> current() const override;
    bool isStartingSession() const override;
    bool isRealtime() const override;
    std::optional<QString> actionError() const override;
    bool lastRefreshFailed() const override;
    QCoro::Task<void> refresh() override;
    QCoro::Task<void> startParty(QList<UserID> members, std::optional<PartyID> preferred) override;
    QCoro::Task<void> join(PartyDTO party) override;

private:
    void catchUpOnRungParties();
    static QCoro::Task<void> catchUp(QPointer<StoreParties> self, QPointer<PartiesStore> store);

    QPointer<PartiesStore> m_store;
    QList<PartyDTO> m_empty;
    bool m_catchingUp = false;
};

//! The home's view of the contacts engine; with no engine the lists stay empty.
class EngineContacts final : public HomeContacts
{
public:
    explicit EngineContacts(std::shared_ptr<ContactsSyncEngine> engine);

    const QList<ContactMatchDTO> &friends() const override;
    QList<ContactMatchDTO> people() const override;
    void startObserving() override;
    QCoro::Task<void> sync() override;
    QCoro::Task<void> syncIfStale() override;

private:
    std::shared_ptr<ContactsSyncEngine> m_engine;
    QList<ContactMatchDTO> m_empty;
};

//! The session's token and sign-out, and the invite model's two calls.
class SessionAccount final : public HomeAccount
{
public:
    SessionAccount(SessionController *session, onboarding::FullAppInviteModel *invite);

    std::optional<QString> token() const override;
    QCoro::Task<void> signOut() override;
    QCoro::Task<void> checkDeferredInvite(std::optional<QString> bearer) override;
    QCoro::Task<FriendInviteDTO> createFriendInvite(std::optional<QString> bearer) override;

private:
    QPointer<SessionController> m_session;
    QPointer<onboarding::FullAppInviteModel> m_invite;
};

} // namespace hv::home
