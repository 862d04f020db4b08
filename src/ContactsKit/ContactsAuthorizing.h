#pragma once

#include "ContactsKit/AddressBookRecords.h"

#include <QCoroTask>

namespace hv {

//! The contacts permission as the contacts gate sees it.
class ContactsAuthorizing
{
public:
    virtual ~ContactsAuthorizing() = default;

    virtual ContactsAccessStatus status() const = 0;
    //! Asks the user when nothing is decided yet; returns the status afterwards. Never fails.
    virtual QCoro::Task<ContactsAccessStatus> requestAccess() = 0;
};

} // namespace hv
