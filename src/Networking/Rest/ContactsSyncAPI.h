/*
 * Lets the contacts sync engine upload address-book entries and fetch the resulting people without
 * depending on the whole REST client. Both calls are coroutines that take a bearer token and an
 * optional stop token.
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

//! What the contacts sync engine needs of the REST interface; implemented by APIClient.
class ContactsSyncAPI
{
public:
    // Virtual, so that an implementation can be destroyed through a pointer to this interface.
    virtual ~ContactsSyncAPI() = default;

    // The list and strings are taken by value, so a suspended coroutine holds its own copies and
    // does not depend on the caller's variables. One country applies to the whole list.
    virtual QCoro::Task<ContactSyncResponseDTO> syncContacts(QList<ContactEntry> contacts,
                                                             std::optional<QString> country,
                                                             QString bearer,
                                                             std::stop_token stop = {}) const = 0;
    virtual QCoro::Task<ContactPeopleDTO> contactPeople(QString bearer, std::stop_token stop = {}) const = 0;
};

} // namespace hv
