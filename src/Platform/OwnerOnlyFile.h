#pragma once

#include <QByteArray>
#include <QString>

namespace hv {

//! Files that hold secrets: readable and writable by their owner only, from the first byte on.
namespace OwnerOnlyFile {

//! Writes `data` to a new temporary file beside `path` that is created with mode 0600, flushes it to disk and
//! renames it over `path`, so that `path` holds either the old or the new bytes and is never readable by others.
//! Returns false (and leaves no temporary file) when any step fails.
bool writeAtomically(const QString &path, const QByteArray &data);

//! Sets the mode of an existing file to 0600; false when the file is missing or the change failed.
bool restrictToOwner(const QString &path);

//! Creates `path` and any missing parent folders with mode 0700 whatever the umask, and narrows `path` itself
//! to 0700 when it exists already and belongs to this user, so that nobody else can add, swap or remove the
//! files in it. Parents that already exist are left as they are. False when `path` is not a usable folder.
bool makeOwnerOnlyDirectory(const QString &path);

//! Narrows `folder` (made if missing, as by `makeOwnerOnlyDirectory`) and every folder and file this user owns below
//! it to their owner alone: 0700 and 0600, whatever modes earlier versions or another program gave them. Links are
//! not followed. False when `folder` is not a usable folder.
bool restrictTreeToOwner(const QString &folder);

} // namespace OwnerOnlyFile

} // namespace hv
