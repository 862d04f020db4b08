/*
 * Covers phone sign-in, sign-out and the signed-in user's own profile. Sign-in takes two calls,
 * startPhoneSignIn and then verifyPhoneSignIn with the code, and both go out without a bearer
 * token because no session exists yet. The resulting SessionDTO is handed to the caller and not
 * kept here, so the later calls take the bearer as an argument.
 */
#include "Networking/Rest/APIClient.h"

namespace hv {

using namespace Qt::StringLiterals;

QCoro::Task<void>
APIClient::startPhoneSignIn(QString number, std::optional<QString> country, std::stop_token stop) const
{
    // The reply is decoded and then dropped: the caller learns only that the request succeeded, or
    // gets the exception.
    auto call = send<PendingSignInDTO>(u"/v1/auth/phone/start"_s,
                                       {},
                                       "POST",
                                       std::optional(PhoneNumberBody{std::move(number), std::move(country)}),
                                       std::nullopt,
                                       stop);
    co_await std::move(call);
}

QCoro::Task<SessionDTO>
APIClient::verifyPhoneSignIn(QString number, std::optional<QString> country, QString code, std::stop_token stop) const
{
    // Number and country are sent again with the code, because nothing from the start call is
    // remembered here. They should be the same values that were given to startPhoneSignIn.
    auto call = send<SessionDTO>(u"/v1/auth/phone/verify"_s,
                                 {},
                                 "POST",
                                 std::optional(VerifyPhoneBody{std::move(number), std::move(country), std::move(code)}),
                                 std::nullopt,
                                 stop);
    co_return co_await std::move(call);
}

QCoro::Task<SessionDTO> APIClient::devSignIn(QString displayName, std::stop_token stop) const
{
    auto call = send<SessionDTO>(u"/v1/auth/dev"_s,
                                 {},
                                 "POST",
                                 std::optional(DisplayNameBody{std::move(displayName)}),
                                 std::nullopt,
                                 stop);
    co_return co_await std::move(call);
}

QCoro::Task<void> APIClient::logout(QString bearer, std::stop_token stop) const
{
    // Only the back end is told. Forgetting the local copy of the bearer is up to the caller.
    auto call = send<OkDTO>(u"/v1/auth/logout"_s, {}, "POST", std::optional<NoBody>(), bearer, stop);
    co_await std::move(call);
}

QCoro::Task<UserDTO> APIClient::me(QString bearer, std::stop_token stop) const
{
    auto call = send<UserDTO>(u"/v1/me"_s, {}, "GET", std::optional<NoBody>(), bearer, stop);
    co_return co_await std::move(call);
}

QCoro::Task<UserDTO>
APIClient::setPhone(QString number, std::optional<QString> country, QString bearer, std::stop_token stop) const
{
    // Uses the same body type as startPhoneSignIn, but with a bearer, so it acts on an existing
    // account.
    auto call = send<UserDTO>(u"/v1/me/phone"_s,
                              {},
                              "PUT",
                              std::optional(PhoneNumberBody{std::move(number), std::move(country)}),
                              bearer,
                              stop);
    co_return co_await std::move(call);
}

QCoro::Task<UserDTO> APIClient::updateDisplayName(QString displayName, QString bearer, std::stop_token stop) const
{
    // Shares its path with me(): GET reads the user, PUT changes the name, and both return a
    // UserDTO.
    auto call =
        send<UserDTO>(u"/v1/me"_s, {}, "PUT", std::optional(DisplayNameBody{std::move(displayName)}), bearer, stop);
    co_return co_await std::move(call);
}

} // namespace hv
