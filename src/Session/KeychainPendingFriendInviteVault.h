#pragma once

#include "Session/PendingFriendInviteVault.h"

#include <memory>

namespace hv {

class SessionCredentialStore;

//! The pending invite token in a keyring item of its own. A token saved without the access group (because
//! saving into the group failed, or by an older version) moves into the group on the next load.
class KeychainPendingFriendInviteVault final : public PendingFriendInviteVault
{
public:
    static inline const QString kService = QStringLiteral("dev.hovella.app.pending-friend-invite");

    //! `key` as for the session vault; the access group is trimmed (a group of blanks becomes "").
    KeychainPendingFriendInviteVault(const QString &key,
                                     std::optional<QString> accessGroup,
                                     std::shared_ptr<SessionCredentialStore> store);

    std::optional<QString> loadToken() override;
    //! The item in the vault's own group only; a copy without group is moved by `loadToken`.
    QCoro::Task<Loaded> loadTokenAsync() override;
    void saveToken(const QString &token) override;
    void clearToken() override;

    const QString &service() const { return m_service; }
    const QString &account() const { return m_account; }
    const std::optional<QString> &accessGroup() const { return m_accessGroup; }

private:
    std::optional<QString> readToken(const std::optional<QString> &group) const;

    QString m_service;
    QString m_account;
    std::optional<QString> m_accessGroup;
    std::shared_ptr<SessionCredentialStore> m_store;
};

} // namespace hv
