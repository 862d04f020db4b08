#pragma once

#include "Async/Clock.h"
#include "ContactsKit/AddressBookReading.h"

#include <QFutureWatcher>
#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace hv {

//! Follows a vCard folder: a vCard file added, removed, replaced or written, in the folder or a sub-folder,
//! emits `changed`, once for a burst of changes that settles within `kSettleTime` on the clock. Watches the
//! folders the address book reads (one inotify watch per folder, none per file, at most `kMaxWatchedFolders`);
//! the walk for sub-folders runs on a worker thread, so a large folder never stalls the thread of the watcher.
//! Lives on the thread that created it.
class VCardFolderWatcher final : public AddressBookChangeSource
{
    Q_OBJECT

public:
    //! `clock` times the settling of bursts (the system clock when none is given).
    explicit VCardFolderWatcher(QString folder, std::shared_ptr<Clock> clock = nullptr, QObject *parent = nullptr);
    ~VCardFolderWatcher() override;

    const QString &folder() const { return m_folder; }
    //! Follows another folder from now on (the user chose a new source): a change of the address book too.
    void setFolder(const QString &folder);
    //! Folders being watched (for diagnostics and tests).
    QStringList watchedPaths() const;
    //! Whether a walk for the folder's sub-folders is under way.
    bool isWalking() const { return m_walk.isRunning(); }

    //! inotify watches are a shared, limited resource of the user: a folder tree larger than this is followed
    //! in its first this many folders.
    static constexpr qsizetype kMaxWatchedFolders = 1024;
    //! Changes closer together than this are told as one.
    static constexpr std::chrono::milliseconds kSettleTime{300};

    //! The folders under `folder` that the address book reads cards from, `folder` first and at most
    //! `kMaxWatchedFolders`: hidden folders and symbolic links to folders are left out, as the book leaves them.
    //! Empty when `folder` is no folder or `stop` says so meanwhile.
    static QStringList foldersToRead(const QString &folder, const std::function<bool()> &stop = {});

private:
    struct Walk
    {
        QString folder;
        QStringList folders;
    };

    void rewatch();
    void startWalk();
    void applyWalk();
    void watchFolders(const QStringList &folders);
    void unwatchAll();
    void readEvents();
    void noteChange(bool needsWalk);
    void settle();

    QString m_folder;
    std::shared_ptr<Clock> m_clock;
    int m_inotify = -1;
    QSocketNotifier *m_notifier = nullptr; // child
    //! inotify watch descriptor → folder.
    QHash<int, QString> m_watches;
    bool m_outOfWatches = false;
    QFutureWatcher<Walk> m_walk;
    //! A walk found folders that nobody watched before: cards may have landed there before the watch.
    bool m_walkForChange = false;
    std::unique_ptr<TimerHandle> m_settle;
    bool m_walkNeeded = false;
};

} // namespace hv
