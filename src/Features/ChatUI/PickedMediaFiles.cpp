#include "Features/ChatUI/PickedMediaFiles.h"

#include "Async/Cancellation.h"
#include "Async/Settled.h"
#include "Features/Chat/Logging.h"
#include "Photos/DetachedWork.h"
#include "Photos/LibraryPhotos.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUuid>

namespace hv::chatui {

using namespace Qt::StringLiterals;

namespace {

// Why a pick failed, for the log: the error's kind, never the file's name or content.
const char *pickFailureReason(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const LibraryFetchError &error) {
        switch (error.kind()) {
        case LibraryFetchError::Kind::TooLarge:
            return "too-large";
        case LibraryFetchError::Kind::Unreadable:
            return "unreadable";
        case LibraryFetchError::Kind::EmptyLibrary:
            return "empty";
        }
    } catch (const CancelledError &) {
        return "cancelled";
    } catch (...) { }
    return "other";
}

void logPickFailure(const char *step, bool isVideo, const QString &path, const std::exception_ptr &failure)
{
    const QFileInfo file(path);
    qCInfo(lcChat,
           "picked file not staged kind=%s step=%s reason=%s type=%s bytes=%lld",
           isVideo ? "video" : "image",
           step,
           pickFailureReason(failure),
           qPrintable(QMimeDatabase().mimeTypeForFile(path).name()),
           file.exists() ? qint64(file.size()) : qint64(-1));
}

// The copy as the chat uploads it: a video checked against the cap, a photo converted.
QCoro::Task<UploadableMedia> uploadablePickedFile(QString copy, bool isVideo, qint64 byteLimit)
{
    // Two statements, not one conditional expression: GCC 12 runs the co_await of both of its operands, so every
    // photo went through the video check too (and every video through the photo's, which removes its input).
    if (isVideo) {
        auto checking = LibraryPhotos::uploadableVideoFile(copy, byteLimit);
        co_return co_await std::move(checking);
    }
    auto converting = LibraryPhotos::uploadableImageFile(copy, byteLimit);
    co_return co_await std::move(converting);
}

} // namespace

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
    auto copied = co_await settled(copying);
    if (!copied) {
        logPickFailure("copy", isVideo, path, copied.failure());
        copied.rethrow();
    }
    const QString copy = std::move(copied).value();
    auto converting = uploadablePickedFile(copy, isVideo, byteLimit);
    auto converted = co_await settled(converting);
    if (!converted) {
        logPickFailure("convert", isVideo, path, converted.failure());
        QFile::remove(copy);
        converted.rethrow();
    }
    const UploadableMedia &media = *converted;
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

namespace {

// A file the chat cannot read (on another machine, a web address dropped from a browser) fails as its import, so the
// tray says so as it says every other failure.
QCoro::Task<ChatMediaSelection> unreadablePick()
{
    throw LibraryFetchError(LibraryFetchError::Kind::Unreadable);
    co_return {};
}

} // namespace

void stagePickedFiles(ChatStore &store, const QList<QUrl> &urls)
{
    int staged = 0;
    for (const QUrl &url : urls) {
        if (staged == kMaximumPickedFiles) {
            continue;
        }
        ++staged;
        if (!url.isLocalFile()) {
            qCInfo(lcChat, "picked file not staged step=pick reason=not-local scheme=%s", qPrintable(url.scheme()));
            store.staging().stageMedia(u"image"_s, ChatStaging::maxImageBytes, [](qint64, std::stop_token) {
                return unreadablePick();
            });
            continue;
        }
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
