/*
 * Paints a user's photo from the store as a circle. A new store, a new user id or the store's
 * change signal leads to `reload`, which fetches the image and asks for a repaint; `paint` then
 * draws only what was fetched and never goes to the store.
 */
#include "Features/PartyList/Profile/ProfilePhotoImage.h"

#include "CoreModels/Notifying.h"
#include "Features/PartyList/Profile/ProfilePhotoStore.h"

#include <QPainter>
#include <QPainterPath>
#include <QUuid>

namespace hv::partylist {

ProfilePhotoImage::ProfilePhotoImage(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void ProfilePhotoImage::setStore(ProfilePhotoStore *store)
{
    if (store == m_store) {
        return;
    }
    // Without this the former store would still trigger reloads after being replaced.
    disconnect(m_storeChanges);
    m_store = store;
    if (store) {
        m_storeChanges = connect(store, &ProfilePhotoStore::photoChanged, this, [this](const QString &key) {
            // The store sends lower-case keys, while `m_userId` keeps the case it was given.
            if (key == m_userId.toLower()) {
                reload();
            }
        });
    }
    Q_EMIT storeChanged();
    reload();
}

void ProfilePhotoImage::setUserId(const QString &userId)
{
    if (hv::setNotifying(m_userId, userId, this, &ProfilePhotoImage::userIdChanged)) {
        reload();
    }
}

void ProfilePhotoImage::reload()
{
    const bool had = hasPhoto();
    const QUuid raw(m_userId);
    // An id that does not parse as a UUID counts as having no photo, as does a store that is unset
    // or already destroyed.
    const auto image = raw.isNull() || !m_store ? std::nullopt : m_store->image(UserID(raw));
    m_image = image.value_or(QImage());
    // Replacing one photo with another leaves `hasPhoto` as it was, so only the repaint below
    // shows the change.
    if (had != hasPhoto()) {
        Q_EMIT hasPhotoChanged();
    }
    update();
}

void ProfilePhotoImage::paint(QPainter *painter)
{
    if (m_image.isNull()) {
        return;
    }
    const QRectF bounds = boundingRect();
    QPainterPath circle;
    circle.addEllipse(bounds);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipPath(circle);
    // Scaled to fill: the shorter side meets the frame, the rest is cut off evenly.
    const QSizeF filled = QSizeF(m_image.size()).scaled(bounds.size(), Qt::KeepAspectRatioByExpanding);
    // A 400x200 image in a 100x100 item is filled to 200x100 and starts at x = -50, so 50 is cut
    // off on each side.
    const QRectF target(bounds.center().x() - filled.width() / 2,
                        bounds.center().y() - filled.height() / 2,
                        filled.width(),
                        filled.height());
    painter->drawImage(target, m_image);
}

} // namespace hv::partylist

#include "moc_ProfilePhotoImage.cpp"
