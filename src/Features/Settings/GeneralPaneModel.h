#pragma once

#include "Features/Settings/LaunchAtLogin.h"
#include "Features/Settings/SettingsPaneModel.h"
#include "Features/Settings/SettingsPorts.h"

#include <QCoroTask>

#include <QPointer>

#include <functional>

namespace hv::settings {

//! The General pane: the signed-in account with Sign Out, quick access to recent photos in the chat, and the
//! desktop behaviour (open at login, its status and the way back to the main window). Each pane reads the login item
//! afresh through its own LaunchAtLogin.
class GeneralPaneModel : public SettingsPaneModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings window")
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY accountChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY accountChanged)
    Q_PROPERTY(QString phoneNumber READ phoneNumber NOTIFY accountChanged)
    Q_PROPERTY(QString initials READ initials NOTIFY accountChanged)
    Q_PROPERTY(bool signingOut READ signingOut NOTIFY signingOutChanged)
    Q_PROPERTY(hv::LaunchAtLogin *launchAtLogin READ launchAtLogin CONSTANT)
    Q_PROPERTY(bool recentPhotosAllowed READ recentPhotosAllowed NOTIFY recentPhotosAllowedChanged)

public:
    struct Dependencies
    {
        SettingsAccount *account = nullptr;
        UserDefaults defaults;
        LoginItemService *loginItem = nullptr;
        //! Brings the main window forward.
        std::function<void()> openMainWindow;
        SettingsPhotos photos; // none: the switch shows off and changes nothing
    };

    GeneralPaneModel(Dependencies dependencies, QObject *parent = nullptr);

    QString subtitle() const override;
    void shown() override;

    bool signedIn() const { return m_account.signedIn; }
    QString displayName() const { return m_account.name; }
    QString phoneNumber() const { return m_account.phone; }
    QString initials() const { return settings::initials(m_account.name); }
    bool signingOut() const { return m_signingOut; }
    LaunchAtLogin *launchAtLogin() const { return m_launchAtLogin; }
    bool recentPhotosAllowed() const { return m_recentPhotosAllowed; }

    //! Signs out once; the button stays disabled until the sign-out has returned.
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void openApp();
    //! The switch: grants or withdraws the chat's quick access; the chat reads it again when its window is next
    //! active.
    Q_INVOKABLE void setRecentPhotosAllowed(bool allowed);

Q_SIGNALS:
    void accountChanged();
    void signingOutChanged();
    void recentPhotosAllowedChanged();

private:
    struct Account
    {
        bool signedIn = false;
        QString name;
        QString phone;

        bool operator==(const Account &) const = default;
    };

    void readAccount();
    void readRecentPhotos();
    void setSigningOut(bool signingOut);
    static QCoro::Task<void> runSignOut(QPointer<GeneralPaneModel> self, QPointer<SettingsAccount> account);

    Dependencies m_dependencies;
    LaunchAtLogin *m_launchAtLogin; // child
    Account m_account;
    bool m_signingOut = false;
    bool m_recentPhotosAllowed = false;
};

} // namespace hv::settings
