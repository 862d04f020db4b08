#pragma once

#include "Platform/SessionCredentialStore.h"

#include <QString>

#include <map>
#include <tuple>

namespace hv {

//! Credential items kept in one JSON file instead of the keyring, for machines without a Secret Service
//! (kiosks, headless runs). Only ever used when chosen explicitly: the secrets lie on disk unencrypted,
//! protected by the file's owner-only mode alone. Writes replace the file atomically.
class FileCredentialStore final : public SessionCredentialStore
{
public:
    //! `path` is the file; its directory must exist.
    explicit FileCredentialStore(QString path);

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

    QString path() const { return m_path; }

private:
    using Key = std::tuple<QString, QString, QString>;
    using Items = std::map<Key, QByteArray>;
    //! None when the file exists but cannot be read or parsed: then it is left alone rather than overwritten.
    std::optional<Items> load() const;
    bool store(const Items &items) const;

    QString m_path;
};

} // namespace hv
