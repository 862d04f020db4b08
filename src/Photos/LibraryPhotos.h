#pragma once

#include "Photos/FolderPhotoLibrary.h"
#include "Photos/PhotoLibraryRecords.h"

#include <QCoroTask>

#include <QByteArray>
#include <QCache>
#include <QImage>
#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace hv {

//! Thumbnails of library items made once, kept within a byte budget and found again by item and version.
//! Thread-safe; the app makes one and hands it to each `LibraryPhotos` it builds.
class PhotoThumbnailCache
{
public:
    // The recents strip shows a dozen thumbnails of a few kilobytes each; the cache keeps many times that, and
    // stays bounded since this desktop has no memory-pressure signal to empty it by.
    static constexpr qint64 kBudgetBytes = qint64(8) << 20;

    explicit PhotoThumbnailCache(qint64 budgetBytes = kBudgetBytes);

    std::optional<QByteArray> find(const FolderPhotoLibrary::Item &item) const;
    void insert(const FolderPhotoLibrary::Item &item, const QByteArray &bytes);
    void clear();

private:
    mutable std::mutex m_mutex;
    QCache<QString, QByteArray> m_entries;
};

//! The photo library's operations: exports of a library item or of a picked file into a file ready for upload,
//! within a byte limit and each kind's cap, and the newest items with their thumbnails for the recents strip.
//! Photos are always re-encoded (longer side at most 2048 pixels, JPEG quality 82); videos are uploaded as they
//! are. Operations run their heavy steps on pool threads and may be awaited from any thread with an event loop;
//! they throw `LibraryFetchError`, `CancelledError` or a file error.
class LibraryPhotos
{
public:
    static constexpr int kPhotoMaxSide = 2048;
    static constexpr int kPhotoQuality = 82;
    static constexpr int kVideoPosterSide = 512;
    static constexpr int kThumbnailSide = 168;
    static constexpr int kThumbnailQuality = 70;

    //! `thumbnails` keeps the thumbnails `recentMedia` makes; none makes them anew each time.
    explicit LibraryPhotos(std::shared_ptr<const FolderPhotoLibrary> library,
                           std::shared_ptr<PhotoThumbnailCache> thumbnails = nullptr);

    const FolderPhotoLibrary &library() const { return *m_library; }

    //! The library item `id` in a new temporary file: a photo re-encoded, a video as it is with a poster frame.
    QCoro::Task<UploadableMedia> uploadableMedia(QString id, qint64 maximumBytes, std::stop_token stop = {}) const;
    //! A picked image file re-encoded into a new temporary file; the input file is removed in every outcome.
    static QCoro::Task<UploadableMedia> uploadableImageFile(QString path, qint64 maximumBytes);
    //! A picked video file checked and described; the answer names the input file, which stays the caller's.
    static QCoro::Task<UploadableMedia> uploadableVideoFile(QString path, qint64 maximumBytes);
    //! Encoded image bytes re-encoded into a new temporary file (no byte limit).
    static QCoro::Task<UploadableMedia> uploadableImageData(QByteArray data);
    //! The newest photo of the library, re-encoded, in memory.
    QCoro::Task<UploadablePhoto> latestPhoto(std::stop_token stop = {}) const;

    //! The newest `limit` images and videos with their thumbnails; never fails (an item without a thumbnail has
    //! none). Thumbnails made once are kept in the cache it was given.
    QCoro::Task<QList<RecentMedia>> recentMedia(int limit, std::stop_token stop = {}) const;
    //! A JPEG thumbnail of the item at most `side` pixels on its longer side; absent when none can be made.
    static QCoro::Task<std::optional<QByteArray>>
    thumbnail(FolderPhotoLibrary::Item item, int side, std::stop_token stop = {});

    // Synchronous steps, for pool threads.

    //! A decoded image as an `UploadablePhoto` (JPEG, quality 82); `Unreadable` when it cannot be encoded.
    static UploadablePhoto uploadablePhoto(const std::optional<QImage> &image);
    //! The photo written to a new temporary file ("png" for PNG, else "jpg"); the file is removed on failure.
    static UploadableMedia writeUploadableImage(const UploadablePhoto &photo);
    //! "video/quicktime" or "video/mp4" from the file's ISO media header; `Unreadable` for anything else,
    //! still-image brands (HEIC) included.
    static QString videoMIMEType(const QString &path);
    //! A JPEG thumbnail of an image file; absent when the file does not decode.
    static std::optional<QByteArray> thumbnailJPEG(const QString &path, int side);

private:
    QCoro::Task<UploadableMedia> exportPhoto(FolderPhotoLibrary::Item item, qint64 limit, std::stop_token stop) const;
    QCoro::Task<UploadableMedia> exportVideo(FolderPhotoLibrary::Item item, qint64 limit, std::stop_token stop) const;

    std::shared_ptr<const FolderPhotoLibrary> m_library;
    std::shared_ptr<PhotoThumbnailCache> m_thumbnails;
};

} // namespace hv
