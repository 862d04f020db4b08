#pragma once

#include "Async/Clock.h"
#include "CoreModels/UserRecords.h"
#include "Features/PartyList/CompactHome/AllPartiesModel.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace hv {
class SignedInGraph;
class SessionController;
class IncomingRingModel;
namespace onboarding {
class FullAppInviteModel;
}
} // namespace hv

namespace hv::partylist {

//! The single-column home over a signed-in graph: its parties store, contacts engine, create requests, call
//! presentation and window router, the friend invites and deferred invite of the invite model, and the rings of
//! the graph's ring half. The application coming back to the foreground runs the stale-sync check.
class AllPartiesBinding : public QObject
{
    Q_OBJECT
    Q_PROPERTY(hv::partylist::AllPartiesModel *home READ home CONSTANT)

public:
    struct Extras
    {
        std::function<void(const QString &)> copyToPasteboard;
        std::shared_ptr<EmailComposing> email;
        //! The profile photos kept on this machine; must outlive the binding.
        QPointer<ProfilePhotoStore> photos;
    };

    //! `stack`, `session` and `invite` must outlive the binding.
    AllPartiesBinding(UserDTO user,
                      SessionController *session,
                      SignedInGraph *stack,
                      onboarding::FullAppInviteModel *invite,
                      std::shared_ptr<Clock> clock,
                      Extras extras = {},
                      QObject *parent = nullptr);
    ~AllPartiesBinding() override;

    AllPartiesModel *home() const { return m_home; }

private:
    std::unique_ptr<CreatePartyRequests> m_requests;
    std::unique_ptr<CallWindowPresenting> m_presentation;
    IncomingRingModel *m_ring = nullptr;
    AllPartiesModel *m_home = nullptr;
};

} // namespace hv::partylist
