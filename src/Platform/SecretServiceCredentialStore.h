#pragma once

#include "Platform/SessionCredentialStore.h"

namespace hv {

//! The desktop keyring (Secret Service over D-Bus) through libsecret's synchronous API.
//! Items carry the attributes service, account and access_group under one schema; access_group is always
//! stored ("" for none), because a Secret Service search matches every item that has at least the given
//! attributes: leaving the group out of a query would also match, and delete, the copy inside a group.
//! The keyring has no accessibility classes; items live in the default collection.
class SecretServiceCredentialStore final : public SessionCredentialStore
{
public:
    std::optional<QByteArray>
    read(const QString &service, const QString &account, const std::optional<QString> &accessGroup) const override;
    bool insertIfAbsent(const QByteArray &data,
                        const QString &service,
                        const QString &account,
                        const std::optional<QString> &accessGroup) override;
    bool write(const QByteArray &data,
               const QString &service,
               const QString &account,
               const std::optional<QString> &accessGroup) override;
    void remove(const QString &service, const QString &account, const std::optional<QString> &accessGroup) override;

    //! The schema name stored with every item.
    static constexpr const char *kSchemaName = "dev.hovella.Credential";
};

} // namespace hv
