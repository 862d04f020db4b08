#include "ContactsKit/VCardFolderWatcher.h"

#include "Async/SystemClock.h"
#include "ContactsKit/Logging.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QSet>
#include <QSocketNotifier>
#include <QThreadPool>

#include <array>
#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace hv {

namespace {

// Everything that changes which cards a folder holds or what they say: entries made, removed or moved, files
// written and closed, permissions changed; and the folder itself removed or moved away.
constexpr uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB
                                   | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

//! Whether the book reads an entry of this name: not hidden, and for a file a vCard by its suffix.
bool readByTheBook(QStringView name, bool isFolder)
{
    if (name.isEmpty() || name.startsWith(u'.')) {
        return false;
    }
    return isFolder || name.endsWith(u".vcf", Qt::CaseInsensitive) || name.endsWith(u".vcard", Qt::CaseInsensitive);
}

} // namespace

VCardFolderWatcher::VCardFolderWatcher(QString folder, std::shared_ptr<Clock> clock, QObject *parent)
    : AddressBookChangeSource(parent)
    , m_folder(std::move(folder))
    , m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>())
{
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0) {
        qCWarning(lcContacts, "vcard watcher unavailable: %s", std::strerror(errno));
    } else {
        m_notifier = new QSocketNotifier(m_inotify, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &VCardFolderWatcher::readEvents);
    }
    connect(&m_walk, &QFutureWatcher<Walk>::finished, this, &VCardFolderWatcher::applyWalk);
    rewatch();
}

VCardFolderWatcher::~VCardFolderWatcher()
{
    // A walk still running stops at its next folder; nothing waits for it.
    m_walk.future().cancel();
    if (m_inotify >= 0) {
        ::close(m_inotify);
    }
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
    QStringList paths = m_watches.values();
    paths.sort();
    return paths;
}

QStringList VCardFolderWatcher::foldersToRead(const QString &folder, const std::function<bool()> &stop)
{
    if (!QFileInfo(folder).isDir()) {
        return {};
    }
    QStringList folders{folder};
    // The book's own walk: no hidden entries, no symbolic links followed.
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (stop && stop()) {
            return {};
        }
        if (folders.size() == kMaxWatchedFolders) {
            qCWarning(lcContacts, "vcard watcher folders>%lld following the first only", qint64(kMaxWatchedFolders));
            break;
        }
        folders.append(it.next());
    }
    return folders;
}

void VCardFolderWatcher::rewatch()
{
    unwatchAll();
    m_walkNeeded = false;
    m_settle.reset();
    // The folder itself at once, so that nothing written from now on goes unseen; its sub-folders once walked.
    watchFolders(QFileInfo(m_folder).isDir() ? QStringList{m_folder} : QStringList{});
    m_walkForChange = false;
    startWalk();
}

void VCardFolderWatcher::startWalk()
{
    m_walk.future().cancel();
    if (m_folder.isEmpty() || m_inotify < 0) {
        m_walk.setFuture(QFuture<Walk>());
        return;
    }
    auto promise = std::make_shared<QPromise<Walk>>();
    QFuture<Walk> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, folder = m_folder] {
        Walk walk{folder, foldersToRead(folder, [&promise] {
                      return promise->isCanceled();
                  })};
        promise->addResult(std::move(walk));
        promise->finish();
    });
    m_walk.setFuture(future);
}

void VCardFolderWatcher::applyWalk()
{
    const QFuture<Walk> future = m_walk.future();
    if (!future.isFinished() || future.isCanceled() || future.resultCount() == 0) {
        return;
    }
    const Walk walk = future.result();
    if (walk.folder != m_folder) {
        return;
    }
    const QSet<QString> wanted(walk.folders.cbegin(), walk.folders.cend());
    for (auto it = m_watches.begin(); it != m_watches.end();) {
        if (!wanted.contains(it.value())) {
            ::inotify_rm_watch(m_inotify, it.key());
            it = m_watches.erase(it);
        } else {
            ++it;
        }
    }
    const QStringList known = m_watches.values();
    const QSet<QString> watched(known.cbegin(), known.cend());
    QStringList added;
    for (const QString &folder : walk.folders) {
        if (!watched.contains(folder)) {
            added.append(folder);
        }
    }
    watchFolders(added);
    if (std::exchange(m_walkForChange, false) && !added.isEmpty()) {
        Q_EMIT changed();
    }
}

void VCardFolderWatcher::watchFolders(const QStringList &folders)
{
    if (m_inotify < 0) {
        return;
    }
    for (const QString &folder : folders) {
        const int wd = ::inotify_add_watch(m_inotify, QFile::encodeName(folder).constData(), kFolderEvents);
        if (wd >= 0) {
            m_watches.insert(wd, folder);
        } else if (errno == ENOSPC) {
            // The user's watches are used up (by other programs too): what is watched still works.
            if (!std::exchange(m_outOfWatches, true)) {
                qCWarning(lcContacts,
                          "vcard watcher out of inotify watches: following %lld folders",
                          qint64(m_watches.size()));
            }
            return;
        }
    }
}

void VCardFolderWatcher::unwatchAll()
{
    for (auto it = m_watches.cbegin(); it != m_watches.cend(); ++it) {
        ::inotify_rm_watch(m_inotify, it.key());
    }
    m_watches.clear();
    m_outOfWatches = false;
}

void VCardFolderWatcher::readEvents()
{
    alignas(inotify_event) std::array<char, 16 * 1024> buffer;
    while (true) {
        const ssize_t length = ::read(m_inotify, buffer.data(), buffer.size());
        if (length <= 0) {
            return;
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer.data() + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: look at everything again.
                noteChange(true);
                continue;
            }
            if (event->mask & IN_IGNORED) {
                // The watch is gone (its folder was removed or left the file system).
                m_watches.remove(event->wd);
                continue;
            }
            if (!m_watches.contains(event->wd)) {
                continue; // a watch let go of before this event was read
            }
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                noteChange(true);
                continue;
            }
            const bool isFolder = event->mask & IN_ISDIR;
            const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
            if (!readByTheBook(name, isFolder)) {
                continue;
            }
            // A folder made, removed or moved changes which folders hold cards: they are walked again.
            noteChange(isFolder && (event->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)));
        }
    }
}

void VCardFolderWatcher::noteChange(bool needsWalk)
{
    m_walkNeeded = m_walkNeeded || needsWalk;
    if (!m_settle) {
        m_settle = m_clock->schedule(m_clock->now() + kSettleTime, [this] {
            settle();
        });
    }
}

void VCardFolderWatcher::settle()
{
    m_settle.reset();
    if (std::exchange(m_walkNeeded, false)) {
        m_walkForChange = true;
        startWalk();
    }
    Q_EMIT changed();
}

} // namespace hv

#include "moc_VCardFolderWatcher.cpp"
