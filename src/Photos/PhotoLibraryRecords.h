#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace hv {

//! Why a photo-library operation gave nothing. It carries no user text: callers say it in their own words.
class LibraryFetchError : public std::exception
{
public:
    enum class Kind {
        EmptyLibrary, //!< the library holds no photo
        Unreadable, //!< no such item, a file that is not a regular file, an image or video that does not decode
        TooLarge, //!< a byte limit below 1, or a file larger than its limit
    };

    explicit LibraryFetchError(Kind kind);
    Kind kind() const { return m_kind; }
    const char *what() const noexcept override;
    bool operator==(const LibraryFetchError &other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

//! Chat media limits shared by the exports and the chat store.
inline constexpr qint64 kPhotoByteCap = 26'214'400;
inline constexpr qint64 kVideoByteCap = 209'715'200;
//! A photo's JPEG doubles as its poster when it is at most this large.
inline constexpr qint64 kInlinePosterLimit = 1'048'576;

//! One encoded image held in memory.
struct UploadablePhoto
{
    QByteArray data;
    QString mime;
    int width = 0;
    int height = 0;

    bool operator==(const UploadablePhoto &) const = default;
};

//! A file ready for upload, with what the declaration and the composer need to know of it. Whoever receives one
//! owns its file and removes it when done.
struct UploadableMedia
{
    QString filePath;
    qint64 byteCount = 0;
    QString kind; //!< "image" or "video"
    QString mime;
    std::optional<int> width;
    std::optional<int> height;
    std::optional<QByteArray> poster;

    bool operator==(const UploadableMedia &) const = default;
};

//! One media file prepared on disk for the asset upload engine.
struct UploadableAssetFile
{
    QString filePath;
    qint64 byteCount = 0;
    QString kind;
    QString mime;
    std::optional<int> width;
    std::optional<int> height;
    std::optional<QString> blurhash;

    bool operator==(const UploadableAssetFile &) const = default;
};

//! One entry of the recents strip.
struct RecentMedia
{
    QString id; //!< the item's identifier in the library, also the key of its export
    QString kind; //!< "video" or "image"
    std::optional<QByteArray> thumbnail; //!< JPEG, longer side at most 168 pixels
    double duration = 0; //!< seconds, 0 for images

    bool operator==(const RecentMedia &) const = default;
};

//! The photos permission. `Blocked` covers every refusal, a limited grant included.
enum class PhotosAccessStatus { NotDetermined, Full, Blocked };

} // namespace hv
