#pragma once

#include "ContactsKit/AddressBookReading.h"
#include "ContactsKit/ContactsSource.h"

#include <mutex>
#include <optional>

namespace hv {

//! The address book the user chose, read the way that source is read; follows a new choice from the next read.
//! Without a choice a read fails (the contacts gate comes first); "No address book" reads as empty.
class SystemAddressBook final : public AddressBookReading
{
public:
    explicit SystemAddressBook(std::optional<ContactsSource> source = std::nullopt);

    //! Main thread; reads already running finish with the old source.
    void setSource(std::optional<ContactsSource> source);
    std::optional<ContactsSource> source() const;

    QList<RawContact> rawContacts() const override;
    QList<DeviceContact> deviceContacts() const override;

private:
    mutable std::mutex m_mutex;
    std::optional<ContactsSource> m_source;
};

} // namespace hv
