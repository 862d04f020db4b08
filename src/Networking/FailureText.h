#pragma once

#include "Networking/Failure.h"

#include <QCoreApplication>
#include <QString>

#include <exception>

namespace hv {

//! The sentences people read when something fails: one table, translated in one context ("hv::FailureText"),
//! holding for each store the sentence of each failure. The stores keep their own words where theirs differ (the
//! sign-in's advice, the uploads' "Upload failed (HTTP 500).", the games' "Can't reach the party right now."), but
//! they are written here, side by side, so that one meaning is spelt one way within a store and the spellings
//! across stores are visible at a glance. A sentence never shows an error code or a library's text unless the row
//! says so (the back end's own refusal of a signaling request, which is written for people).
class FailureText
{
    Q_DECLARE_TR_FUNCTIONS(hv::FailureText)

public:
    //! Who tells the failure: each has its rows in the table.
    enum class Teller {
        Parties, //!< the parties store: a failed action on a party, a ring, a member, the list
        SignIn, //!< the account session's sign-in steps
        Upload, //!< the asset upload engine: a photo or file that did not upload
        ContactsSync, //!< the contacts sync
        Chat, //!< the party chat's REST and signaling failures
        InvitePreview, //!< an invite link's preview
        InviteAccept, //!< accepting a party invite
        FriendInviteAccept, //!< accepting a friend invite
        Games, //!< the party games' requests
        MusicStart, //!< starting to listen together
        MusicEnd, //!< ending listening together
        MusicSync, //!< the leader's playback sent to the room
        MusicCommand, //!< a control of the room's music
    };

    //! The sentence `teller` shows for `failure`: the first of its rows that matches.
    static QString sentence(const Failure &failure, Teller teller);
    //! The same for the failure `error` holds.
    static QString sentence(const std::exception_ptr &error, Teller teller);
    //! What every teller says of a server out of reach, for a control that needs the server while the app is
    //! offline.
    static QString unreachable();
};

} // namespace hv
