/*
 * Sends a contact list to the back end and fetches the matches and people that belong to the
 * caller's bearer token. Each coroutine hands a route, a verb and an optional body to send() and
 * awaits the typed reply. The routes all carry kListReplyLimit, since these replies may grow with
 * the address book.
 */
#include "Networking/Rest/APIClient.h"

namespace hv {

using namespace Qt::StringLiterals;

QCoro::Task<ContactSyncResponseDTO> APIClient::syncContacts(QList<ContactEntry> contacts,
                                                            std::optional<QString> country,
                                                            QString bearer,
                                                            std::stop_token stop) const
{
    // The path is shared with contactPeople, and only the verb tells them apart: PUT sends the
    // list, GET reads. Both arguments are moved into the body, so neither may be used after this
    // statement.
    auto call = send<ContactSyncResponseDTO>(Route(u"/v1/contacts"_s).withReplyLimit(kListReplyLimit),
                                             {},
                                             "PUT",
                                             std::optional(SyncContactsBody{std::move(country), std::move(contacts)}),
                                             bearer,
                                             stop);
    co_return co_await std::move(call);
}

QCoro::Task<QList<ContactMatchDTO>> APIClient::contactMatches(QString bearer, std::stop_token stop) const
{
    // An empty optional of NoBody means no payload; a bare std::nullopt would carry no body type
    // to deduce.
    auto call = send<QList<ContactMatchDTO>>(Route(u"/v1/contacts/matches"_s).withReplyLimit(kListReplyLimit),
                                             {},
                                             "GET",
                                             std::optional<NoBody>(),
                                             bearer,
                                             stop);
    co_return co_await std::move(call);
}

QCoro::Task<ContactPeopleDTO> APIClient::contactPeople(QString bearer, std::stop_token stop) const
{
    auto call = send<ContactPeopleDTO>(Route(u"/v1/contacts"_s).withReplyLimit(kListReplyLimit),
                                       {},
                                       "GET",
                                       std::optional<NoBody>(),
                                       bearer,
                                       stop);
    co_return co_await std::move(call);
}

} // namespace hv
