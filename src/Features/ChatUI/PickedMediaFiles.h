#pragma once

#include "Features/Chat/ChatStore.h"
#include "Photos/PhotoLibraryRecords.h"

#include <QList>
#include <QString>
#include <QUrl>

namespace hv::chatui {

//! At most this many files of one pick or drop are staged; the store refuses what its tray cannot take.
inline constexpr int kMaximumPickedFiles = 4;

//! "video" when the file's content is a video, else "image" (the store refuses what does not decode).
QString pickedFileKind(const QString &path);

//! Copies a picked file into the temporary folder as "hovella-picker-<UUID>.<its extension, or media>", so the
//! chat owns a file the user may move or delete meanwhile. The copy's path; throws `LibraryFetchError`
//! (unreadable) when the file cannot be copied.
QString copyPickedFile(const QString &path);

//! The selection of a picked file within `byteLimit`: a photo re-encoded, a video checked and kept as its copy.
//! The copy is removed when the conversion fails.
QCoro::Task<ChatMediaSelection> pickedFileSelection(QString path, bool isVideo, qint64 byteLimit);

//! What the store is handed for an exported item, with the small picture it shows while the item uploads.
ChatMediaSelection mediaSelection(const UploadableMedia &media, std::optional<QByteArray> preview);

//! Stages the first four local files of a pick or a drop in the store, in order, without waiting between them.
void stagePickedFiles(ChatStore &store, const QList<QUrl> &urls);

} // namespace hv::chatui
