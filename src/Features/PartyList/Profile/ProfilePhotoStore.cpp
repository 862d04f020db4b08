/*
 * Keeps profile photos as files with a decoded copy in memory, and turns picked pictures into
 * small square JPEGs. `save` writes the file, refreshes the cache and then signals; `image`
 * answers from the cache and goes to the disk only for a user it has no entry for. File names,
 * cache entries and the signal share the same lower-case key. `ProfilePhotoCandidate::make`
 * touches none of this state.
 */
#include "Features/PartyList/Profile/ProfilePhotoStore.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QThread>

using namespace Qt::StringLiterals;

namespace hv::partylist {

namespace {

void assertMainThread()
{
    // Passes when no application object exists, as there is no main thread to compare with then.
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
}

std::optional<QImage> decode(const QByteArray &bytes)
{
    QImage image;
    if (!image.loadFromData(bytes)) {
        return std::nullopt;
    }
    return image;
}

} // namespace

ProfilePhotoStore::ProfilePhotoStore(QString dataDirectory, QObject *parent)
    : QObject(parent)
    , m_dataDirectory(std::move(dataDirectory))
{ }

QString ProfilePhotoStore::key(const UserID &user)
{
    return user.description().toLower();
}

QString ProfilePhotoStore::filePath(const UserID &user) const
{
    return m_dataDirectory + u"/ProfilePhotos/"_s + key(user) + u".jpg"_s;
}

void ProfilePhotoStore::save(const QByteArray &jpeg, const UserID &user)
{
    assertMainThread();
    const QString path = filePath(user);
    // `QSaveFile` does not create missing folders, so the first save needs this.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Written beside and moved over the old file, so a reader never sees half a photo.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(jpeg);
        // After a failed write, `commit` leaves the old file in place.
        file.commit();
    }
    const QString userKey = key(user);
    // The cache must be updated before the signal, because views call `image` from their slots and
    // would get the old photo. Bytes that do not decode are stored as "none" and replace an
    // earlier image.
    m_images.insert(userKey, decode(jpeg));
    Q_EMIT photoChanged(userKey);
}

std::optional<QImage> ProfilePhotoStore::image(const UserID &user)
{
    assertMainThread();
    const QString userKey = key(user);
    // An entry may itself hold "none", a remembered miss, so the lookup tests whether the key
    // exists and not whether there is an image.
    if (const auto found = m_images.constFind(userKey); found != m_images.constEnd()) {
        return *found;
    }
    std::optional<QImage> result;
    QFile file(filePath(user));
    if (file.open(QIODevice::ReadOnly)) {
        result = decode(file.readAll());
    }
    m_images.insert(userKey, result);
    return result;
}

std::optional<ProfilePhotoCandidate> ProfilePhotoCandidate::make(const QByteArray &picture)
{
    QBuffer source;
    source.setData(picture);
    source.open(QIODevice::ReadOnly);
    QImageReader reader(&source);
    reader.setAutoTransform(true); // EXIF orientation: the result is upright
    // Asks for the size before any pixels are decoded; a picture whose size the reader cannot tell
    // is refused.
    const QSize full = reader.size();
    if (!full.isValid() || full.isEmpty()) {
        return std::nullopt;
    }
    // The decoder scales while it reads (JPEG decodes at a fraction of full size), so a large picture never
    // becomes a full-size bitmap first.
    if (std::max(full.width(), full.height()) > kMaximumSide) {
        // 4000x3000 becomes 1024x768. The limit is the same for both sides, so a quarter turn from
        // the EXIF orientation does not break it.
        reader.setScaledSize(full.scaled(kMaximumSide, kMaximumSide, Qt::KeepAspectRatio));
    }
    const QImage thumbnail = reader.read();
    if (thumbnail.isNull()) {
        return std::nullopt;
    }
    // For 1024x768 the side is 768 and the cut starts at x = 128, y = 0.
    const int side = std::min(thumbnail.width(), thumbnail.height());
    const QImage square = thumbnail.copy((thumbnail.width() - side) / 2, (thumbnail.height() - side) / 2, side, side);
    if (square.isNull()) {
        return std::nullopt;
    }
    QByteArray jpeg;
    QBuffer sink(&jpeg);
    sink.open(QIODevice::WriteOnly);
    QImageWriter writer(&sink, "jpeg");
    writer.setQuality(kJpegQuality);
    // JPEG has no alpha channel, so the square is converted to an opaque format first.
    if (!writer.write(square.convertToFormat(QImage::Format_RGB32))) {
        return std::nullopt;
    }
    return ProfilePhotoCandidate{std::move(jpeg)};
}

} // namespace hv::partylist

#include "moc_ProfilePhotoStore.cpp"
