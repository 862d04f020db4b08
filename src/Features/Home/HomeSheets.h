#pragma once

#include "CoreModels/FriendInviteRecords.h"
#include "Features/Home/HomePorts.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace hv::home {

//! The home's account popover and what it leads to: the profile sheet, signing out, and the friend invite the
//! sidebar fetches and the share sheet shows. Each flag notifies on its own change.
//!
//! Tasks are not stored: they run to their end, each guarding the sheets with a QPointer. Main thread only.
class HomeSheets : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the home")

    Q_PROPERTY(bool accountPresented READ isAccountPresented NOTIFY accountPresentedChanged)
    Q_PROPERTY(bool profilePresented READ isProfilePresented NOTIFY profilePresentedChanged)
    Q_PROPERTY(int avatarVersion READ avatarVersion NOTIFY avatarVersionChanged)
    Q_PROPERTY(bool friendInvitePresented READ isFriendInvitePresented NOTIFY friendInvitePresentedChanged)
    Q_PROPERTY(QString friendInviteURL READ friendInviteURL NOTIFY friendInviteChanged)
    Q_PROPERTY(bool friendInviteLoading READ isFriendInviteLoading NOTIFY friendInviteLoadingChanged)
    Q_PROPERTY(bool signingOut READ isSigningOut NOTIFY signingOutChanged)

public:
    //! Without an account, nothing can be fetched or signed out.
    explicit HomeSheets(std::shared_ptr<HomeAccount> account, QObject *parent = nullptr);

    bool isAccountPresented() const { return m_accountPresented; }
    bool isProfilePresented() const { return m_profilePresented; }
    //! Raised each time the profile sheet closes, so avatars load the photo again.
    int avatarVersion() const { return m_avatarVersion; }
    bool isFriendInvitePresented() const { return m_friendInvitePresented; }
    const std::optional<FriendInviteDTO> &friendInvite() const { return m_friendInvite; }
    QString friendInviteURL() const;
    bool isFriendInviteLoading() const { return m_friendInviteLoading; }
    bool isSigningOut() const { return m_signingOut; }

    Q_INVOKABLE void toggleAccount();
    Q_INVOKABLE void setAccountPresented(bool presented);
    //! Closes the popover and opens the profile sheet on a later turn.
    Q_INVOKABLE void editProfile();
    Q_INVOKABLE void dismissProfile();
    //! Fetches an invite (once per sheet) and shows it; a failure shows nothing and the button comes back.
    Q_INVOKABLE void inviteFriend();
    Q_INVOKABLE void dismissFriendInvite();
    Q_INVOKABLE void signOut();

Q_SIGNALS:
    void accountPresentedChanged();
    void profilePresentedChanged();
    void avatarVersionChanged();
    void friendInvitePresentedChanged();
    void friendInviteChanged();
    void friendInviteLoadingChanged();
    void signingOutChanged();

private:
    static QCoro::Task<void> inviteFriendTask(QPointer<HomeSheets> self, std::shared_ptr<HomeAccount> account);
    static QCoro::Task<void> signOutTask(std::shared_ptr<HomeAccount> account);

    void setProfilePresented(bool presented);
    void setFriendInvitePresented(bool presented);
    void setFriendInvite(std::optional<FriendInviteDTO> invite);
    void setFriendInviteLoading(bool loading);
    void setSigningOut(bool signingOut);

    std::shared_ptr<HomeAccount> m_account;
    bool m_accountPresented = false;
    bool m_profilePresented = false;
    int m_avatarVersion = 0;
    bool m_friendInvitePresented = false;
    std::optional<FriendInviteDTO> m_friendInvite;
    bool m_friendInviteLoading = false;
    bool m_signingOut = false;
};

} // namespace hv::home
