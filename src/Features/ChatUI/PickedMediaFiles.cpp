#include "Features/ChatUI/PickedMediaFiles.h"

#include "Photos/DetachedWork.h"
#include "Photos/LibraryPhotos.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUuid>

namespace hv::chatui {

using namespace Qt::StringLiterals;

QString pickedFileKind(const QString &path)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    if (type.name().startsWith(u"video/"_s)) {
        return u"video"_s;
    }
    const QStringList parents = type.allAncestors();
    const bool video = std::ranges::any_of(parents, [](const QString &parent) {
        return parent.startsWith(u"video/"_s);
    });
    return video ? u"video"_s : u"image"_s;
}

QString copyPickedFile(const QString &path)
{
    // The suffix comes from the file name alone, so it can never carry a separator into the copy's path.
    const QString suffix = QFileInfo(path).suffix();
    const QString name = u"hovella-picker-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u'.'
                         + (suffix.isEmpty() ? u"media"_s : suffix);
    const QString copy = QDir(QDir::tempPath()).filePath(name);
    if (!QFile::copy(path, copy)) {
        QFile::remove(copy);
        throw LibraryFetchError(LibraryFetchError::Kind::Unreadable);
    }
    return copy;
}

QCoro::Task<ChatMediaSelection> pickedFileSelection(QString path, bool isVideo, qint64 byteLimit)
{
    auto copying = photos::runDetached(photos::WorkPriority::UserInitiated, [path] {
        return copyPickedFile(path);
    });
    const QString copy = co_await std::move(copying);
    std::exception_ptr failure;
    UploadableMedia media;
    try {
        media = isVideo ? co_await LibraryPhotos::uploadableVideoFile(copy, byteLimit)
                        : co_await LibraryPhotos::uploadableImageFile(copy, byteLimit);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        QFile::remove(copy);
        std::rethrow_exception(failure);
    }
    co_return mediaSelection(media, media.poster);
}

ChatMediaSelection mediaSelection(const UploadableMedia &media, std::optional<QByteArray> preview)
{
    return ChatMediaSelection{media.filePath,
                              media.byteCount,
                              media.kind,
                              media.mime,
                              media.width,
                              media.height,
                              std::move(preview)};
}

void stagePickedFiles(ChatStore &store, const QList<QUrl> &urls)
{
    int staged = 0;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile() || staged == kMaximumPickedFiles) {
            continue;
        }
        ++staged;
        const QString path = url.toLocalFile();
        const bool isVideo = pickedFileKind(path) == u"video"_s;
        store.staging().stageMedia(isVideo ? u"video"_s : u"image"_s,
                                   isVideo ? ChatStaging::maxVideoBytes : ChatStaging::maxImageBytes,
                                   [path, isVideo](qint64 byteLimit, std::stop_token) {
                                       return pickedFileSelection(path, isVideo, byteLimit);
                                   });
    }
}

} // namespace hv::chatui
