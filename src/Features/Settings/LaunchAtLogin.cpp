#include "Features/Settings/LaunchAtLogin.h"

#include "CoreModels/Notifying.h"

#include <QCoreApplication>

#include <utility>

using namespace Qt::StringLiterals;

namespace hv {

namespace {
const QString &preferenceKey()
{
    static const QString key = QString::fromLatin1(LaunchAtLogin::kPreferenceKey);
    return key;
}
} // namespace

LaunchAtLogin::LaunchAtLogin(UserDefaults defaults, LoginItemService &loginItem, QObject *parent)
    : QObject(parent)
    , m_defaults(std::move(defaults))
    , m_loginItem(loginItem)
    , m_status(loginItem.status())
{
    connect(this, &LaunchAtLogin::preferenceEnabledChanged, this, &LaunchAtLogin::updateStatusText);
    connect(this, &LaunchAtLogin::statusChanged, this, &LaunchAtLogin::updateStatusText);
    connect(this, &LaunchAtLogin::errorMessageChanged, this, &LaunchAtLogin::updateStatusText);
    refresh();
    m_statusText = statusText();
}

void LaunchAtLogin::updateStatusText()
{
    if (m_holdStatusText)
        return;
    QString text = statusText();
    hv::setNotifying(m_statusText, std::move(text), this, &LaunchAtLogin::statusTextChanged);
}

bool LaunchAtLogin::storedPreference(const UserDefaults &defaults)
{
    const QVariant stored = defaults.value(preferenceKey());
    return !stored.isValid() || stored.toBool();
}

void LaunchAtLogin::refresh()
{
    // Both values are read before the line is recomposed, so it never shows a half-updated state.
    m_holdStatusText = true;
    setPreferenceEnabled(storedPreference(m_defaults));
    setStatus(m_loginItem.status());
    m_holdStatusText = false;
    updateStatusText();
}

void LaunchAtLogin::setEnabled(bool enabled)
{
    m_holdStatusText = true;
    setErrorMessage(std::nullopt);
    m_defaults.setValue(preferenceKey(), enabled);
    // A save that fails (a full disk) leaves the file as it was: the choice holds for this run only, and is said.
    const bool saved = m_defaults.sync();
    const LoginItemStatus current = m_loginItem.status();
    std::optional<QString> failure;
    // "Not found" means this build cannot be registered: switching on changes nothing but the preference.
    if (enabled && current == LoginItemStatus::NotRegistered)
        failure = m_loginItem.registerItem();
    else if (!enabled && current != LoginItemStatus::NotRegistered)
        failure = m_loginItem.unregisterItem();
    if (!saved)
        failure = QCoreApplication::translate("hv::LaunchAtLogin",
                                              "Hovella could not save this setting, so it lasts only until Hovella "
                                              "quits. Check that your disk has free space, then try again.");
    if (failure)
        setErrorMessage(std::move(failure));
    refresh();
}

void LaunchAtLogin::openLoginItemsSettings()
{
    m_loginItem.openSettings();
}

void LaunchAtLogin::applyStoredPreference(UserDefaults defaults, LoginItemService &loginItem)
{
    if (!defaults.contains(preferenceKey())) {
        defaults.setValue(preferenceKey(), true);
        defaults.sync();
    }
    if (!storedPreference(defaults))
        return;
    // Registered items are registered again too: the app may have moved since, and the entry must start this copy
    // (the service writes only what changed).
    const LoginItemStatus status = loginItem.status();
    if (status == LoginItemStatus::NotRegistered || status == LoginItemStatus::Enabled)
        (void)loginItem.registerItem(); // the settings pane tells the user when this did not take
}

QString LaunchAtLogin::statusText() const
{
    if (m_errorMessage)
        return *m_errorMessage;
    switch (m_status) {
    case LoginItemStatus::NotRegistered:
        return m_preferenceEnabled ? u"Hovella could not register as a login item."_s
                                   : u"Hovella will not open automatically."_s;
    case LoginItemStatus::Enabled:
        return u"Hovella opens after you log in."_s;
    case LoginItemStatus::RequiresApproval:
        return u"Allow Hovella to run in the background in your system settings."_s;
    case LoginItemStatus::NotFound:
        return u"Login-item registration is unavailable in this build."_s;
    }
    return u"Login-item status is unavailable."_s;
}

void LaunchAtLogin::setPreferenceEnabled(bool enabled)
{
    hv::setNotifying(m_preferenceEnabled, enabled, this, &LaunchAtLogin::preferenceEnabledChanged);
}

void LaunchAtLogin::setStatus(LoginItemStatus status)
{
    hv::setNotifying(m_status, status, this, &LaunchAtLogin::statusChanged);
}

void LaunchAtLogin::setErrorMessage(std::optional<QString> message)
{
    hv::setNotifying(m_errorMessage, std::move(message), this, &LaunchAtLogin::errorMessageChanged);
}

} // namespace hv

#include "moc_LaunchAtLogin.cpp"
