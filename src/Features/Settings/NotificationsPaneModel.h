#pragma once

#include "Async/TaskHandle.h"
#include "Features/Settings/SettingsPaneModel.h"
#include "Features/Settings/SettingsPorts.h"

#include <QCoroTask>

#include <QPointer>

namespace hv::settings {

//! The Notifications pane: whether the desktop shows the app's alerts (a ring while the window is elsewhere),
//! the request while nothing was asked yet, and otherwise the desktop's notification settings.
class NotificationsPaneModel : public SettingsPaneModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings window")
    Q_PROPERTY(QString statusWord READ statusWord NOTIFY authorizationChanged)
    //! Whether the status word is the one that draws in green.
    Q_PROPERTY(bool allowed READ allowed NOTIFY authorizationChanged)
    Q_PROPERTY(QString explanation READ explanation NOTIFY authorizationChanged)
    Q_PROPERTY(bool canRequest READ canRequest NOTIFY authorizationChanged)
    Q_PROPERTY(bool hasSystemSettings READ hasSystemSettings CONSTANT)
    Q_PROPERTY(bool requesting READ requesting NOTIFY requestingChanged)
    Q_PROPERTY(QString note READ note CONSTANT)

public:
    struct Dependencies
    {
        SettingsNotifications notifications;
        SettingsDesktop desktop;
    };

    NotificationsPaneModel(Dependencies dependencies, QObject *parent = nullptr);

    QString subtitle() const override;
    void shown() override;
    void activated() override;

    NotificationAuthorizationStatus authorization() const { return m_authorization; }
    QString statusWord() const { return notificationStatusWord(m_authorization); }
    bool allowed() const { return isAllowedWord(statusWord()); }
    QString explanation() const;
    //! "Allow Notifications" shows only while nothing was asked yet; "Notification Settings…" otherwise.
    bool canRequest() const { return m_authorization == NotificationAuthorizationStatus::NotDetermined; }
    bool hasSystemSettings() const;
    bool requesting() const { return m_requesting; }
    QString note() const;

    //! Asks once; the button stays disabled until the answer and the next reading are in.
    Q_INVOKABLE void requestAuthorization();
    Q_INVOKABLE void openSystemSettings();

Q_SIGNALS:
    void authorizationChanged();
    void requestingChanged();

private:
    void refresh();
    void setAuthorization(NotificationAuthorizationStatus status);
    void setRequesting(bool requesting);
    QCoro::Task<void> refreshRun(std::stop_token token);
    static QCoro::Task<void> requestRun(QPointer<NotificationsPaneModel> self);

    Dependencies m_dependencies;
    NotificationAuthorizationStatus m_authorization = NotificationAuthorizationStatus::NotDetermined;
    bool m_requesting = false;
    TaskHandle m_refresh; // ends with the pane
};

} // namespace hv::settings
