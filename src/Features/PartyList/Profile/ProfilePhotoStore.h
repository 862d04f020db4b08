#pragma once

#include "CoreModels/Identifier.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace hv::partylist {

//! The signed-in user's profile photo, kept only on this machine: one JPEG per user in the "ProfilePhotos" folder
//! of a data directory, in front of it a cache of decoded images (a miss is cached too, so the disk is asked once
//! per user). Nothing is uploaded; sign-out keeps the photos. The application makes one and hands it to the views
//! that show or change the photo. Main thread only.
class ProfilePhotoStore : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application")

public:
    //! The photos live under `<dataDirectory>/ProfilePhotos`.
    explicit ProfilePhotoStore(QString dataDirectory, QObject *parent = nullptr);

    //! The user's key: the id in lower case.
    static QString key(const UserID &user);
    //! `<data directory>/ProfilePhotos/<key>.jpg`.
    QString filePath(const UserID &user) const;
    //! Writes the photo atomically and caches its decoded image (also when the write failed, so the new photo shows
    //! while this store lives), then tells the avatars on screen. Never reports a failure.
    void save(const QByteArray &jpeg, const UserID &user);
    //! The cached image, else the file decoded once; none when there is no readable photo.
    std::optional<QImage> image(const UserID &user);

Q_SIGNALS:
    void photoChanged(const QString &key);

private:
    QString m_dataDirectory;
    QHash<QString, std::optional<QImage>> m_images;
};

//! A picked picture made ready to be a profile photo: upright (its EXIF orientation applied), scaled by the
//! decoder so that its longer side is at most 1024 pixels (never enlarged), the centre square cut out, encoded as
//! JPEG at quality 85. Pure; may run on any thread.
struct ProfilePhotoCandidate
{
    static constexpr int kMaximumSide = 1024;
    static constexpr int kJpegQuality = 85;

    QByteArray jpeg;

    //! None when the bytes are not a picture the decoder reads.
    static std::optional<ProfilePhotoCandidate> make(const QByteArray &picture);
};

} // namespace hv::partylist
