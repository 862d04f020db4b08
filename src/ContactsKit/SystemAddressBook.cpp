/*
 * Answers each read from the source that is set when the read begins. The choice is copied under
 * the mutex and the folder is parsed after the lock is released, so setSource does not wait for a
 * long read.
 */
#include "ContactsKit/SystemAddressBook.h"

#include "ContactsKit/VCardFolderAddressBook.h"

namespace hv {

using namespace Qt::StringLiterals;

SystemAddressBook::SystemAddressBook(std::optional<ContactsSource> source)
    : m_source(std::move(source))
{ }

void SystemAddressBook::setSource(std::optional<ContactsSource> source)
{
    std::lock_guard lock(m_mutex);
    m_source = std::move(source);
}

std::optional<ContactsSource> SystemAddressBook::source() const
{
    std::lock_guard lock(m_mutex);
    return m_source;
}

QList<RawContact> SystemAddressBook::rawContacts() const
{
    // A local copy, so a new choice made during the read does not change the folder halfway.
    const auto chosen = source();
    if (!chosen) {
        throw AddressBookError(u"no address book chosen"_s);
    }
    if (chosen->kind == ContactsSource::Kind::None) {
        return {};
    }
    return VCardFolderAddressBook(chosen->folder).rawContacts();
}

QList<DeviceContact> SystemAddressBook::deviceContacts() const
{
    const auto chosen = source();
    if (!chosen) {
        throw AddressBookError(u"no address book chosen"_s);
    }
    if (chosen->kind == ContactsSource::Kind::None) {
        return {};
    }
    return VCardFolderAddressBook(chosen->folder).deviceContacts();
}

} // namespace hv
