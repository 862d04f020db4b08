/*
 * Exports photos and videos as files ready for upload and builds the thumbnails of the recents
 * strip. A library item is looked up on a pool thread and copied by resourceFile to a temporary
 * file; a photo's copy is decoded, re-encoded as JPEG and removed, while a video's copy becomes
 * the upload itself. Exports report failures by throwing, whereas thumbnail and recentMedia log
 * exceptions and go on without the missing part. Pool jobs capture what they need by value or
 * shared pointer, and the thumbnail cache takes its own lock.
 */
#include "Photos/LibraryPhotos.h"

#include "Async/Cancellation.h"
#include "Async/Settled.h"
#include "Photos/DetachedWork.h"
#include "Photos/ImageCoding.h"
#include "Photos/Logging.h"
#include "Photos/PhotoRequests.h"
#include "Photos/VideoFrames.h"

#include <QCache>
#include <QFile>

#include <mutex>

namespace hv {

using namespace Qt::StringLiterals;
using photos::runDetached;
using photos::WorkPriority;

namespace {

// Keyed by the item and its version, so a photo edited in place gets a new thumbnail.
QString thumbnailKey(const FolderPhotoLibrary::Item &item)
{
    // The line break keeps the two parts apart: without it, id "a1" with version "2" and id "a"
    // with version "12" would share a key.
    return item.id + u'\n' + item.version;
}

// Removes a temporary file when the step that reads it ends, whatever its outcome.
class RemovedAfterwards
{
public:
    explicit RemovedAfterwards(QString path)
        : m_path(std::move(path))
    { }
    ~RemovedAfterwards() { photos::removeTemporaryFile(m_path); }
    // Not copyable, so one object alone is responsible for removing the file.
    RemovedAfterwards(const RemovedAfterwards &) = delete;
    RemovedAfterwards &operator=(const RemovedAfterwards &) = delete;

private:
    QString m_path;
};

// Throws and never returns; callers rely on this when they dereference an optional right after the
// check that calls it.
[[noreturn]] void fail(LibraryFetchError::Kind kind)
{
    throw LibraryFetchError(kind);
}

// An image that does not decode arrives as an empty optional, which uploadablePhoto turns into an
// Unreadable error before any output file is created.
UploadableMedia exportPhotoFile(const QString &path)
{
    return LibraryPhotos::writeUploadableImage(
        LibraryPhotos::uploadablePhoto(photos::decodeImageFile(path, LibraryPhotos::kPhotoMaxSide)));
}

// The video's copy at `resource` described for upload, with its poster frame.
QCoro::Task<UploadableMedia> describedLibraryVideo(std::shared_ptr<const FolderPhotoLibrary> library,
                                                   QString resource,
                                                   FolderPhotoLibrary::Item item,
                                                   std::stop_token stop)
{
    auto checking = runDetached(WorkPriority::UserInitiated, [library, resource, source = std::move(item)] {
        UploadableMedia checked;
        checked.filePath = resource;
        checked.byteCount = photos::regularFileSize(resource);
        checked.kind = u"video"_s;
        checked.mime = LibraryPhotos::videoMIMEType(resource);
        // Facts that are absent or carry no size leave width and height unset; the video is still
        // exported.
        if (const auto facts = library->videoFacts(source); facts && facts->size) {
            checked.width = facts->size->width();
            checked.height = facts->size->height();
        }
        return checked;
    });
    UploadableMedia media = co_await std::move(checking);
    // A library video without a poster is not exported.
    auto poster = photos::videoPosterJPEG(resource, LibraryPhotos::kVideoPosterSide, stop);
    // A failed or cancelled poster throws from here, and exportVideo, which awaits this task, then
    // removes the copy.
    media.poster = co_await std::move(poster);
    co_return media;
}

} // namespace

LibraryPhotos::LibraryPhotos(std::shared_ptr<const FolderPhotoLibrary> library,
                             std::shared_ptr<PhotoThumbnailCache> thumbnails)
    : m_library(std::move(library))
    , m_thumbnails(std::move(thumbnails))
{ }

UploadablePhoto LibraryPhotos::uploadablePhoto(const std::optional<QImage> &image)
{
    if (!image) {
        fail(LibraryFetchError::Kind::Unreadable);
    }
    auto jpeg = photos::jpegData(*image, kPhotoQuality);
    if (!jpeg) {
        fail(LibraryFetchError::Kind::Unreadable);
    }
    // Width and height are those of the decoded image, after orientation and scaling, so they
    // match the JPEG and not the original file.
    return UploadablePhoto{std::move(*jpeg), u"image/jpeg"_s, image->width(), image->height()};
}

UploadableMedia LibraryPhotos::writeUploadableImage(const UploadablePhoto &photo)
{
    const QString path = photos::temporaryMediaPath(photo.mime == u"image/png"_s ? u"png"_s : u"jpg"_s);
    auto file = photos::createExclusiveFile(path);
    if (!file) {
        fail(LibraryFetchError::Kind::Unreadable);
    }
    // The file is buffered, so a full disk may only show at the flush; a short write and a failed
    // flush both count as failure.
    const bool written = file->write(photo.data) == photo.data.size() && file->flush();
    file->close();
    if (!written) {
        photos::removeTemporaryFile(path);
        fail(LibraryFetchError::Kind::Unreadable);
    }
    std::optional<QByteArray> poster;
    // A JPEG of exactly 1,048,576 bytes still serves as its own poster; one byte more and the
    // poster stays empty.
    if (photo.data.size() <= kInlinePosterLimit) {
        poster = photo.data;
    }
    return UploadableMedia{path, photo.data.size(), u"image"_s, photo.mime, photo.width, photo.height, poster};
}

// Judges by the first 12 bytes (box size, "ftyp", major brand) and ignores the file's extension. A
// file too short for that header is Unreadable.
QString LibraryPhotos::videoMIMEType(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(LibraryFetchError::Kind::Unreadable);
    }
    const QByteArray header = file.read(12);
    if (header.size() < 12 || header.mid(4, 4) != "ftyp") {
        fail(LibraryFetchError::Kind::Unreadable);
    }
    const QByteArray brand = header.mid(8, 4);
    // Brands are four bytes long, so "qt" is padded with two spaces.
    if (brand == "qt  ") {
        return u"video/quicktime"_s;
    }
    if (brand == "heic" || brand == "heix" || brand == "hevc" || brand == "hevx" || brand == "mif1"
        || brand == "msf1") {
        fail(LibraryFetchError::Kind::Unreadable);
    }
    return u"video/mp4"_s;
}

std::optional<QByteArray> LibraryPhotos::thumbnailJPEG(const QString &path, int side)
{
    // Passing `side` to the decoder lets a large photo be scaled while it is read, rather than
    // kept in memory at full size first.
    const std::optional<QImage> image = photos::decodeImageFile(path, side);
    if (!image) {
        return std::nullopt;
    }
    return photos::jpegData(*image, kThumbnailQuality);
}

// A budget of zero or below becomes 1, which leaves room for a single one-byte entry.
PhotoThumbnailCache::PhotoThumbnailCache(qint64 budgetBytes)
    : m_entries(qsizetype(std::max<qint64>(budgetBytes, 1)))
{ }

std::optional<QByteArray> PhotoThumbnailCache::find(const FolderPhotoLibrary::Item &item) const
{
    // A lookup also marks the entry as recently used, so even this const method changes the cache
    // and needs the lock. The bytes are copied out while it is held, because an insert on another
    // thread may evict and delete the entry.
    std::lock_guard lock(m_mutex);
    if (const QByteArray *bytes = m_entries.object(thumbnailKey(item))) {
        return *bytes;
    }
    return std::nullopt;
}

void PhotoThumbnailCache::insert(const FolderPhotoLibrary::Item &item, const QByteArray &bytes)
{
    std::lock_guard lock(m_mutex);
    // The cache owns the new array and deletes it on eviction, replacement or clear. The cost is
    // its size in bytes, at least 1 so that an empty array counts too; when the total passes the
    // budget, the least recently used entries go first, and an array larger than the whole budget
    // is not kept.
    m_entries.insert(thumbnailKey(item), new QByteArray(bytes), qsizetype(std::max<qint64>(bytes.size(), 1)));
}

void PhotoThumbnailCache::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

QCoro::Task<UploadableMedia> LibraryPhotos::uploadableMedia(QString id, qint64 maximumBytes, std::stop_token stop) const
{
    // The job holds its own reference to the library, so it does not depend on this object while
    // it runs.
    auto lookup = runDetached(WorkPriority::UserInitiated, [library = m_library, id] {
        return library->item(id);
    });
    const std::optional<FolderPhotoLibrary::Item> item = co_await std::move(lookup);
    if (!item) {
        fail(LibraryFetchError::Kind::Unreadable);
    }
    // The smaller of the caller's limit and the kind's cap applies: with a limit of 50,000,000
    // bytes a video may use all of it, while a photo is held to 26,214,400.
    if (item->mediaType == FolderPhotoLibrary::MediaType::Video) {
        auto video = exportVideo(*item, std::min(maximumBytes, kVideoByteCap), stop);
        co_return co_await std::move(video);
    }
    auto photo = exportPhoto(*item, std::min(maximumBytes, kPhotoByteCap), stop);
    co_return co_await std::move(photo);
}

QCoro::Task<UploadableMedia>
LibraryPhotos::exportPhoto(FolderPhotoLibrary::Item item, qint64 limit, std::stop_token stop) const
{
    // The limit is on the original file being copied, not on the JPEG made from it.
    auto copying = photos::resourceFile(item, limit, stop);
    const QString resource = co_await std::move(copying);
    // Once decoding has begun the export completes; its resource copy goes in every outcome.
    auto encoding = runDetached(WorkPriority::UserInitiated, [resource] {
        const RemovedAfterwards copy(resource);
        return exportPhotoFile(resource);
    });
    co_return co_await std::move(encoding);
}

QCoro::Task<UploadableMedia>
LibraryPhotos::exportVideo(FolderPhotoLibrary::Item item, qint64 limit, std::stop_token stop) const
{
    auto copying = photos::resourceFile(item, limit, stop);
    const QString resource = co_await std::move(copying);
    auto describing = describedLibraryVideo(m_library, resource, std::move(item), stop);
    // The outcome is caught as a value so that the copy can be removed before the error travels
    // on. On success the copy is the upload itself and passes to the caller.
    auto described = co_await settled(describing);
    if (!described) {
        photos::removeTemporaryFile(resource);
        described.rethrow();
    }
    co_return std::move(described).value();
}

QCoro::Task<UploadableMedia> LibraryPhotos::uploadableImageFile(QString path, qint64 maximumBytes)
{
    auto work = runDetached(WorkPriority::UserInitiated, [path, maximumBytes] {
        // Created before the size check, so the input also goes when that check throws.
        const RemovedAfterwards input(path);
        const qint64 size = photos::regularFileSize(path);
        // With a limit of zero or less no file passes, since a positive size exceeds it.
        if (size <= 0 || size > std::min(maximumBytes, kPhotoByteCap)) {
            fail(LibraryFetchError::Kind::TooLarge);
        }
        return exportPhotoFile(path);
    });
    co_return co_await std::move(work);
}

QCoro::Task<UploadableMedia> LibraryPhotos::uploadableVideoFile(QString path, qint64 maximumBytes)
{
    auto work = runDetached(WorkPriority::UserInitiated, [path, maximumBytes] {
        // Unlike the image path there is no removal guard here: the result names this same file,
        // so it has to outlive the job in success and in failure.
        const qint64 size = photos::regularFileSize(path);
        if (size <= 0 || size > std::min(maximumBytes, kVideoByteCap)) {
            fail(LibraryFetchError::Kind::TooLarge);
        }
        // Size in pixels and poster stay empty, as the file's content is not examined beyond the
        // header that gives its type.
        return UploadableMedia{path, size, u"video"_s, videoMIMEType(path), std::nullopt, std::nullopt, std::nullopt};
    });
    co_return co_await std::move(work);
}

QCoro::Task<UploadableMedia> LibraryPhotos::uploadableImageData(QByteArray data)
{
    auto work = runDetached(WorkPriority::UserInitiated, [data] {
        // The input stays in memory; only the re-encoded JPEG is written to disk.
        return writeUploadableImage(uploadablePhoto(photos::decodeImageData(data, kPhotoMaxSide)));
    });
    co_return co_await std::move(work);
}

QCoro::Task<UploadablePhoto> LibraryPhotos::latestPhoto(std::stop_token stop) const
{
    auto lookup = runDetached(WorkPriority::UserInitiated, [library = m_library] {
        return library->newest(1, true);
    });
    const QList<FolderPhotoLibrary::Item> newest = co_await std::move(lookup);
    if (newest.isEmpty()) {
        fail(LibraryFetchError::Kind::EmptyLibrary);
    }
    // The same path as a photo export, except that it stops before writing: the copy is removed
    // and the JPEG is returned in memory.
    auto copying = photos::resourceFile(newest.front(), kPhotoByteCap, stop);
    const QString resource = co_await std::move(copying);
    auto encoding = runDetached(WorkPriority::UserInitiated, [resource] {
        const RemovedAfterwards copy(resource);
        return uploadablePhoto(photos::decodeImageFile(resource, kPhotoMaxSide));
    });
    co_return co_await std::move(encoding);
}

QCoro::Task<std::optional<QByteArray>>
LibraryPhotos::thumbnail(FolderPhotoLibrary::Item item, int side, std::stop_token stop)
{
    try {
        if (item.mediaType == FolderPhotoLibrary::MediaType::Video) {
            // The item's id is its file path, so a video's frame is read straight from the library
            // without copying the whole video first.
            auto poster = photos::videoPosterJPEG(item.id, side, stop);
            co_return co_await std::move(poster);
        }
        // A photo goes through the copy, so one above the photo cap is refused before it is
        // decoded.
        auto copying = photos::resourceFile(item, kPhotoByteCap, stop);
        const QString resource = co_await std::move(copying);
        auto encoding = runDetached(WorkPriority::Utility, [resource, side] {
            const RemovedAfterwards copy(resource);
            return thumbnailJPEG(resource, side);
        });
        // The await must stay inside the try block: an exception from the pool job surfaces here,
        // and returning the task unawaited would let it escape the handler.
        co_return co_await std::move(encoding);
    } catch (const std::exception &error) {
        qCDebug(lcPhotos, "no thumbnail: %s", error.what());
    }
    co_return std::nullopt;
}

QCoro::Task<QList<RecentMedia>> LibraryPhotos::recentMedia(int limit, std::stop_token stop) const
{
    // Declared outside the try block, so a failed listing leaves it empty and the caller gets an
    // empty list instead of an exception.
    QList<FolderPhotoLibrary::Item> items;
    try {
        auto listing = runDetached(WorkPriority::Utility, [library = m_library, limit] {
            // A negative limit is treated as 0.
            return library->newest(std::max(limit, 0));
        });
        items = co_await std::move(listing);
    } catch (const std::exception &error) {
        qCWarning(lcPhotos, "photo library listing failed: %s", error.what());
    }
    QList<RecentMedia> recents;
    recents.reserve(items.size());
    // Items are handled one after the other, so the result keeps the library's order and one
    // thumbnail at most is being made per call.
    for (const FolderPhotoLibrary::Item &item : items) {
        const bool video = item.mediaType == FolderPhotoLibrary::MediaType::Video;
        std::optional<QByteArray> thumbnailBytes = m_thumbnails ? m_thumbnails->find(item) : std::nullopt;
        if (!thumbnailBytes) {
            auto making = thumbnail(item, kThumbnailSide, stop);
            thumbnailBytes = co_await std::move(making);
            // Only thumbnails that were made are stored; an item without one is tried again on the
            // next call.
            if (thumbnailBytes && m_thumbnails) {
                m_thumbnails->insert(item, *thumbnailBytes);
            }
        }
        // Stays 0 for images and for videos whose facts are absent or fail to load. The facts are
        // read on each call, even when the thumbnail came from the cache.
        double duration = 0;
        if (video) {
            try {
                auto reading = runDetached(WorkPriority::Utility, [library = m_library, item] {
                    return library->videoFacts(item);
                });
                const auto facts = co_await std::move(reading);
                duration = facts ? facts->durationSeconds : 0;
            } catch (const std::exception &error) {
                qCDebug(lcPhotos, "no video facts: %s", error.what());
            }
        }
        recents.append(RecentMedia{item.id, video ? u"video"_s : u"image"_s, thumbnailBytes, duration});
    }
    co_return recents;
}

} // namespace hv
