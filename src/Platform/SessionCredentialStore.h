#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace hv {

//! What an asynchronous read found: the item's bytes, no item, or a store that could not be read at all (a keyring
//! left locked, none on the desktop), with the reason as a sentence for the user.
struct CredentialRead
{
    std::optional<QByteArray> value;
    std::optional<QString> failure;
};

//! Small secret items addressed by service, account and an optional access group.
//! The synchronous operations never throw: a failed read is no item, a failed write or delete is false.
//! No access group and an empty access group address the same item.
class SessionCredentialStore
{
public:
    virtual ~SessionCredentialStore() = default;

    //! Reads without holding up the caller's thread, for stores that may wait on the user (a keyring that asks to
    //! be unlocked), and tells a store that could not be read from one without the item. By default, `read`.
    virtual QCoro::Task<CredentialRead>
    readAsync(QString service, QString account, std::optional<QString> accessGroup) const
    {
        co_return CredentialRead{read(service, account, accessGroup), std::nullopt};
    }

    virtual std::optional<QByteArray>
    read(const QString &service, const QString &account, const std::optional<QString> &accessGroup) const = 0;
    //! Adds the item; false when one is already there or the store refused it.
    virtual bool insertIfAbsent(const QByteArray &data,
                                const QString &service,
                                const QString &account,
                                const std::optional<QString> &accessGroup) = 0;
    //! Adds the item or replaces the data of the existing one.
    virtual bool write(const QByteArray &data,
                       const QString &service,
                       const QString &account,
                       const std::optional<QString> &accessGroup) = 0;
    //! Deleting what is not there is no failure; false when the store could not be asked or refused.
    virtual bool remove(const QString &service, const QString &account, const std::optional<QString> &accessGroup) = 0;

    //! Runs `work`, which calls this store's synchronous operations, where it cannot hold up the caller's thread,
    //! after everything handed to the store before it (background work and asynchronous reads, in order), and
    //! resumes the caller on its own thread. Writing to a keyring may wait on the user as long as reading does.
    //! By default, at once on the caller's thread.
    virtual QCoro::Task<void> inBackground(std::function<void()> work)
    {
        work();
        co_return;
    }

    //! The stored form of an access group: none and "" are the same group.
    static QString normalizedGroup(const std::optional<QString> &accessGroup)
    {
        return accessGroup.value_or(QString());
    }
};

} // namespace hv
