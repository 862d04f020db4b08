/*
 * Gives the parties store its calls for listing, creating, joining and leaving parties, for
 * answering rings and for inviting people. Most changes to a party return a PartyDTO, so the
 * caller gets a party record from the same exchange and needs no second fetch. Every call takes a
 * bearer token and is a coroutine that reports its result when awaited.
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

//! What the parties store needs of the REST interface; implemented by APIClient.
class PartiesAPI
{
public:
    // Virtual, so that an implementation can be destroyed through a pointer to this interface.
    virtual ~PartiesAPI() = default;

    // The default stop token has no stop state, so a call made without one cannot be cancelled
    // through it. Defaults of virtual functions come from the static type, so calls through this
    // interface use the ones written here.
    virtual QCoro::Task<QList<PartyDTO>> parties(QString bearer, std::stop_token stop = {}) const = 0;
    virtual QCoro::Task<PartyDTO> party(PartyID partyID, QString bearer, std::stop_token stop = {}) const = 0;
    // The name is optional, and a missing name is distinct from an empty one in the type.
    virtual QCoro::Task<PartyDTO> createParty(std::optional<QString> name,
                                              QList<UserID> memberUserIDs,
                                              QString bearer,
                                              std::stop_token stop = {}) const = 0;
    virtual QCoro::Task<PartyDTO> joinParty(PartyID partyID, QString bearer, std::stop_token stop = {}) const = 0;
    // Takes the whole ring event rather than a party identifier, since a ring is answered for one
    // session and one attempt (see AnswerRingBody).
    virtual QCoro::Task<PartyDTO> answerRing(RingEventDTO ring, QString bearer, std::stop_token stop = {}) const = 0;
    // Declining yields no party record, unlike answering.
    virtual QCoro::Task<void> declineRing(RingEventDTO ring, QString bearer, std::stop_token stop = {}) const = 0;
    virtual QCoro::Task<PartyDTO> heartbeatParty(PartyID partyID, QString bearer, std::stop_token stop = {}) const = 0;
    // Takes the wanted state and does not toggle, so repeating a call asks for the same state
    // again.
    virtual QCoro::Task<PartyDTO>
    setPartyMute(PartyID partyID, bool muted, QString bearer, std::stop_token stop = {}) const = 0;
    virtual QCoro::Task<PartyDTO> leaveParty(PartyID partyID, QString bearer, std::stop_token stop = {}) const = 0;
    virtual QCoro::Task<PartyDTO>
    addPartyMember(PartyID partyID, UserID userID, QString bearer, std::stop_token stop = {}) const = 0;
    // The target's name, phone and country are each optional, and the signature allows any
    // combination, including none of them.
    virtual QCoro::Task<InviteDTO> createInvite(PartyID partyID,
                                                std::optional<QString> targetName,
                                                std::optional<QString> targetPhone,
                                                std::optional<QString> country,
                                                QString bearer,
                                                std::stop_token stop = {}) const = 0;
};

} // namespace hv
