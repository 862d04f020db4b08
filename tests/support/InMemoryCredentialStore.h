#pragma once

#include "Platform/SessionCredentialStore.h"

#include <QStringList>

#include <functional>
#include <map>
#include <tuple>

namespace hv::test {

//! Credential items in memory, with the addressing of the keyring (no group and "" are the same item),
//! a log of the calls made, and switches that make operations fail or let another writer step in.
class InMemoryCredentialStore final : public SessionCredentialStore
{
public:
    using Key = std::tuple<QString, QString, QString>;

    std::optional<QByteArray>
    read(const QString &service, const QString &account, const std::optional<QString> &accessGroup) const override
    {
        calls.append(QStringLiteral("read ") + describe(service, account, accessGroup));
        if (failReads) {
            return std::nullopt;
        }
        if (failNextReads > 0) {
            --failNextReads;
            return std::nullopt;
        }
        const auto it = items.find(key(service, account, accessGroup));
        return it == items.end() ? std::nullopt : std::optional<QByteArray>(it->second);
    }

    QCoro::Task<CredentialRead>
    readAsync(QString service, QString account, std::optional<QString> accessGroup) const override
    {
        if (unreadable) {
            calls.append(QStringLiteral("read ") + describe(service, account, accessGroup));
            co_return CredentialRead{std::nullopt, unreadable};
        }
        co_return CredentialRead{read(service, account, accessGroup), std::nullopt};
    }

    bool insertIfAbsent(const QByteArray &data,
                        const QString &service,
                        const QString &account,
                        const std::optional<QString> &accessGroup) override
    {
        calls.append(QStringLiteral("insert ") + describe(service, account, accessGroup));
        bool ok = !failInserts && items.emplace(key(service, account, accessGroup), data).second;
        if (afterInsert) {
            afterInsert();
        }
        return ok;
    }

    bool write(const QByteArray &data,
               const QString &service,
               const QString &account,
               const std::optional<QString> &accessGroup) override
    {
        calls.append(QStringLiteral("write ") + describe(service, account, accessGroup));
        if (failWritesFor.contains(normalizedGroup(accessGroup)) || failWrites) {
            return false;
        }
        items[key(service, account, accessGroup)] = data;
        if (afterWrite) {
            afterWrite();
        }
        return true;
    }

    bool remove(const QString &service, const QString &account, const std::optional<QString> &accessGroup) override
    {
        calls.append(QStringLiteral("delete ") + describe(service, account, accessGroup));
        if (failRemoves) {
            return false;
        }
        items.erase(key(service, account, accessGroup));
        return true;
    }

    static Key key(const QString &service, const QString &account, const std::optional<QString> &group)
    {
        return Key{service, account, normalizedGroup(group)};
    }
    static QString describe(const QString &service, const QString &account, const std::optional<QString> &group)
    {
        return service + u' ' + account + QStringLiteral(" [") + normalizedGroup(group) + u']';
    }

    std::map<Key, QByteArray> items;
    mutable QStringList calls;
    bool failReads = false;
    //! Asynchronous reads fail with this sentence, as a keyring left locked does.
    std::optional<QString> unreadable;
    //! This many reads fail before reads work again (a keyring that was briefly locked).
    mutable int failNextReads = 0;
    bool failInserts = false;
    bool failWrites = false;
    bool failRemoves = false;
    //! Writes into these groups ("" for none) fail.
    QStringList failWritesFor;
    //! Runs after every insert attempt and every successful write: a second writer acting in between.
    std::function<void()> afterInsert;
    std::function<void()> afterWrite;
};

} // namespace hv::test
