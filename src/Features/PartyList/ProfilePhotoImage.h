#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace hv::partylist {

//! A user's stored profile photo, filling the item with its aspect kept and clipped to a circle. Draws again by
//! itself when the photo is saved anew; `hasPhoto` tells the avatar when to show the generated face instead.
class ProfilePhotoImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY userIdChanged)
    Q_PROPERTY(bool hasPhoto READ hasPhoto NOTIFY hasPhotoChanged)

public:
    explicit ProfilePhotoImage(QQuickItem *parent = nullptr);

    const QString &userId() const { return m_userId; }
    void setUserId(const QString &userId);
    bool hasPhoto() const { return !m_image.isNull(); }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void userIdChanged();
    void hasPhotoChanged();

private:
    void reload();

    QString m_userId;
    QImage m_image;
};

} // namespace hv::partylist
