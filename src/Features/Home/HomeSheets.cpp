/*
 * Keeps the flags that say which sheet is up and runs the two account calls behind them, fetching
 * an invite and signing out. Each setter goes through setNotifying with its own signal. The
 * loading and signing-out flags are raised before their tasks start, so a second press during a
 * run returns early.
 */
#include "Features/Home/HomeSheets.h"

#include "Async/Detach.h"
#include "CoreModels/Notifying.h"

#include <QMetaObject>

namespace hv::home {

HomeSheets::HomeSheets(std::shared_ptr<HomeAccount> account, QObject *parent)
    : QObject(parent)
    , m_account(std::move(account))
{ }

QString HomeSheets::friendInviteURL() const
{
    return m_friendInvite ? m_friendInvite->url.toString() : QString();
}

void HomeSheets::toggleAccount()
{
    setAccountPresented(!m_accountPresented);
}

void HomeSheets::setAccountPresented(bool presented)
{
    // Only the step from closed to open resets the flag; setting true on an open popover must
    // leave a sign-out under way marked as such.
    if (presented && !m_accountPresented) {
        setSigningOut(false); // a popover shown anew has not started a sign-out
    }
    hv::setNotifying(m_accountPresented, presented, this, &HomeSheets::accountPresentedChanged);
}

void HomeSheets::editProfile()
{
    setAccountPresented(false);
    // On a later turn, once the popover has begun to close.
    QMetaObject::invokeMethod(
        this,
        [this] {
            setProfilePresented(true);
        },
        Qt::QueuedConnection);
}

void HomeSheets::dismissProfile()
{
    setProfilePresented(false);
    // Raised on every call, since nothing here tells whether the photo was changed.
    ++m_avatarVersion;
    Q_EMIT avatarVersionChanged();
}

void HomeSheets::inviteFriend()
{
    if (m_friendInviteLoading) {
        return;
    }
    setFriendInviteLoading(true);
    detach(inviteFriendTask(this, m_account));
}

QCoro::Task<void> HomeSheets::inviteFriendTask(QPointer<HomeSheets> self, std::shared_ptr<HomeAccount> account)
{
    // A QCoro task runs at once up to its first suspension, so self is still set here. An invite
    // already held is shown again without a fetch.
    if (!self->m_friendInvite && account) {
        std::optional<FriendInviteDTO> made;
        try {
            auto create = account->createFriendInvite(account->token());
            made = co_await std::move(create);
        } catch (...) {
            made.reset(); // no sheet and no message: the button simply comes back
        }
        // The sheets may have been destroyed during the wait, so self is tested before its first
        // use after it.
        if (!self) {
            co_return;
        }
        self->setFriendInvite(std::move(made));
    }
    // Reached after a fetch, a failure or no fetch at all: the sheet opens only if there is an
    // invite. Loading is cleared last, so a new press is refused until then.
    self->setFriendInvitePresented(self->m_friendInvite.has_value());
    self->setFriendInviteLoading(false);
}

void HomeSheets::dismissFriendInvite()
{
    setFriendInvitePresented(false);
    setFriendInvite(std::nullopt); // the next invite is a new one
}

void HomeSheets::signOut()
{
    // Without an account the flag must stay down, as no task would follow it.
    if (m_signingOut || !m_account) {
        return;
    }
    setSigningOut(true); // never cleared here: signing out replaces the home
    detach(signOutTask(m_account));
}

QCoro::Task<void> HomeSheets::signOutTask(std::shared_ptr<HomeAccount> account)
{
    // The task holds the account by shared pointer and uses nothing of the sheets, so it does not
    // depend on their lifetime.
    auto signOut = account->signOut();
    co_await std::move(signOut);
}

void HomeSheets::setProfilePresented(bool presented)
{
    hv::setNotifying(m_profilePresented, presented, this, &HomeSheets::profilePresentedChanged);
}

void HomeSheets::setFriendInvitePresented(bool presented)
{
    hv::setNotifying(m_friendInvitePresented, presented, this, &HomeSheets::friendInvitePresentedChanged);
}

void HomeSheets::setFriendInvite(std::optional<FriendInviteDTO> invite)
{
    hv::setNotifying(m_friendInvite, std::move(invite), this, &HomeSheets::friendInviteChanged);
}

void HomeSheets::setFriendInviteLoading(bool loading)
{
    hv::setNotifying(m_friendInviteLoading, loading, this, &HomeSheets::friendInviteLoadingChanged);
}

void HomeSheets::setSigningOut(bool signingOut)
{
    hv::setNotifying(m_signingOut, signingOut, this, &HomeSheets::signingOutChanged);
}

} // namespace hv::home

#include "moc_HomeSheets.cpp"
