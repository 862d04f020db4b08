#pragma once

#include "ContactsKit/AddressBookReading.h"
#include "ContactsKit/ContactsSource.h"
#include "ContactsKit/SystemAddressBook.h"
#include "ContactsKit/VCardFolderWatcher.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace hv {

//! The address book the user chose at the contacts gate, to read and to follow: `book()` reads the chosen
//! source, and `changed` fires when that source's contents change (a vCard folder is watched; "no address book"
//! and no choice watch nothing) or another source is chosen. Main thread.
class ChosenAddressBook final : public AddressBookChangeSource
{
    Q_OBJECT

public:
    explicit ChosenAddressBook(std::optional<ContactsSource> source = std::nullopt, QObject *parent = nullptr);

    //! Reads follow the source chosen last; shared with the contacts engines that read it.
    const std::shared_ptr<SystemAddressBook> &book() const { return m_book; }
    std::optional<ContactsSource> source() const { return m_book->source(); }
    //! Another choice is a change of the address book: `changed` fires once. The same choice does nothing.
    void setSource(std::optional<ContactsSource> source);
    QStringList watchedPaths() const { return m_watcher.watchedPaths(); }

private:
    static QString folderOf(const std::optional<ContactsSource> &source);

    std::shared_ptr<SystemAddressBook> m_book;
    VCardFolderWatcher m_watcher;
};

} // namespace hv
