/*
 * Declares a blob vault over a shared credential store; the service, account and group given at
 * construction pick the item for every later call.
 */
#pragma once

#include "Session/DataVault.h"

#include <QString>

#include <memory>
#include <optional>

namespace hv {

// A forward declaration is enough here, since the header only holds a shared pointer to the store.
class SessionCredentialStore;

//! A blob in one keyring item.
class KeychainDataVault final : public DataVault
{
public:
    //! The music service's connection record.
    static inline const QString kSpotifyService = QStringLiteral("dev.hovella.app.spotify");
    static inline const QString kSpotifyAccount = QStringLiteral("oauth");

    KeychainDataVault(QString service,
                      QString account,
                      std::optional<QString> accessGroup,
                      std::shared_ptr<SessionCredentialStore> store);

    std::optional<QByteArray> load() override;
    void save(const QByteArray &blob) override;
    void clear() override;

private:
    QString m_service;
    QString m_account;
    std::optional<QString> m_accessGroup;
    // Shared because queued saves and deletes hold it too.
    std::shared_ptr<SessionCredentialStore> m_store;
};

} // namespace hv
