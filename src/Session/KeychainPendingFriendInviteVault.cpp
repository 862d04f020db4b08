#include "Session/KeychainPendingFriendInviteVault.h"

#include "Async/Detach.h"
#include "Platform/SessionCredentialStore.h"

#include <QStringDecoder>

namespace hv {

KeychainPendingFriendInviteVault::KeychainPendingFriendInviteVault(const QString &key,
                                                                   std::optional<QString> accessGroup,
                                                                   std::shared_ptr<SessionCredentialStore> store)
    : m_service(kService)
    , m_account(QStringLiteral("invite@") + key)
    , m_store(std::move(store))
{
    if (accessGroup) {
        m_accessGroup = accessGroup->trimmed();
    }
}

std::optional<QString> KeychainPendingFriendInviteVault::readToken(const std::optional<QString> &group) const
{
    const auto bytes = m_store->read(m_service, m_account, group);
    if (!bytes) {
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString token = decoder(*bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return token;
}

QCoro::Task<PendingFriendInviteVault::Loaded> KeychainPendingFriendInviteVault::loadTokenAsync()
{
    if (m_accessGroup) {
        co_return Loaded{loadToken(), false}; // moving a copy between groups reads and writes in turn
    }
    auto reading = m_store->readAsync(m_service, m_account, m_accessGroup);
    const CredentialRead read = co_await reading;
    if (read.failure) {
        co_return Loaded{std::nullopt, true};
    }
    if (!read.value) {
        co_return Loaded{};
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString token = decoder(*read.value);
    co_return Loaded{decoder.hasError() ? std::nullopt : std::optional<QString>(std::move(token)), false};
}

std::optional<QString> KeychainPendingFriendInviteVault::loadToken()
{
    if (auto token = readToken(m_accessGroup)) {
        return token;
    }
    if (!m_accessGroup) {
        return std::nullopt;
    }
    auto token = readToken(std::nullopt);
    if (!token) {
        return std::nullopt;
    }
    const bool moved = m_store->write(token->toUtf8(), m_service, m_account, m_accessGroup);
    // An empty group addresses the very item without group: deleting "the other copy" would then delete
    // the one just written, so the delete happens only when the two are distinct items.
    if (moved && !SessionCredentialStore::normalizedGroup(m_accessGroup).isEmpty()) {
        m_store->remove(m_service, m_account, std::nullopt);
    }
    return token;
}

// Both return at once: the keyring may wait on the user, and it is written in the background in the order asked.
void KeychainPendingFriendInviteVault::saveToken(const QString &token)
{
    detach(m_store->inBackground(
        [store = m_store, bytes = token.toUtf8(), service = m_service, account = m_account, group = m_accessGroup] {
            if (!store->write(bytes, service, account, group)
                && !(group && store->write(bytes, service, account, {}))) {
                qWarning("KeychainPendingFriendInviteVault: the invite could not be kept");
            }
        }));
}

void KeychainPendingFriendInviteVault::clearToken()
{
    detach(m_store->inBackground([store = m_store, service = m_service, account = m_account, group = m_accessGroup] {
        bool removed = store->remove(service, account, group);
        if (group) {
            removed = store->remove(service, account, std::nullopt) && removed;
        }
        if (!removed) {
            qWarning("KeychainPendingFriendInviteVault: the invite could not be deleted");
        }
    }));
}

} // namespace hv
