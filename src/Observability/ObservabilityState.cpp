#include "Observability/ObservabilityState.h"

#include "Observability/InstallationID.h"

#include <QSettings>

namespace hv {

using namespace Qt::StringLiterals;

ObservabilityState::ObservabilityState(QUuid installationID)
    : m_installationID(installationID)
{ }

ObservabilityState &ObservabilityState::shared()
{
    // A function-local static is initialised exactly once even when threads race to it; the defaults
    // are read and written inside that initialisation only.
    static ObservabilityState *state = [] {
        QSettings defaults(standardDefaultsPath(), QSettings::IniFormat);
        return new ObservabilityState(loadOrCreateInstallationID(defaults,
                                                                 QString::fromLatin1(kObservabilityInstallationIDKey),
                                                                 UuidTextCase::Lower));
    }();
    return *state;
}

MetadataSnapshot ObservabilityState::snapshot() const
{
    std::lock_guard lock(m_lock);
    return MetadataSnapshot{m_app, m_authentication, m_installationID};
}

AppMetadata ObservabilityState::app() const
{
    std::lock_guard lock(m_lock);
    return m_app;
}

void ObservabilityState::setApp(const AppMetadata &app)
{
    std::lock_guard lock(m_lock);
    m_app = app;
}

std::optional<AuthenticationContext> ObservabilityState::authentication() const
{
    std::lock_guard lock(m_lock);
    return m_authentication;
}

void ObservabilityState::setAuthentication(std::optional<AuthenticationContext> authentication)
{
    std::lock_guard lock(m_lock);
    m_authentication = std::move(authentication);
}

bool ObservabilityState::markBootstrapAttempted()
{
    std::lock_guard lock(m_lock);
    return std::exchange(m_bootstrapAttempted, true);
}

bool ObservabilityState::bootstrapAttempted() const
{
    std::lock_guard lock(m_lock);
    return m_bootstrapAttempted;
}

} // namespace hv
