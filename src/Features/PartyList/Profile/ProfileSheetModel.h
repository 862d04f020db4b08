#pragma once

#include "CoreModels/UserRecords.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace hv {
class SessionController;
}

namespace hv::partylist {

class ProfilePhotoStore;

//! The profile sheet: the user's name, the profile photo kept on this machine (pick a picture, and it is made
//! square, upright and small off the main thread, then saved), and sign-out. Main thread only; a pick that is
//! still running when the sheet goes away still saves the photo.
class ProfileSheetModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the presenter with the signed-in user")
    Q_MOC_INCLUDE("Features/PartyList/Profile/ProfilePhotoStore.h")
    Q_PROPERTY(hv::partylist::ProfilePhotoStore *photos READ photos CONSTANT)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(QString userId READ userId CONSTANT)
    Q_PROPERTY(bool saving READ isSaving NOTIFY savingChanged)
    Q_PROPERTY(QString photoError READ photoError NOTIFY photoErrorChanged)
    Q_PROPERTY(bool hasPreview READ hasPreview NOTIFY previewChanged)
    Q_PROPERTY(bool signingOut READ isSigningOut NOTIFY signingOutChanged)

public:
    //! Reads a picked file; the default reads it from disk on a pool thread. Empty bytes mean it could not be read.
    using PictureLoader = std::function<QCoro::Task<QByteArray>(QUrl)>;

    //! `photos` keeps the picked photo; it and `session` may go before the sheet.
    ProfileSheetModel(UserDTO user,
                      SessionController *session,
                      ProfilePhotoStore *photos,
                      PictureLoader loader = {},
                      QObject *parent = nullptr);

    ProfilePhotoStore *photos() const { return m_photos; }

    QString displayName() const { return m_user.displayName; }
    QString userId() const { return m_user.id.description(); }
    bool isSaving() const { return m_saving; }
    QString photoError() const { return m_photoError.value_or(QString()); }
    bool hasPreview() const { return m_hasPreview; }
    bool isSigningOut() const { return m_signingOut; }

    //! The picture the file chooser returned. Ignored while a pick is being saved.
    Q_INVOKABLE void pickPhoto(const QUrl &file);
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void done();

    static QString loadFailureText();

Q_SIGNALS:
    void savingChanged();
    void photoErrorChanged();
    void previewChanged();
    void signingOutChanged();
    void dismissRequested();

private:
    static QCoro::Task<void> runPick(QPointer<ProfileSheetModel> self,
                                     QPointer<ProfilePhotoStore> photos,
                                     UserID user,
                                     PictureLoader loader,
                                     QUrl file);
    static QCoro::Task<void> runSignOut(QPointer<SessionController> session);
    void setSaving(bool saving);
    void setPhotoError(std::optional<QString> error);

    UserDTO m_user;
    QPointer<SessionController> m_session;
    QPointer<ProfilePhotoStore> m_photos;
    PictureLoader m_loader;
    bool m_saving = false;
    std::optional<QString> m_photoError;
    bool m_hasPreview = false;
    bool m_signingOut = false;
};

} // namespace hv::partylist
