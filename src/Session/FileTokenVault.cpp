/*
 * Stores a session as JSON through a file vault, which does the reading, writing and deleting.
 */
#include "Session/FileTokenVault.h"

namespace hv {
namespace {

QString sessionFileName(QString key)
{
    // The key "a:b" gives "session-a-b.json".
    key.replace(u':', u'-');
    return QStringLiteral("session-") + key + QStringLiteral(".json");
}

} // namespace

FileTokenVault::FileTokenVault(const QString &key, const QString &baseDirectory)
    : m_file(sessionFileName(key), baseDirectory)
{ }

std::optional<StoredSession> FileTokenVault::load()
{
    const std::optional<QByteArray> json = m_file.load();
    // No stored file gives none without any parsing.
    return json ? StoredSession::fromJSON(*json) : std::nullopt;
}

void FileTokenVault::save(const StoredSession &session)
{
    m_file.save(session.toJSON());
}

void FileTokenVault::clear()
{
    m_file.clear();
}

} // namespace hv
