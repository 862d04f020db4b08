#pragma once

#include "Platform/SessionCredentialStore.h"

#include <functional>
#include <memory>

namespace hv {

//! The desktop keyring (Secret Service over D-Bus) through libsecret's synchronous API.
//! Items carry the attributes service, account and access_group under one schema; access_group is always
//! stored ("" for none), because a Secret Service search matches every item that has at least the given
//! attributes: leaving the group out of a query would also match, and delete, the copy inside a group.
//! The keyring has no accessibility classes; items live in the default collection.
//!
//! `readAsync` and `inBackground` run on one worker thread of the store, in the order they were asked for, so a
//! read after a write sees it: unlocking may prompt the user for as long as they take, and the app's windows, its
//! quit path and its signals must go on meanwhile. The application quitting dismisses a read's prompt still open.
//! Destroying the store lets the work already handed to it finish for up to two seconds (a sign-out's delete must
//! not be lost to a quick quit), then dismisses what still waits on the user and waits for the worker.
class SecretServiceCredentialStore final : public SessionCredentialStore
{
public:
    SecretServiceCredentialStore();
    ~SecretServiceCredentialStore() override;

    QCoro::Task<CredentialRead>
    readAsync(QString service, QString account, std::optional<QString> accessGroup) const override;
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
    bool remove(const QString &service, const QString &account, const std::optional<QString> &accessGroup) override;
    QCoro::Task<void> inBackground(std::function<void()> work) override;

    //! The schema name stored with every item.
    static constexpr const char *kSchemaName = "dev.hovella.Credential";

    //! The sentences a read that could not be made ends with.
    static QString lockedMessage();
    static QString unavailableMessage();

private:
    struct Pending;
    std::unique_ptr<Pending> m_pending;
};

} // namespace hv
