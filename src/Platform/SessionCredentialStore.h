#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace hv {

//! Small secret items addressed by service, account and an optional access group.
//! Every operation is synchronous and never reports an error: a failed read is no item, a failed write is false.
//! No access group and an empty access group address the same item.
class SessionCredentialStore
{
public:
    virtual ~SessionCredentialStore() = default;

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
    //! Deleting what is not there is no failure.
    virtual void remove(const QString &service, const QString &account, const std::optional<QString> &accessGroup) = 0;

    //! The stored form of an access group: none and "" are the same group.
    static QString normalizedGroup(const std::optional<QString> &accessGroup)
    {
        return accessGroup.value_or(QString());
    }
};

} // namespace hv
