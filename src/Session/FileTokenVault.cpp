#include "Session/FileTokenVault.h"

#include "Platform/ApplicationSupport.h"
#include "Platform/OwnerOnlyFile.h"

#include <QFile>

namespace hv {

FileTokenVault::FileTokenVault(const QString &key, const QString &baseDirectory)
{
    const QString folder = baseDirectory + QStringLiteral("/Hovella");
    // Owner-only, like the files: in a folder others may write to, someone else could swap the file.
    OwnerOnlyFile::makeOwnerOnlyDirectory(folder);
    QString name = key;
    name.replace(u':', u'-');
    m_path = folder + QStringLiteral("/session-") + name + QStringLiteral(".json");
}

QString FileTokenVault::defaultBaseDirectory()
{
    return applicationSupportDirectory();
}

std::optional<StoredSession> FileTokenVault::load()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return StoredSession::fromJSON(file.readAll());
}

void FileTokenVault::save(const StoredSession &session)
{
    // The new file is owner-only from its creation; the mode change afterwards also tightens a file left
    // from an earlier, more permissive version when the write itself failed.
    OwnerOnlyFile::writeAtomically(m_path, session.toJSON());
    OwnerOnlyFile::restrictToOwner(m_path);
}

void FileTokenVault::clear()
{
    QFile::remove(m_path);
}

} // namespace hv
