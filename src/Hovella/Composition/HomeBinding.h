#pragma once

#include "Async/Clock.h"
#include "CoreModels/UserRecords.h"
#include "Features/Home/HomeController.h"

#include <QObject>

#include <memory>

namespace hv {
class SignedInGraph;
class SessionController;
namespace onboarding {
class FullAppInviteModel;
}
} // namespace hv

namespace hv::home {

//! Connects a home to the signed-in graph: the parties store, the contacts engine and the create requests of
//! `stack`, the session's token and sign-out, and the invite model. Owns the home and what it reads through.
//! Made by the main window when the session is ready; dropped with the home.
class HomeBinding : public QObject
{
    Q_OBJECT
    Q_PROPERTY(hv::home::HomeController *controller READ controller CONSTANT)

public:
    //! `stack`, `session` and `invite` must outlive the binding. A graph without a contacts engine or parties
    //! store gives empty lists.
    HomeBinding(UserDTO user,
                SessionController *session,
                SignedInGraph *stack,
                onboarding::FullAppInviteModel *invite,
                std::shared_ptr<Clock> clock,
                QObject *parent = nullptr);
    ~HomeBinding() override;

    HomeController *controller() const { return m_controller; }

private:
    // The adapters go after the home, which holds plain pointers to them.
    std::unique_ptr<HomeParties> m_parties;
    std::unique_ptr<HomeContacts> m_contacts;
    std::unique_ptr<HomeCreateRequests> m_requests;
    std::unique_ptr<CallWindowPresenting> m_presentation;
    HomeController *m_controller = nullptr;
};

} // namespace hv::home
