/*
 * Reads and changes parties: listing, creating, joining, leaving, muting, adding members,
 * answering rings and fetching messages. Paths for a single party come from partyPath, apart from
 * the development calls, which live under /v1/_dev and build their own. Most changes return a
 * PartyDTO from the back end, which the caller can use as the new state, because no party is
 * stored here. Every call needs a bearer token.
 */
#include "Networking/Rest/APIClient.h"

namespace hv {

using namespace Qt::StringLiterals;

namespace {

// Joins the id and a fixed suffix as they stand, without escaping, so a suffix must bring its own
// leading slash. Without one, the path names the party itself.
QString partyPath(const PartyID &partyID, const QString &suffix = {})
{
    return u"/v1/parties/"_s + partyID.description() + suffix;
}

} // namespace

QCoro::Task<QList<PartyDTO>> APIClient::parties(QString bearer, std::stop_token stop) const
{
    // A list reply can outgrow an ordinary one, so the route carries the list limit; calls that
    // return a single party keep the default.
    auto call = send<QList<PartyDTO>>(Route(u"/v1/parties"_s).withReplyLimit(kListReplyLimit),
                                      {},
                                      "GET",
                                      std::optional<NoBody>(),
                                      bearer,
                                      stop);
    co_return co_await std::move(call);
}

QCoro::Task<PartyDTO> APIClient::party(PartyID partyID, QString bearer, std::stop_token stop) const
{
    auto call = send<PartyDTO>(partyPath(partyID), {}, "GET", std::optional<NoBody>(), bearer, stop);
    co_return co_await std::move(call);
}

QCoro::Task<PartyDTO> APIClient::createParty(std::optional<QString> name,
                                             QList<UserID> memberUserIDs,
                                             QString bearer,
                                             std::stop_token stop) const
{
    // Same path as parties(), told apart by POST. Name and member list go out unchecked, so a
    // missing name or an empty list is left for the back end to judge.
    auto call = send<PartyDTO>(u"/v1/parties"_s,
                               {},
                               "POST",
                               std::optional(CreatePartyBody{std::move(name), std::move(memberUserIDs)}),
                               bearer,
                               stop);
    co_return co_await std::move(call);
}

QCoro::Task<PartyDTO> APIClient::joinParty(PartyID partyID, QString bearer, std::stop_token stop) const
{
    // The bearer identifies who joins; the request has no body. To add somebody else,
    // addPartyMember sends that user's id.
    auto call = send<PartyDTO>(partyPath(partyID, u"/join"_s), {}, "POST", std::optional<NoBody>(), bearer, stop);
    co_return co_await std::move(call);
}

QCoro::Task<PartyDTO> APIClient::answerRing(RingEventDTO ring, QString bearer, std::stop_token stop) const
{
    // The party id goes into the path, and session and attempt ids into the body, so the answer
    // refers to this one ring and not just to the party. Pass the ring event as it was received.
    auto call = send<PartyDTO>(partyPath(ring.partyID, u"/rings/answer"_s),
                               {},
                               "POST",
                               std::optional(AnswerRingBody{ring.sessionID, ring.attemptID}),
                               bearer,
                               stop);
    co_return co_await std::move(call);
}

QCoro::Task<void> APIClient::declineRing(RingEventDTO ring, QString bearer, std::stop_token stop) const
{
    // Sends the same two ids as answerRing, but the reply is only an acknowledgement and is
    // dropped, so no party state comes back.
    auto call = send<OkDTO>(partyPath(ring.partyID, u"/rings/decline"_s),
                            {},
                            "POST",
                            std::optional(DeclineRingBody{ring.sessionID, ring.attemptID}),
                            bearer,
                            stop);
    co_await std::move(call);
}

QCoro::Task<PartyDTO> APIClient::heartbeatParty(PartyID partyID, QString bearer, std::stop_token stop) const
{
    // Sends one heartbeat per call. There is no timer here, so the caller has to repeat it for as
    // long as the party lasts.
    auto call = send<PartyDTO>(partyPath(partyID, u"/heartbeat"_s), {}, "POST", std::optional<NoBody>(), bearer, stop);
    co_return co_await std::move(call);
}

QCoro::Task<PartyDTO> APIClient::setPartyMute(PartyID partyID, bool muted, QString bearer, std::stop_token stop) const
{
    // Sends the wanted state and not a toggle, so repeating a call asks for the same result: muted
    // = true stays a request to mute.
    auto call = send<PartyDTO>(partyPath(partyID, u"/mute"_s),
                               {},
                               "POST",
                               std::optional(SetPartyMuteBody{muted}),
                               bearer,
                               stop);
    co_return co_await std::move(call);
}

QCoro::Task<PartyDTO> APIClient::leaveParty(PartyID partyID, QString bearer, std::stop_token stop) const
{
    // Returns a PartyDTO like the other changes, although the caller has asked to leave.
    auto call = send<PartyDTO>(partyPath(partyID, u"/leave"_s), {}, "POST", std::optional<NoBody>(), bearer, stop);
    co_return co_await std::move(call);
}

QCoro::Task<PartyDTO>
APIClient::addPartyMember(PartyID partyID, UserID userID, QString bearer, std::stop_token stop) const
{
    // The path names the party and the body the user to add, while the bearer stands for the
    // person adding them.
    auto call = send<PartyDTO>(partyPath(partyID, u"/members"_s),
                               {},
                               "POST",
                               std::optional(AddPartyMemberBody{userID}),
                               bearer,
                               stop);
    co_return co_await std::move(call);
}

QCoro::Task<ChatHistoryDTO> APIClient::partyMessages(PartyID partyID, QString bearer, std::stop_token stop) const
{
    // partyPath gives plain text, so it is wrapped in a Route to attach the list limit. No page or
    // position is sent, so one reply has to hold all the history the back end returns.
    auto call = send<ChatHistoryDTO>(Route(partyPath(partyID, u"/messages"_s)).withReplyLimit(kListReplyLimit),
                                     {},
                                     "GET",
                                     std::optional<NoBody>(),
                                     bearer,
                                     stop);
    co_return co_await std::move(call);
}

QCoro::Task<PartyDTO> APIClient::devAddFakeCaller(PartyID partyID, QString bearer, std::stop_token stop) const
{
    // Not built with partyPath, whose prefix lacks the _dev segment. The request has no body and
    // so cannot say how many callers to add.
    auto call = send<PartyDTO>(u"/v1/_dev/parties/"_s + partyID.description() + u"/fake-callers"_s,
                               {},
                               "POST",
                               std::optional<NoBody>(),
                               bearer,
                               stop);
    co_return co_await std::move(call);
}

QCoro::Task<PartyDTO> APIClient::devRemoveFakeCallers(PartyID partyID, QString bearer, std::stop_token stop) const
{
    // The same path as devAddFakeCaller with DELETE. No single caller is named, so the request
    // addresses the party's fake callers as a group.
    auto call = send<PartyDTO>(u"/v1/_dev/parties/"_s + partyID.description() + u"/fake-callers"_s,
                               {},
                               "DELETE",
                               std::optional<NoBody>(),
                               bearer,
                               stop);
    co_return co_await std::move(call);
}

} // namespace hv
