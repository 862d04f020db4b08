#include "Features/PartyList/CompactHome/AllPartiesProfile.h"

#include "Session/SessionController.h"

namespace hv::partylist {

AllPartiesProfile::AllPartiesProfile(UserDTO user,
                                     SessionController *session,
                                     ProfilePhotoStore *photos,
                                     QObject *parent)
    : QObject(parent)
    , m_user(std::move(user))
    , m_session(session)
    , m_photos(photos)
{ }

void AllPartiesProfile::open()
{
    if (m_shown) {
        return;
    }
    // Each presentation starts afresh.
    m_sheet = new ProfileSheetModel(m_user, m_session, m_photos, {}, this);
    connect(m_sheet, &ProfileSheetModel::dismissRequested, this, &AllPartiesProfile::sheetClosed);
    m_shown = true;
    Q_EMIT changed();
}

void AllPartiesProfile::sheetClosed()
{
    if (m_sheet) {
        m_sheet->deleteLater(); // a pick still running saves the photo all the same
        m_sheet = nullptr;
    }
    m_shown = false;
    ++m_avatarVersion; // the header's photo reads the store again
    Q_EMIT changed();
}

} // namespace hv::partylist

#include "moc_AllPartiesProfile.cpp"
