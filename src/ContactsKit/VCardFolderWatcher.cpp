#include "ContactsKit/VCardFolderWatcher.h"

#include "ContactsKit/Logging.h"
#include "ContactsKit/VCardFolderAddressBook.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

namespace hv {

VCardFolderWatcher::VCardFolderWatcher(QString folder, QObject *parent)
    : AddressBookChangeSource(parent)
    , m_folder(std::move(folder))
{
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &VCardFolderWatcher::onPathChanged);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &VCardFolderWatcher::onPathChanged);
    rewatch();
}

void VCardFolderWatcher::setFolder(const QString &folder)
{
    if (folder == m_folder) {
        return;
    }
    m_folder = folder;
    rewatch();
    Q_EMIT changed();
}

QStringList VCardFolderWatcher::watchedPaths() const
{
    return m_watcher.directories() + m_watcher.files();
}

void VCardFolderWatcher::rewatch()
{
    QStringList wanted;
    if (QFileInfo(m_folder).isDir()) {
        wanted.append(m_folder);
        QDirIterator dirs(m_folder, QDir::AllDirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (dirs.hasNext()) {
            wanted.append(dirs.next());
        }
        const QStringList files = VCardFolderAddressBook::vCardFiles(m_folder);
        if (files.size() > kMaxWatchedFiles) {
            qCWarning(lcContacts, "vcard watcher files=%lld watching folders only", qint64(files.size()));
        } else {
            wanted += files;
        }
    }
    const QStringList current = watchedPaths();
    const QSet<QString> wantedSet(wanted.cbegin(), wanted.cend());
    const QSet<QString> currentSet(current.cbegin(), current.cend());
    QStringList gone;
    for (const QString &path : current) {
        if (!wantedSet.contains(path)) {
            gone.append(path);
        }
    }
    if (!gone.isEmpty()) {
        m_watcher.removePaths(gone);
    }
    QStringList added;
    for (const QString &path : wanted) {
        if (!currentSet.contains(path)) {
            added.append(path);
        }
    }
    if (!added.isEmpty()) {
        m_watcher.addPaths(added);
    }
}

void VCardFolderWatcher::onPathChanged()
{
    // A file replaced by rename drops its watch, and a new sub-folder has none yet: watch again before telling.
    rewatch();
    Q_EMIT changed();
}

} // namespace hv

#include "moc_VCardFolderWatcher.cpp"
