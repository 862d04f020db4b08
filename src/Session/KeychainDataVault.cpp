/*
 * Keeps a blob in the keyring item named by service, account and optional group. Loading asks the
 * store directly and returns its answer, while saving and clearing are queued as background jobs
 * whose failures are only logged.
 */
#include "Session/KeychainDataVault.h"

#include "Async/Detach.h"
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
    // Synchronous, so the caller waits for the keyring.
    return m_store->read(m_service, m_account, m_accessGroup);
}

// Both return at once: the keyring may wait on the user, and it is written in the background in the order asked.
void KeychainDataVault::save(const QByteArray &blob)
{
    // The job captures copies and a share of the store, never `this`, so it can still run after
    // the vault is gone.
    detach(
        m_store->inBackground([store = m_store, blob, service = m_service, account = m_account, group = m_accessGroup] {
            if (!store->write(blob, service, account, group)) {
                qWarning("KeychainDataVault: save failed for %s", qUtf8Printable(service));
            }
        }));
}

void KeychainDataVault::clear()
{
    detach(m_store->inBackground([store = m_store, service = m_service, account = m_account, group = m_accessGroup] {
        // Uses the same three values as the save, so it addresses the same item.
        if (!store->remove(service, account, group)) {
            qWarning("KeychainDataVault: delete failed for %s", qUtf8Printable(service));
        }
    }));
}

} // namespace hv
