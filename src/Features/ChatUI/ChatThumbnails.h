#pragma once

#include "Async/TaskHandle.h"
#include "CoreModels/Notifying.h"

#include <QByteArray>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <qqmlintegration.h>

#include <optional>
#include <stop_token>

namespace hv::chatui {

//! The process's decoded chat thumbnails, keyed by "<cacheKey>:<maximumPixelSize>", so the tray and the recents
//! strip decode each picture once while it stays cached. Bounded by pixel bytes (a desktop gets no memory-pressure
//! signal to evict on); thread-safe.
class ThumbnailCache
{
public:
    static constexpr qint64 kBudgetBytes = 64ll * 1024 * 1024;

    static std::optional<QImage> find(const QString &key);
    static void insert(const QString &key, const QImage &image);
    static bool contains(const QString &key);
    static void clear();
    static QString keyFor(const QString &cacheKey, int maximumPixelSize);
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

    void paint(QPainter *painter) override;
    void componentComplete() override;

Q_SIGNALS:
    void cacheKeyChanged();
    void bytesChanged();
    void radiusChanged();
    void maximumPixelSizeChanged();
    void hasImageChanged();
    void failedChanged();

private:
    void restart();
    QCoro::Task<void> decode(QString key, QByteArray data, int maximumPixelSize, std::stop_token token);

    QString m_cacheKey;
    QByteArray m_data;
    int m_maximumPixelSize = 168;
    double m_radius = 0;
    QImage m_image;
    bool m_failed = false;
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
