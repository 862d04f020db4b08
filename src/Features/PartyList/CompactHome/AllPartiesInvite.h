#pragma once

#include "Async/Clock.h"
#include "CoreModels/FriendInviteRecords.h"
#include "Features/PartyList/FriendInvite/FriendInviteShareModel.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace hv::partylist {

//! The single-column home's friend invite: the invite bubble makes one invite at a time and opens its share sheet;
//! closing the sheet drops the invite, so the next tap makes a new one. A failure only brings the bubble back.
//! Main thread only.
class AllPartiesInvite : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the single-column home")
    Q_PROPERTY(bool loading READ isLoading NOTIFY changed)
    Q_PROPERTY(hv::partylist::FriendInviteShareModel *share READ share NOTIFY changed)

public:
    struct Inputs
    {
        //! Makes a friend invite with the session's token; throws when it cannot. May be empty (no invite).
        std::function<QCoro::Task<FriendInviteDTO>()> createFriendInvite;
        //! For the share sheet.
        std::shared_ptr<Clock> clock;
        std::function<void(const QString &)> copyToPasteboard;
        std::shared_ptr<EmailComposing> email;
    };

    explicit AllPartiesInvite(Inputs inputs, QObject *parent = nullptr);

    //! Whether an invite is being made.
    bool isLoading() const { return m_loading; }
    //! The share sheet while it is up.
    FriendInviteShareModel *share() const { return m_share; }

    //! Makes an invite unless one is ready, then opens its share sheet.
    Q_INVOKABLE void start();
    Q_INVOKABLE void shareClosed();

    //! True when an invite is ready to share.
    QCoro::Task<bool> prepare();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> runFlow(QPointer<AllPartiesInvite> self);

    Inputs m_inputs;
    std::optional<FriendInviteDTO> m_invite;
    FriendInviteShareModel *m_share = nullptr;
    bool m_loading = false;
};

} // namespace hv::partylist
