#pragma once

#include "Async/TaskHandle.h"
#include "CoreModels/Notifying.h"

#include <QByteArray>
#include <QCache>
#include <QImage>
#include <QMutex>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <qqmlintegration.h>

#include <optional>
#include <stop_token>

namespace hv::chatui {

//! Decoded chat thumbnails, keyed by "<cacheKey>:<maximumPixelSize>", so the tray and the recents strip decode
//! each picture once while it stays cached. Bounded by pixel bytes (a desktop gets no memory-pressure signal to
//! evict on); thread-safe. The app makes one and hands it to the chat panels it builds.
class ThumbnailCache : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the app")

public:
    static constexpr qint64 kBudgetBytes = 64ll * 1024 * 1024;

    explicit ThumbnailCache(qint64 budgetBytes = kBudgetBytes, QObject *parent = nullptr);
    ~ThumbnailCache() override;

    std::optional<QImage> find(const QString &key) const;
    void insert(const QString &key, const QImage &image);
    bool contains(const QString &key) const;
    void clear();
    static QString keyFor(const QString &cacheKey, int maximumPixelSize);

private:
    mutable QMutex m_mutex;
    QCache<QString, QImage> m_images;
};

//! Decodes encoded image bytes into a picture at most `maximumPixelSize` on its longer side, the file's
//! orientation applied, from the full image (never an embedded preview). None when the bytes do not decode.
std::optional<QImage> decodeThumbnail(const QByteArray &data, int maximumPixelSize);

//! A thumbnail of encoded bytes, decoded off the main thread and kept in `ThumbnailCache`; it fills its frame
//! (aspect kept, overflow cropped). The view draws the dark backdrop and the warning symbol from `failed`; this item
//! paints only the picture. It keeps its first picture for its life. A decode that ends after the item went away
//! is dropped: nothing is cached, so the next item with the key decodes again.
class AsyncThumbnail : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString cacheKey READ cacheKey WRITE setCacheKey NOTIFY cacheKeyChanged)
    Q_PROPERTY(QByteArray bytes READ bytes WRITE setBytes NOTIFY bytesChanged)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(int maximumPixelSize READ maximumPixelSize WRITE setMaximumPixelSize NOTIFY maximumPixelSizeChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY hasImageChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY failedChanged)
    Q_PROPERTY(hv::chatui::ThumbnailCache *cache READ cache WRITE setCache NOTIFY cacheChanged)

public:
    explicit AsyncThumbnail(QQuickItem *parent = nullptr);
    ~AsyncThumbnail() override;

    QString cacheKey() const { return m_cacheKey; }
    void setCacheKey(const QString &key);
    QByteArray bytes() const { return m_data; }
    void setBytes(const QByteArray &bytes);
    double radius() const { return m_radius; }
    void setRadius(double radius);
    int maximumPixelSize() const { return m_maximumPixelSize; }
    void setMaximumPixelSize(int size);
    bool hasImage() const { return !m_image.isNull(); }
    bool failed() const { return m_failed; }
    const QImage &image() const { return m_image; }
    //! Where decoded pictures are kept and found; none decodes every time.
    ThumbnailCache *cache() const { return m_cache; }
    void setCache(ThumbnailCache *cache);

    void paint(QPainter *painter) override;
    void componentComplete() override;

Q_SIGNALS:
    void cacheKeyChanged();
    void bytesChanged();
    void radiusChanged();
    void maximumPixelSizeChanged();
    void hasImageChanged();
    void failedChanged();
    void cacheChanged();

private:
    void restart();
    QCoro::Task<void> decode(QString key, QByteArray data, int maximumPixelSize, std::stop_token token);

    QString m_cacheKey;
    QByteArray m_data;
    int m_maximumPixelSize = 168;
    double m_radius = 0;
    QImage m_image;
    bool m_failed = false;
    QPointer<ThumbnailCache> m_cache;
    TaskHandle m_decode;
};

//! Paints a picture the chat store rendered: scaled to fill its frame (cropping) or to fit inside it.
class ChatImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(bool fit READ fit WRITE setFit NOTIFY fitChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    explicit ChatImage(QQuickItem *parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage &image);
    bool fit() const { return m_fit; }
    void setFit(bool fit);
    bool hasImage() const { return !m_image.isNull(); }
    double radius() const { return m_radius; }
    void setRadius(double radius);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void imageChanged();
    void fitChanged();
    void radiusChanged();

private:
    QImage m_image;
    bool m_fit = false;
    double m_radius = 0;
};

//! Where a picture of `source` size lands in `frame` when it fills it (cropped) or fits inside it.
QRectF placedImageRect(QSizeF source, QRectF frame, bool fit);

//! Draws the picture placed in `frame`, clipped to the frame with rounded corners of `radius`.
void paintPlacedImage(QPainter *painter, const QImage &image, QRectF frame, bool fit, double radius);

} // namespace hv::chatui
