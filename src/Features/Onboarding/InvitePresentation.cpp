/*
 * Combines two conditions into one flag for the window: the invite model wants to be shown and the
 * session is ready. Changes of the invite model arrive by signal, while session changes need a
 * call to refresh().
 */
#include "Features/Onboarding/InvitePresentation.h"

#include "CoreModels/Notifying.h"
#include "Features/Onboarding/FullAppInviteModel.h"
#include "Session/SessionController.h"

namespace hv::onboarding {

InvitePresentation::InvitePresentation(SessionController *session,
                                       FullAppInviteModel *invite,
                                       InviteSheetModel::FriendAccepted onFriendAccepted,
                                       QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_invite(invite)
{
    if (!invite)
        return;
    connect(invite, &FullAppInviteModel::presentedChanged, this, &InvitePresentation::refresh);
    // The sheet's token callback holds the session weakly, so a call after the session is gone
    // yields no token.
    const QPointer<SessionController> sessionRef(session);
    m_sheet = new InviteSheetModel(
        invite,
        [sessionRef] {
            return sessionRef ? sessionRef->bearerToken() : std::nullopt;
        },
        std::move(onFriendAccepted),
        this);
}

void InvitePresentation::refresh()
{
    const bool presented = m_invite && m_invite->isPresented() && m_session
                           && m_session->stateKind() == SessionController::StateKind::Ready;
    hv::setNotifying(m_presented, presented, this, &InvitePresentation::presentedChanged);
}

void InvitePresentation::dismiss()
{
    // The flag is not cleared here; it follows when the model reports its own change.
    if (m_invite)
        m_invite->dismiss();
}

} // namespace hv::onboarding

#include "moc_InvitePresentation.cpp"
