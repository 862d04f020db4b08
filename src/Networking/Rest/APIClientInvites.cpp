/*
 * Creates, previews and accepts invites to parties and between friends, and holds two development
 * helpers for friends and users. An invite is reached in one of two ways: by the id of a pending
 * invite, which goes into a plain path, or by a secret token, which goes through
 * Route::withSecretSegment. Previews and guest redemption carry no bearer, so they work before
 * sign-in; the other calls act for the signed-in user.
 */
#include "CoreModels/Uuid.h"
#include "Networking/Rest/APIClient.h"

namespace hv {

using namespace Qt::StringLiterals;

// Invite tokens are capabilities: they travel as one escaped path segment and are elided from log lines and
// span attributes.

QCoro::Task<InviteDTO> APIClient::createInvite(PartyID partyID,
                                               std::optional<QString> targetName,
                                               std::optional<QString> targetPhone,
                                               std::optional<QString> country,
                                               QString bearer,
                                               std::stop_token stop) const
{
    // The three optional fields are passed on as given, with no check here that a name or a phone
    // number is present. They are moved into the body and may not be used afterwards.
    auto call = send<InviteDTO>(
        u"/v1/parties/"_s + partyID.description() + u"/invites"_s,
        {},
        "POST",
        std::optional(CreateInviteBody{std::move(targetName), std::move(targetPhone), std::move(country)}),
        bearer,
        stop);
    co_return co_await std::move(call);
}

QCoro::Task<QList<PendingInviteDTO>> APIClient::pendingInvites(QString bearer, std::stop_token stop) const
{
    // The reply is a bare JSON list of unknown length, hence the list reply limit.
    auto call = send<QList<PendingInviteDTO>>(Route(u"/v1/invites/pending"_s).withReplyLimit(kListReplyLimit),
                                              {},
                                              "GET",
                                              std::optional<NoBody>(),
                                              bearer,
                                              stop);
    co_return co_await std::move(call);
}

QCoro::Task<PartyDTO>
APIClient::acceptPendingInvite(QUuid pendingInviteID, QUuid redemptionID, QString bearer, std::stop_token stop) const
{
    // The pending invite's id is no secret token, so it is joined into an ordinary path, in
    // lower-case text. The redemption id comes from the caller, who can therefore send the same id
    // again when repeating a request whose reply was lost.
    auto call = send<PartyDTO>(u"/v1/invites/pending/"_s + uuidLowerText(pendingInviteID) + u"/accept"_s,
                               {},
                               "POST",
                               std::optional(AcceptPendingInviteBody{redemptionID}),
                               bearer,
                               stop);
    co_return co_await std::move(call);
}

QCoro::Task<InvitePreviewDTO> APIClient::invitePreview(QString inviteToken, std::stop_token stop) const
{
    // Build this route with withSecretSegment and not by joining strings: a plain path would put
    // the token into logs and spans, and a character such as a slash in it would change the path.
    auto call = send<InvitePreviewDTO>(Route::withSecretSegment(u"/v1/invites/"_s, inviteToken),
                                       {},
                                       "GET",
                                       std::optional<NoBody>(),
                                       std::nullopt,
                                       stop);
    co_return co_await std::move(call);
}

QCoro::Task<GuestSessionDTO> APIClient::redeemInvite(QString inviteToken,
                                                     std::optional<QString> displayName,
                                                     QUuid redemptionID,
                                                     std::stop_token stop) const
{
    // The token is the only credential here, as the bearer is std::nullopt. The third argument is
    // the fixed text after the secret segment, giving /v1/invites/<token>/join.
    auto call = send<GuestSessionDTO>(Route::withSecretSegment(u"/v1/invites/"_s, inviteToken, u"/join"_s),
                                      {},
                                      "POST",
                                      std::optional(RedeemInviteBody{std::move(displayName), redemptionID}),
                                      std::nullopt,
                                      stop);
    co_return co_await std::move(call);
}

QCoro::Task<PartyDTO>
APIClient::joinInviteAsFullUser(QString inviteToken, QUuid redemptionID, QString bearer, std::stop_token stop) const
{
    // The signed-in counterpart of redeemInvite: it sends a bearer, takes no display name and
    // returns the party instead of a guest session.
    auto call = send<PartyDTO>(Route::withSecretSegment(u"/v1/invites/"_s, inviteToken, u"/join/full"_s),
                               {},
                               "POST",
                               std::optional(JoinInviteAsFullUserBody{redemptionID}),
                               bearer,
                               stop);
    co_return co_await std::move(call);
}

QCoro::Task<FriendInviteDTO> APIClient::createFriendInvite(QString bearer, std::stop_token stop) const
{
    // No body is sent, so the bearer is all that tells the back end whose invite to create.
    auto call = send<FriendInviteDTO>(u"/v1/friend-invites"_s, {}, "POST", std::optional<NoBody>(), bearer, stop);
    co_return co_await std::move(call);
}

QCoro::Task<FriendInvitePreviewDTO> APIClient::friendInvitePreview(QString inviteToken, std::stop_token stop) const
{
    auto call = send<FriendInvitePreviewDTO>(Route::withSecretSegment(u"/v1/friend-invites/"_s, inviteToken),
                                             {},
                                             "GET",
                                             std::optional<NoBody>(),
                                             std::nullopt,
                                             stop);
    co_return co_await std::move(call);
}

QCoro::Task<FriendAcceptedDTO>
APIClient::acceptFriendInvite(QString inviteToken, QString bearer, std::stop_token stop) const
{
    // Unlike the party invite calls, this one sends no redemption id; token and bearer are the
    // whole request.
    auto call = send<FriendAcceptedDTO>(Route::withSecretSegment(u"/v1/friend-invites/"_s, inviteToken, u"/accept"_s),
                                        {},
                                        "POST",
                                        std::optional<NoBody>(),
                                        bearer,
                                        stop);
    co_return co_await std::move(call);
}

QCoro::Task<FriendAcceptedDTO>
APIClient::devAddFriend(QString number, std::optional<QString> country, QString bearer, std::stop_token stop) const
{
    // Adds a friend directly by phone number, with no invite token involved, under the /v1/_dev
    // path.
    auto call = send<FriendAcceptedDTO>(u"/v1/_dev/friends/by-phone"_s,
                                        {},
                                        "POST",
                                        std::optional(DevAddFriendBody{std::move(number), std::move(country)}),
                                        bearer,
                                        stop);
    co_return co_await std::move(call);
}

namespace {
// Matches a reply whose list is wrapped in an object, as in {"users": [...]}, whereas
// pendingInvites decodes a bare list. It stays local to this file because devListUsers unwraps it
// before returning.
struct DevUsersEnvelope
{
    QList<DevUserDTO> users;
    bool operator==(const DevUsersEnvelope &) const = default;
    // Ties the JSON key to the member; the key text must stay equal to the one in the reply.
    static auto jsonFields() { return json::fields(json::field("users", &DevUsersEnvelope::users)); }
};
} // namespace

QCoro::Task<QList<DevUserDTO>> APIClient::devListUsers(QString bearer, std::stop_token stop) const
{
    auto call = send<DevUsersEnvelope>(u"/v1/_dev/users"_s, {}, "GET", std::optional<NoBody>(), bearer, stop);
    // Kept as a named local so that the list can be taken out of the decoded envelope.
    const DevUsersEnvelope envelope = co_await std::move(call);
    co_return envelope.users;
}

} // namespace hv
