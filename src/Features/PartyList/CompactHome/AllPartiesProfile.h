#pragma once

#include "CoreModels/UserRecords.h"
#include "Features/PartyList/Profile/ProfilePhotoStore.h"
#include "Features/PartyList/Profile/ProfileSheetModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace hv {
class SessionController;
} // namespace hv

namespace hv::partylist {

//! The single-column home's profile: the signed-in user's photo in the header and the profile sheet it opens. Each
//! opening builds the sheet afresh; closing it makes the header read the photo again. Main thread only.
class AllPartiesProfile : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the single-column home")
    Q_PROPERTY(bool shown READ isShown NOTIFY changed)
    Q_PROPERTY(hv::partylist::ProfileSheetModel *sheet READ sheet NOTIFY changed)
    Q_PROPERTY(QString userName READ userName CONSTANT)
    Q_PROPERTY(QString userId READ userId CONSTANT)
    Q_PROPERTY(hv::partylist::ProfilePhotoStore *photos READ photos CONSTANT)
    Q_PROPERTY(int avatarVersion READ avatarVersion NOTIFY changed)

public:
    //! `photos` (may be null) must outlive the profile.
    AllPartiesProfile(UserDTO user, SessionController *session, ProfilePhotoStore *photos, QObject *parent = nullptr);

    bool isShown() const { return m_shown; }
    ProfileSheetModel *sheet() const { return m_sheet; }
    QString userName() const { return m_user.displayName; }
    QString userId() const { return m_user.id.description(); }
    ProfilePhotoStore *photos() const { return m_photos; }
    //! Raised on each closing of the sheet: the header's photo reads the store again.
    int avatarVersion() const { return m_avatarVersion; }

    //! Opens the sheet; does nothing while it is up.
    Q_INVOKABLE void open();
    Q_INVOKABLE void sheetClosed();

Q_SIGNALS:
    void changed();

private:
    UserDTO m_user;
    QPointer<SessionController> m_session;
    ProfilePhotoStore *m_photos;
    ProfileSheetModel *m_sheet = nullptr;
    bool m_shown = false;
    int m_avatarVersion = 0;
};

} // namespace hv::partylist
