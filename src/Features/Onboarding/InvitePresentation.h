#pragma once

#include "Features/Onboarding/InviteSheetModel.h"

#include <QObject>
#include <QPointer>
#include <QtQmlIntegration>

namespace hv {
class SessionController;
}

namespace hv::onboarding {

class FullAppInviteModel;

//! The friend invite as the main window presents it: its sheet, shown only over a ready account, so that an
//! invite opened earlier waits through sign-in. Without an invite model there is no sheet and nothing shows.
//! Main thread only.
class InvitePresentation : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the root router")
    Q_PROPERTY(bool presented READ isPresented NOTIFY presentedChanged)
    Q_PROPERTY(hv::onboarding::FullAppInviteModel *model READ model CONSTANT)
    Q_PROPERTY(hv::onboarding::InviteSheetModel *sheet READ sheet CONSTANT)

public:
    //! `invite` may be null; `onFriendAccepted` runs when the sheet made a new friend.
    InvitePresentation(SessionController *session,
                       FullAppInviteModel *invite,
                       InviteSheetModel::FriendAccepted onFriendAccepted,
                       QObject *parent = nullptr);

    bool isPresented() const { return m_presented; }
    FullAppInviteModel *model() const { return m_invite; }
    InviteSheetModel *sheet() const { return m_sheet; }

    //! The session's state changed: whether the sheet shows is read again.
    void refresh();

    //! The invite sheet was closed by the user or the window.
    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    void presentedChanged();

private:
    QPointer<SessionController> m_session;
    QPointer<FullAppInviteModel> m_invite;
    InviteSheetModel *m_sheet = nullptr; // child; none without an invite model
    bool m_presented = false;
};

} // namespace hv::onboarding
