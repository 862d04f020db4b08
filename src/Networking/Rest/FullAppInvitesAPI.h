/*
 * Covers two kinds of invitation: party invites, which end in a PartyDTO, and friend invites,
 * which end in a FriendAcceptedDTO. An invite can be previewed by its token before it is accepted,
 * and the two previews are the calls that take no bearer token. Pending party invites are listed
 * first and then accepted by their identifier.
 */
#pragma once

#include "Networking/Rest/RequestBodies.h"
#include "Networking/Rest/WireRecords.h"

#include <QCoroTask>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <stop_token>

namespace hv {

//! What the invite-link model needs of the REST interface; implemented by APIClient.
class FullAppInvitesAPI
{
public:
    // Virtual, so that an implementation can be destroyed through a pointer to this interface.
    virtual ~FullAppInvitesAPI() = default;

    virtual QCoro::Task<InvitePreviewDTO> invitePreview(QString inviteToken, std::stop_token stop = {}) const = 0;
    // The caller supplies the redemption identifier, so it decides whether a repeated attempt
    // carries the same one or a new one.
    virtual QCoro::Task<PartyDTO>
    joinInviteAsFullUser(QString inviteToken, QUuid redemptionID, QString bearer, std::stop_token stop = {}) const = 0;
    virtual QCoro::Task<QList<PendingInviteDTO>> pendingInvites(QString bearer, std::stop_token stop = {}) const = 0;
    // Identified by the pending invite's UUID rather than by an invite token; the redemption
    // identifier is a separate value, and as both are QUuid the compiler does not notice a swap.
    virtual QCoro::Task<PartyDTO>
    acceptPendingInvite(QUuid pendingInviteID, QUuid redemptionID, QString bearer, std::stop_token stop = {}) const = 0;
    virtual QCoro::Task<FriendInviteDTO> createFriendInvite(QString bearer, std::stop_token stop = {}) const = 0;
    virtual QCoro::Task<FriendInvitePreviewDTO> friendInvitePreview(QString inviteToken,
                                                                    std::stop_token stop = {}) const = 0;
    // Unlike the party calls, this one takes no redemption identifier.
    virtual QCoro::Task<FriendAcceptedDTO>
    acceptFriendInvite(QString inviteToken, QString bearer, std::stop_token stop = {}) const = 0;
    virtual QCoro::Task<FriendAcceptedDTO>
    devAddFriend(QString number, std::optional<QString> country, QString bearer, std::stop_token stop = {}) const = 0;
};

} // namespace hv
