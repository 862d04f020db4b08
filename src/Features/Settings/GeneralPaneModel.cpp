/*
 * Keeps cached copies of the account, the photo permission and the sign-out progress for the pane
 * to draw. The account is read at construction and again on each `currentUserChanged`; the photo
 * permission is read at construction, each time the pane is shown and after the switch writes it.
 * Signing out runs as a detached coroutine, and a flag turns away further calls until it returns.
 */
#include "Features/Settings/GeneralPaneModel.h"

#include "Async/Detach.h"
#include "CoreModels/Notifying.h"

namespace hv::settings {

GeneralPaneModel::GeneralPaneModel(Dependencies dependencies, QObject *parent)
    : SettingsPaneModel(SettingsSection::General, parent)
    , m_dependencies(std::move(dependencies))
    , m_launchAtLogin(new LaunchAtLogin(m_dependencies.defaults, *m_dependencies.loginItem, this))
{
    connect(m_dependencies.account, &SettingsAccount::currentUserChanged, this, &GeneralPaneModel::readAccount);
    readAccount();
    readRecentPhotos();
}

QString GeneralPaneModel::subtitle() const
{
    return tr("Your Hovella account and desktop experience.");
}

void GeneralPaneModel::shown()
{
    // The entry may have been changed outside the app while the window was elsewhere.
    m_launchAtLogin->refresh();
    // The chat may have asked meanwhile.
    readRecentPhotos();
}

void GeneralPaneModel::readRecentPhotos()
{
    const bool allowed = m_dependencies.photos.allowed && m_dependencies.photos.allowed();
    hv::setNotifying(m_recentPhotosAllowed, allowed, this, &GeneralPaneModel::recentPhotosAllowedChanged);
}

void GeneralPaneModel::setRecentPhotosAllowed(bool allowed)
{
    if (m_dependencies.photos.setAllowed) {
        m_dependencies.photos.setAllowed(allowed);
    }
    // Reads the permission back instead of storing `allowed`, so without a `setAllowed` callable
    // the flag still shows what the port reports.
    readRecentPhotos();
}

void GeneralPaneModel::readAccount()
{
    Account account;
    // With no current user the default `Account` stands, which clears the name and phone along
    // with the signed-in flag.
    if (const auto user = m_dependencies.account->currentUser()) {
        account = {true, user->displayName, user->phoneE164.value_or(QString())};
    }
    hv::setNotifying(m_account, std::move(account), this, &GeneralPaneModel::accountChanged);
}

void GeneralPaneModel::signOut()
{
    if (m_signingOut) {
        return;
    }
    setSigningOut(true);
    detach(runSignOut(QPointer(this), QPointer(m_dependencies.account)));
}

// Static with guarded pointers because the pane or the account may be destroyed while it is
// suspended; a member coroutine would be left with a dangling `this`.
QCoro::Task<void> GeneralPaneModel::runSignOut(QPointer<GeneralPaneModel> self, QPointer<SettingsAccount> account)
{
    // The sign-out runs to its end even when the pane goes away meanwhile; only the flag goes with the pane.
    if (account) {
        co_await account->signOut();
    }
    if (self) {
        self->setSigningOut(false);
    }
}

void GeneralPaneModel::openApp()
{
    if (m_dependencies.openMainWindow) {
        m_dependencies.openMainWindow();
    }
}

void GeneralPaneModel::setSigningOut(bool signingOut)
{
    hv::setNotifying(m_signingOut, signingOut, this, &GeneralPaneModel::signingOutChanged);
}

} // namespace hv::settings

#include "moc_GeneralPaneModel.cpp"
