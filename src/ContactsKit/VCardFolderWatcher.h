#pragma once

#include "ContactsKit/AddressBookReading.h"

#include <QFileSystemWatcher>
#include <QString>

namespace hv {

//! Follows a vCard folder: a file added, removed, replaced or written, in the folder or a sub-folder, emits
//! `changed` (once per notification of the file system; the sync engine coalesces them). Lives on the thread
//! that created it.
class VCardFolderWatcher final : public AddressBookChangeSource
{
    Q_OBJECT

public:
    explicit VCardFolderWatcher(QString folder, QObject *parent = nullptr);

    const QString &folder() const { return m_folder; }
    //! Follows another folder from now on (the user chose a new source): a change of the address book too.
    void setFolder(const QString &folder);
    //! Files and folders being watched (for diagnostics and tests).
    QStringList watchedPaths() const;

    //! inotify watches are a shared, limited resource: beyond this many files only the folders are watched
    //! (files added or removed are still seen, files edited in place are not).
    static constexpr qsizetype kMaxWatchedFiles = 4096;

private:
    void rewatch();
    void onPathChanged();

    QString m_folder;
    QFileSystemWatcher m_watcher;
};

} // namespace hv
