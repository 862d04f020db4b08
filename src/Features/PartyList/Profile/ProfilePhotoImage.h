#pragma once

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace hv::partylist {

class ProfilePhotoStore;

//! A user's stored profile photo, filling the item with its aspect kept and clipped to a circle. Draws again by
//! itself when the photo is saved anew; `hasPhoto` tells the avatar when to show the generated face instead.
class ProfilePhotoImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("Features/PartyList/Profile/ProfilePhotoStore.h")
    Q_PROPERTY(hv::partylist::ProfilePhotoStore *store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY userIdChanged)
    Q_PROPERTY(bool hasPhoto READ hasPhoto NOTIFY hasPhotoChanged)

public:
    explicit ProfilePhotoImage(QQuickItem *parent = nullptr);

    //! Where the photos are kept; without one the item shows none.
    ProfilePhotoStore *store() const { return m_store; }
    void setStore(ProfilePhotoStore *store);
    const QString &userId() const { return m_userId; }
    void setUserId(const QString &userId);
    bool hasPhoto() const { return !m_image.isNull(); }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void storeChanged();
    void userIdChanged();
    void hasPhotoChanged();

private:
    void reload();

    QPointer<ProfilePhotoStore> m_store;
    QMetaObject::Connection m_storeChanges;
    QString m_userId;
    QImage m_image;
};

} // namespace hv::partylist
