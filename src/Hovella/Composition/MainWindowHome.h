#pragma once

#include "Async/Clock.h"
#include "CoreModels/Identifier.h"
#include "Hovella/Composition/CallScreenWarmUp.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <memory>
#include <optional>

namespace hv {
class AppServices;
class SignedInGraph;
class IncomingRingModel;
class SessionController;
namespace onboarding {
class FullAppInviteModel;
class RootRouter;
} // namespace onboarding
namespace home {
class HomeBinding;
class HomeController;
} // namespace home
namespace createhang {
class CreatePartySheetModel;
}
namespace partylist {
class FriendInviteShareModel;
class ProfilePhotoStore;
class ProfileSheetModel;
} // namespace partylist

//! What the main window's home shows, kept beside the root view: the home of the signed-in user while the root
//! view routes to it, and the models of the sheets and the ring overlay laid over it. The onboarding area cannot
//! build the home (the home builds on it), so the application does it here.
//!
//! A home exists while the router shows the home screen over a graph and the session has a user; it is dropped
//! when that ends or the graph changes. Each sheet's model is made when the home asks for the sheet (a new one
//! per create request) and dropped when the sheet goes. Dropped objects are deleted on a later turn, after the
//! views that show them have let go. Main thread only.
class MainWindowHome : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("Features/Home/HomeController.h")
    Q_MOC_INCLUDE("Features/Parties/IncomingRingModel.h")
    Q_MOC_INCLUDE("Features/CreateHang/CreatePartySheetModel.h")
    Q_MOC_INCLUDE("Features/PartyList/Profile/ProfileSheetModel.h")
    Q_MOC_INCLUDE("Features/PartyList/Profile/ProfilePhotoStore.h")
    Q_MOC_INCLUDE("Features/PartyList/FriendInvite/FriendInviteShareModel.h")
    Q_PROPERTY(hv::home::HomeController *home READ home NOTIFY homeChanged)
    Q_PROPERTY(hv::IncomingRingModel *ring READ ring NOTIFY homeChanged)
    Q_PROPERTY(hv::createhang::CreatePartySheetModel *createSheet READ createSheet NOTIFY createSheetChanged)
    Q_PROPERTY(hv::partylist::ProfileSheetModel *profileSheet READ profileSheet NOTIFY profileSheetChanged)
    Q_PROPERTY(hv::partylist::FriendInviteShareModel *inviteShare READ inviteShare NOTIFY inviteShareChanged)
    Q_PROPERTY(hv::partylist::ProfilePhotoStore *photos READ photos CONSTANT)
    Q_PROPERTY(hv::CallScreenWarmUp *callScreenWarmUp READ callScreenWarmUp CONSTANT)

public:
    //! Every argument must outlive this object. The home is built over `services`' graph while the router shows
    //! that graph.
    MainWindowHome(onboarding::RootRouter *router,
                   AppServices *services,
                   onboarding::FullAppInviteModel *invite,
                   partylist::ProfilePhotoStore *photos,
                   std::shared_ptr<Clock> clock,
                   QObject *parent = nullptr);
    ~MainWindowHome() override;

    home::HomeController *home() const;
    IncomingRingModel *ring() const { return m_ring; }
    createhang::CreatePartySheetModel *createSheet() const { return m_createSheet; }
    partylist::ProfileSheetModel *profileSheet() const { return m_profileSheet; }
    partylist::FriendInviteShareModel *inviteShare() const { return m_inviteShare; }
    partylist::ProfilePhotoStore *photos() const { return m_photos; }
    //! The call screen's one-off warm-up, while the home is still with nothing over it.
    CallScreenWarmUp *callScreenWarmUp() const { return m_callScreenWarmUp; }

Q_SIGNALS:
    void homeChanged();
    void createSheetChanged();
    void profileSheetChanged();
    void inviteShareChanged();

private:
    //! Makes or drops the home to match the router and the session.
    void follow();
    void build(SignedInGraph *stack);
    void drop();
    void followHangPicker();
    void followProfile();
    void followFriendInvite();
    //! Tells the warm-up whether the home shows with nothing over it, and whether a call has shown.
    void followQuiet();

    QPointer<onboarding::RootRouter> m_router;
    QPointer<AppServices> m_services;
    QPointer<SessionController> m_session;
    QPointer<onboarding::FullAppInviteModel> m_invite;
    partylist::ProfilePhotoStore *m_photos;
    std::shared_ptr<Clock> m_clock;

    QPointer<SignedInGraph> m_stack;
    std::optional<UserID> m_user;
    home::HomeBinding *m_binding = nullptr;
    IncomingRingModel *m_ring = nullptr;
    createhang::CreatePartySheetModel *m_createSheet = nullptr;
    std::optional<QUuid> m_createRequest; // the request the sheet was made for
    partylist::ProfileSheetModel *m_profileSheet = nullptr;
    partylist::FriendInviteShareModel *m_inviteShare = nullptr;
    CallScreenWarmUp *m_callScreenWarmUp;
};

} // namespace hv
