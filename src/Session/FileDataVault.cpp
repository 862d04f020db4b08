#include "Session/FileDataVault.h"

#include "Platform/ApplicationSupport.h"
#include "Platform/OwnerOnlyFile.h"

#include <QFile>

namespace hv {

FileDataVault::FileDataVault(const QString &fileName, const QString &baseDirectory)
{
    const QString folder = baseDirectory + u'/' + QString::fromLatin1(kApplicationDataFolder);
    // Owner-only, like the files: in a folder others may write to, someone else could swap the file.
    OwnerOnlyFile::makeOwnerOnlyDirectory(folder);
    m_path = folder + u'/' + fileName;
}

QString FileDataVault::defaultBaseDirectory()
{
    return applicationSupportDirectory();
}

std::optional<QByteArray> FileDataVault::load()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

void FileDataVault::save(const QByteArray &blob)
{
    // The new file is owner-only from its creation; the mode change afterwards also tightens a file left
    // from an earlier, more permissive version when the write itself failed.
    const bool written = OwnerOnlyFile::writeAtomically(m_path, blob);
    const bool restricted = OwnerOnlyFile::restrictToOwner(m_path);
    if (!written || !restricted) {
        qWarning("FileDataVault: save failed");
    }
}

void FileDataVault::clear()
{
    QFile::remove(m_path);
}

} // namespace hv
