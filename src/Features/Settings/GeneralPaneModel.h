#pragma once

#include "Features/Settings/LaunchAtLogin.h"
#include "Features/Settings/SettingsPaneModel.h"
#include "Features/Settings/SettingsPorts.h"

#include <QCoroTask>

#include <QPointer>

#include <functional>

namespace hv::settings {

//! The General pane: the signed-in account with Sign Out, and the desktop behaviour (open at login, its status
//! and the way back to the main window). Each pane reads the login item afresh through its own LaunchAtLogin.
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

public:
    struct Dependencies
    {
        SettingsAccount *account = nullptr;
        UserDefaults defaults;
        LoginItemService *loginItem = nullptr;
        //! Brings the main window forward.
        std::function<void()> openMainWindow;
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

    //! Signs out once; the button stays disabled until the sign-out has returned.
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void openApp();

Q_SIGNALS:
    void accountChanged();
    void signingOutChanged();

private:
    struct Account
    {
        bool signedIn = false;
        QString name;
        QString phone;

        bool operator==(const Account &) const = default;
    };

    void readAccount();
    void setSigningOut(bool signingOut);
    static QCoro::Task<void> runSignOut(QPointer<GeneralPaneModel> self, QPointer<SettingsAccount> account);

    Dependencies m_dependencies;
    LaunchAtLogin *m_launchAtLogin; // child
    Account m_account;
    bool m_signingOut = false;
};

} // namespace hv::settings
