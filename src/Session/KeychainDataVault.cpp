#include "Session/KeychainDataVault.h"

#include "Platform/SessionCredentialStore.h"

#include <QtGlobal>

namespace hv {

KeychainDataVault::KeychainDataVault(QString service,
                                     QString account,
                                     std::optional<QString> accessGroup,
                                     std::shared_ptr<SessionCredentialStore> store)
    : m_service(std::move(service))
    , m_account(std::move(account))
    , m_accessGroup(std::move(accessGroup))
    , m_store(std::move(store))
{ }

std::optional<QByteArray> KeychainDataVault::load()
{
    return m_store->read(m_service, m_account, m_accessGroup);
}

void KeychainDataVault::save(const QByteArray &blob)
{
    if (!m_store->write(blob, m_service, m_account, m_accessGroup)) {
        qWarning("KeychainDataVault: save failed for %s", qUtf8Printable(m_service));
    }
}

void KeychainDataVault::clear()
{
    m_store->remove(m_service, m_account, m_accessGroup);
}

} // namespace hv
