#pragma once

#include "Session/FileDataVault.h"
#include "Session/TokenVault.h"

#include <QString>

namespace hv {

//! The session in a JSON file of the user's application data, readable by its owner only. Never chosen
//! automatically: the token lies on disk unencrypted, so it serves only where the user asked for it.
class FileTokenVault final : public TokenVault
{
public:
    //! The file is <base>/Hovella/session-<key, every ':' as '-'>.json; creating the vault creates the folder.
    explicit FileTokenVault(const QString &key, const QString &baseDirectory = FileDataVault::defaultBaseDirectory());

    std::optional<StoredSession> load() override;
    void save(const StoredSession &session) override;
    void clear() override;

    const QString &path() const { return m_file.path(); }

private:
    FileDataVault m_file;
};

} // namespace hv
