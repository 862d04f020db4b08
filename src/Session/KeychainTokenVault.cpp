#include "Session/KeychainTokenVault.h"

#include "Platform/SessionCredentialStore.h"

#include <QtGlobal>

namespace hv {

KeychainTokenVault::KeychainTokenVault(const QString &key,
                                       std::optional<QString> accessGroup,
                                       std::optional<QString> legacyAccessGroup,
                                       const QStringList &legacyServices,
                                       std::shared_ptr<SessionCredentialStore> store)
    : m_account(QStringLiteral("session@") + key)
    , m_current{kCurrentService, std::move(accessGroup)}
    , m_store(std::move(store))
{
    if (legacyAccessGroup && !legacyServices.isEmpty()) {
        for (const QString &service : legacyServices) {
            m_legacy.append(Location{service, legacyAccessGroup});
        }
    }
}

std::optional<QByteArray> KeychainTokenVault::read(const Location &location) const
{
    return m_store->read(location.service, m_account, location.accessGroup);
}

void KeychainTokenVault::cleanUpLegacy()
{
    for (const Location &location : std::as_const(m_legacy)) {
        m_store->remove(location.service, m_account, location.accessGroup);
    }
}

std::optional<StoredSession> KeychainTokenVault::load()
{
    if (const auto bytes = read(m_current)) {
        m_known = bytes;
        // A damaged current item wins over any legacy item: migrating then would resurrect an older session.
        auto session = StoredSession::fromJSON(*bytes);
        if (session) {
            cleanUpLegacy();
        }
        return session;
    }
    for (const Location &location : std::as_const(m_legacy)) {
        const auto legacyBytes = read(location);
        if (!legacyBytes) {
            continue;
        }
        auto legacySession = StoredSession::fromJSON(*legacyBytes);
        if (!legacySession) {
            continue;
        }
        const bool inserted =
            m_store->insertIfAbsent(*legacyBytes, m_current.service, m_account, m_current.accessGroup);
        if (inserted && read(m_current) == legacyBytes) {
            m_known = legacyBytes;
            cleanUpLegacy();
            return legacySession;
        }
        // The copy did not take, or someone else wrote the current item meanwhile: that item wins. The
        // legacy item stays until a migration is verified.
        if (const auto currentBytes = read(m_current)) {
            return StoredSession::fromJSON(*currentBytes);
        }
        return legacySession;
    }
    return std::nullopt;
}

QCoro::Task<TokenVault::Loaded> KeychainTokenVault::loadAsync()
{
    auto reading = m_store->readAsync(m_current.service, m_account, m_current.accessGroup);
    const CredentialRead current = co_await reading;
    if (current.failure) {
        co_return Loaded{std::nullopt, current.failure};
    }
    if (current.value) {
        m_known = current.value;
        auto session = StoredSession::fromJSON(*current.value);
        if (session) {
            cleanUpLegacy();
        }
        co_return Loaded{std::move(session), std::nullopt};
    }
    if (m_legacy.isEmpty()) {
        co_return Loaded{};
    }
    // Migrating a legacy item reads and writes several items in turn; the keyring is open by now.
    co_return Loaded{load(), std::nullopt};
}

void KeychainTokenVault::save(const StoredSession &session)
{
    const QByteArray bytes = session.toJSON();
    if (m_known == bytes) {
        return;
    }
    if (!m_store->write(bytes, m_current.service, m_account, m_current.accessGroup) || read(m_current) != bytes) {
        qWarning("KeychainTokenVault: save failed");
        m_known.reset();
        return;
    }
    m_known = bytes;
    cleanUpLegacy();
}

void KeychainTokenVault::clear()
{
    m_known.reset();
    m_store->remove(m_current.service, m_account, m_current.accessGroup);
    cleanUpLegacy();
}

} // namespace hv
