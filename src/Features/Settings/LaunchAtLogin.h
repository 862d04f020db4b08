#pragma once

#include "Platform/LoginItemService.h"
#include "Platform/UserDefaults.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace hv {

//! The "open at login" preference (on unless the user turned it off), the login item that carries it out,
//! and the status line the General settings pane shows under its switch. Short-lived view state: each General
//! pane makes its own, and it holds only the values last read.
class LaunchAtLogin : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the General pane")
    Q_PROPERTY(bool preferenceEnabled READ preferenceEnabled NOTIFY preferenceEnabledChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(bool requiresApproval READ requiresApproval NOTIFY statusChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorMessageChanged)

public:
    static constexpr auto kPreferenceKey = "hovella.mac.open-at-login.v1";

    LaunchAtLogin(UserDefaults defaults, LoginItemService &loginItem, QObject *parent = nullptr);

    bool preferenceEnabled() const { return m_preferenceEnabled; }
    LoginItemStatus status() const { return m_status; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    QString statusText() const;
    bool requiresApproval() const { return m_status == LoginItemStatus::RequiresApproval; }
    bool hasError() const { return m_errorMessage.has_value(); }

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void setEnabled(bool enabled);
    Q_INVOKABLE void openLoginItemsSettings();

    //! Once at launch: a first launch stores the default (on); an enabled preference registers a missing
    //! login item, silently when that fails; a stored "off" is left alone.
    static void applyStoredPreference(UserDefaults defaults, LoginItemService &loginItem);

Q_SIGNALS:
    void preferenceEnabledChanged();
    void statusChanged();
    void errorMessageChanged();
    void statusTextChanged();

private:
    static bool storedPreference(const UserDefaults &defaults);
    void setPreferenceEnabled(bool enabled);
    void setStatus(LoginItemStatus status);
    void setErrorMessage(std::optional<QString> message);
    void updateStatusText();

    UserDefaults m_defaults;
    LoginItemService &m_loginItem;
    bool m_preferenceEnabled = true;
    LoginItemStatus m_status = LoginItemStatus::NotRegistered;
    std::optional<QString> m_errorMessage;
    QString m_statusText; // as last announced: one change of the line is one signal
    bool m_holdStatusText = false;
};

} // namespace hv
