/*
 * Holds the telemetry metadata behind one mutex. Setters replace a whole value under the lock and
 * getters return copies made under it, so callers work on their copy without holding the lock.
 */
#include "Observability/ObservabilityState.h"

#include "Observability/InstallationID.h"

#include <QSettings>

namespace hv {

using namespace Qt::StringLiterals;

ObservabilityState::ObservabilityState(QUuid installationID)
    : m_installationID(installationID)
{ }

QUuid ObservabilityState::storedInstallationID(QSettings &defaults)
{
    return loadOrCreateInstallationID(defaults,
                                      QString::fromLatin1(kObservabilityInstallationIDKey),
                                      UuidTextCase::Lower);
}

MetadataSnapshot ObservabilityState::snapshot() const
{
    std::lock_guard lock(m_lock);
    // The result is built before the guard releases the lock, so a concurrent setter can't slip in
    // between the two copies.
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
    // Of several concurrent callers, just the first gets false and may treat the bootstrap as its
    // own. Nothing in this class clears the flag again.
    return std::exchange(m_bootstrapAttempted, true);
}

bool ObservabilityState::bootstrapAttempted() const
{
    std::lock_guard lock(m_lock);
    return m_bootstrapAttempted;
}

} // namespace hv
