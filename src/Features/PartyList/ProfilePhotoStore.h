#pragma once

#include "CoreModels/Identifier.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>

#include <optional>

namespace hv::partylist {

//! The signed-in user's profile photo, kept only on this machine: one JPEG per user in the "ProfilePhotos" folder
//! of the application's data directory, in front of it a process-wide cache of decoded images (a miss is cached
//! too, so the disk is asked once per user). Nothing is uploaded; sign-out keeps the photos. Main thread only.
class ProfilePhotoStore : public QObject
{
    Q_OBJECT

public:
    //! The user's key: the id in lower case.
    static QString key(const UserID &user);
    //! `<data directory>/ProfilePhotos/<key>.jpg`.
    static QString filePath(const UserID &user);
    //! Writes the photo atomically and caches its decoded image (also when the write failed, so the new photo shows
    //! until the application quits). Never reports a failure.
    static void save(const QByteArray &jpeg, const UserID &user);
    //! The cached image, else the file decoded once; none when there is no readable photo.
    static std::optional<QImage> image(const UserID &user);

    //! Tells the avatars on screen that a user's photo changed.
    static ProfilePhotoStore *instance();
    //! Points the store at another data directory and empties the cache; for tests.
    static void resetForTesting(const QString &dataDirectory);

Q_SIGNALS:
    void photoChanged(const QString &key);

private:
    ProfilePhotoStore() = default;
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
