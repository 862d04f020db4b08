/*
 * Decodes image bytes into size-limited thumbnails, keeps them in a cache that evicts the least
 * recently used, and paints them in Qt Quick items. In AsyncThumbnail, a change to the bytes, key,
 * size or cache leads to restart(), which takes a cached picture or starts decode(); that runs
 * decodeThumbnail() as detached work, then stores the result and asks for a repaint. ChatImage
 * does no decoding and paints the picture it is given. Both items draw through paintPlacedImage(),
 * which gets its geometry from placedImageRect().
 */
#include "Features/ChatUI/ChatThumbnails.h"

#include "Photos/DetachedWork.h"

#include <QBuffer>
#include <QCache>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace hv::chatui {

namespace {

//! Cost in KiB, so a 64 MiB budget fits QCache's int.
int thumbnailCost(const QImage &image)
{
    // Charges at least 1, so tiny pictures still count against the budget. A 168 by 168 picture at
    // 4 bytes a pixel takes 112896 bytes and costs 110.
    return std::max(1, int(image.sizeInBytes() / 1024));
}

} // namespace

ThumbnailCache::ThumbnailCache(qint64 budgetBytes, QObject *parent)
    : QObject(parent)
    , m_images(qsizetype(std::max<qint64>(budgetBytes / 1024, 1)))
{ }

ThumbnailCache::~ThumbnailCache() = default;

std::optional<QImage> ThumbnailCache::find(const QString &key) const
{
    // Even a lookup needs the lock, since QCache::object() marks the entry as recently used. The
    // picture is copied while the lock is held, because a later insert may evict and delete the
    // cached one.
    QMutexLocker lock(&m_mutex);
    if (const QImage *image = m_images.object(key)) {
        return *image;
    }
    return std::nullopt;
}

void ThumbnailCache::insert(const QString &key, const QImage &image)
{
    QMutexLocker lock(&m_mutex);
    // The cache owns this copy and deletes it at once if it alone costs more than the whole
    // budget.
    m_images.insert(key, new QImage(image), thumbnailCost(image));
}

bool ThumbnailCache::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_images.contains(key);
}

void ThumbnailCache::clear()
{
    QMutexLocker lock(&m_mutex);
    m_images.clear();
}

QString ThumbnailCache::keyFor(const QString &cacheKey, int maximumPixelSize)
{
    return cacheKey + u':' + QString::number(maximumPixelSize);
}

std::optional<QImage> decodeThumbnail(const QByteArray &data, int maximumPixelSize)
{
    if (data.isEmpty() || maximumPixelSize < 1) {
        return std::nullopt;
    }
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (size.isValid()) {
        // The reader scales before it applies the orientation, so a quarter turn swaps the sides it is given.
        if (reader.transformation() & QImageIOHandler::TransformationRotate90) {
            size.transpose();
        }
        if (std::max(size.width(), size.height()) > maximumPixelSize) {
            // With a limit of 168, a 4000 by 3000 file with a quarter turn is measured as 3000 by
            // 4000, fitted to 126 by 168, then turned back to 168 by 126 for the reader.
            QSize scaled = size.scaled(maximumPixelSize, maximumPixelSize, Qt::KeepAspectRatio);
            if (reader.transformation() & QImageIOHandler::TransformationRotate90) {
                scaled.transpose();
            }
            // Integer scaling can bring a very thin picture to zero: 10000 by 10 fitted to 168
            // gives 168 by 0, raised here to 168 by 1.
            reader.setScaledSize(scaled.expandedTo({1, 1}));
        }
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    // Catches a picture whose size the reader could not tell beforehand, and which was therefore
    // decoded unscaled.
    if (std::max(image.width(), image.height()) > maximumPixelSize) {
        image = image.scaled(maximumPixelSize, maximumPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

QRectF placedImageRect(QSizeF source, QRectF frame, bool fit)
{
    if (source.isEmpty() || frame.isEmpty()) {
        return frame;
    }
    // For a 400 by 200 source in a 100 by 100 frame at the origin, fitting gives 100 by 50 at (0,
    // 25), while filling gives 200 by 100 at (-50, 0), past the frame on both sides.
    const QSizeF placed = source.scaled(frame.size(), fit ? Qt::KeepAspectRatio : Qt::KeepAspectRatioByExpanding);
    return {frame.center().x() - placed.width() / 2,
            frame.center().y() - placed.height() / 2,
            placed.width(),
            placed.height()};
}

// ---- AsyncThumbnail ----

AsyncThumbnail::AsyncThumbnail(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

AsyncThumbnail::~AsyncThumbnail() = default;

void AsyncThumbnail::setCacheKey(const QString &key)
{
    if (hv::setNotifying(m_cacheKey, key, this, &AsyncThumbnail::cacheKeyChanged)) {
        restart();
    }
}

void AsyncThumbnail::setBytes(const QByteArray &bytes)
{
    if (hv::setNotifying(m_data, bytes, this, &AsyncThumbnail::bytesChanged)) {
        restart();
    }
}

void AsyncThumbnail::setRadius(double radius)
{
    if (hv::setNotifying(m_radius, radius, this, &AsyncThumbnail::radiusChanged)) {
        update();
    }
}

void AsyncThumbnail::setMaximumPixelSize(int size)
{
    if (hv::setNotifying(m_maximumPixelSize, size, this, &AsyncThumbnail::maximumPixelSizeChanged)) {
        restart();
    }
}

void AsyncThumbnail::setCache(ThumbnailCache *cache)
{
    if (m_cache == cache) {
        return;
    }
    m_cache = cache;
    Q_EMIT cacheChanged();
    restart();
}

void AsyncThumbnail::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    // QML sets the initial properties before this point and restart() ignores those calls, so the
    // first decode sees them all together.
    restart();
}

void AsyncThumbnail::restart()
{
    // A thumbnail keeps the first picture it showed; the hosts make one item per staged or recent item.
    if (!m_image.isNull() || !isComponentComplete()) {
        return;
    }
    // Cancelled before the check for empty bytes, so clearing the bytes also stops a decode under
    // way.
    m_decode.cancel();
    if (m_data.isEmpty()) {
        return;
    }
    const QString key = ThumbnailCache::keyFor(m_cacheKey, m_maximumPixelSize);
    if (auto cached = m_cache ? m_cache->find(key) : std::nullopt) {
        m_image = *cached;
        Q_EMIT hasImageChanged();
        update();
        return;
    }
    m_decode.start([this, key](std::stop_token token) {
        return decode(key, m_data, m_maximumPixelSize, token);
    });
}

QCoro::Task<void> AsyncThumbnail::decode(QString key, QByteArray data, int maximumPixelSize, std::stop_token token)
{
    // The item may be destroyed during the await, so `self` is tested before any member is
    // touched. The parameters are copies held by the coroutine, which keeps the key matched to the
    // bytes decoded.
    QPointer<AsyncThumbnail> self(this);
    auto decoding = photos::runDetached(photos::WorkPriority::Utility, [data, maximumPixelSize] {
        return decodeThumbnail(data, maximumPixelSize);
    });
    std::optional<QImage> image = co_await std::move(decoding);
    // The item went away or moved on to other bytes: the late picture is dropped, not cached.
    if (!self || token.stop_requested()) {
        co_return;
    }
    if (!image) {
        hv::setNotifying(m_failed, true, this, &AsyncThumbnail::failedChanged);
        co_return;
    }
    if (m_cache) {
        m_cache->insert(key, *image);
    }
    m_image = *image;
    Q_EMIT hasImageChanged();
    update();
}

void AsyncThumbnail::paint(QPainter *painter)
{
    if (m_image.isNull()) {
        return;
    }
    paintPlacedImage(painter, m_image, boundingRect(), false, m_radius);
}

// ---- ChatImage ----

ChatImage::ChatImage(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void ChatImage::setImage(const QImage &image)
{
    // Copies of a QImage share a cache key, so the same picture is recognised without comparing
    // pixels.
    if (image.cacheKey() == m_image.cacheKey() && image.isNull() == m_image.isNull()) {
        return;
    }
    m_image = image;
    Q_EMIT imageChanged();
    update();
}

void ChatImage::setFit(bool fit)
{
    if (hv::setNotifying(m_fit, fit, this, &ChatImage::fitChanged)) {
        update();
    }
}

void ChatImage::paint(QPainter *painter)
{
    if (m_image.isNull()) {
        return;
    }
    paintPlacedImage(painter, m_image, boundingRect(), m_fit, m_radius);
}

void ChatImage::setRadius(double radius)
{
    if (hv::setNotifying(m_radius, radius, this, &ChatImage::radiusChanged)) {
        update();
    }
}

void paintPlacedImage(QPainter *painter, const QImage &image, QRectF frame, bool fit, double radius)
{
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(frame, radius, radius);
    painter->setClipPath(clip);
    painter->drawImage(placedImageRect(image.size(), frame, fit), image);
}

} // namespace hv::chatui

#include "moc_ChatThumbnails.cpp"
