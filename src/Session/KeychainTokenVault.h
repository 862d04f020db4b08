#pragma once

#include "Session/TokenVault.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace hv {

class SessionCredentialStore;

//! The session in one keyring item per API server, with migration of items left at legacy locations.
class KeychainTokenVault final : public TokenVault
{
public:
    struct Location
    {
        QString service;
        std::optional<QString> accessGroup;
        bool operator==(const Location &) const = default;
    };

    static inline const QString kCurrentService = QStringLiteral("dev.hovella.app.session");
    static QStringList legacyServices() { return {QStringLiteral("dev.pellam.app.session")}; }

    //! `key` tells the servers apart ("127.0.0.1:8000"). Legacy locations are searched only when a legacy
    //! access group is given: one per legacy service, in order.
    KeychainTokenVault(const QString &key,
                       std::optional<QString> accessGroup,
                       std::optional<QString> legacyAccessGroup,
                       const QStringList &legacyServices,
                       std::shared_ptr<SessionCredentialStore> store);

    std::optional<StoredSession> load() override;
    QCoro::Task<Loaded> loadAsync() override;
    //! Writes only what differs from the item as last loaded or saved: some keyrings ask the user at every write.
    //! Saving and clearing return at once; the keyring is written in the background, in the order asked.
    void save(const StoredSession &session) override;
    void clear() override;
    void setFailureHandler(std::function<void(QString)> handler) override;
    QCoro::Task<void> settled() override;

    //! What the failure handler is told.
    static QString saveFailedMessage();
    static QString clearFailedMessage();

    const QString &account() const { return m_account; }
    const Location &current() const { return m_current; }
    const QList<Location> &legacy() const { return m_legacy; }

private:
    //! What a background save or clear still uses once it is back on the caller's thread: it may outlive the vault.
    struct Shared
    {
        //! The current item's bytes as this vault last read or asked to write them.
        std::optional<QByteArray> known;
        std::function<void(QString)> failed;
        //! A failed save was told and no save has been kept since: the next failures are not told again (a sign-in
        //! saves its session more than once, each save failing alike on a keyring that cannot keep it).
        bool saveFailureTold = false;
    };

    struct Items;

    std::optional<QByteArray> read(const Location &location) const;
    void cleanUpLegacy();
    QCoro::Task<void> saveInBackground(QByteArray bytes);
    QCoro::Task<void> clearInBackground();

    QString m_account;
    Location m_current;
    QList<Location> m_legacy;
    std::shared_ptr<SessionCredentialStore> m_store;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

} // namespace hv
