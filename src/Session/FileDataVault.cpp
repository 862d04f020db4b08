#include "Session/FileDataVault.h"

#include "Platform/ApplicationSupport.h"
#include "Platform/OwnerOnlyFile.h"

#include <QFile>

namespace hv {

FileDataVault::FileDataVault(const QString &fileName, const QString &baseDirectory)
{
    const QString folder = baseDirectory + QStringLiteral("/Hovella");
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
    if (!OwnerOnlyFile::writeAtomically(m_path, blob) || !OwnerOnlyFile::restrictToOwner(m_path)) {
        qWarning("FileDataVault: save failed");
    }
}

void FileDataVault::clear()
{
    QFile::remove(m_path);
}

} // namespace hv
