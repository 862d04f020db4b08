/*
 * Pairs a reader of the chosen source with a folder watcher and passes the watcher's signal on as
 * its own. A new source goes to the reader first, then the watcher, and only then is announced, so
 * a listener reading at once gets the new choice.
 */
#include "ContactsKit/ChosenAddressBook.h"

#include <QSignalBlocker>

namespace hv {

ChosenAddressBook::ChosenAddressBook(std::optional<ContactsSource> source, QObject *parent)
    : AddressBookChangeSource(parent)
    , m_book(std::make_shared<SystemAddressBook>(source))
    , m_watcher(folderOf(source))
{
    connect(&m_watcher, &AddressBookChangeSource::changed, this, &AddressBookChangeSource::changed);
}

QString ChosenAddressBook::folderOf(const std::optional<ContactsSource> &source)
{
    // No choice and Kind::None both become an empty folder.
    return source && source->kind == ContactsSource::Kind::VCardFolder ? source->folder : QString();
}

void ChosenAddressBook::setSource(std::optional<ContactsSource> source)
{
    if (m_book->source() == source) {
        return;
    }
    m_book->setSource(source);
    {
        // The watcher reports its own switch of folder; one report of the new choice is enough.
        const QSignalBlocker quiet(&m_watcher);
        m_watcher.setFolder(folderOf(source));
    }
    Q_EMIT changed();
}

} // namespace hv

#include "moc_ChosenAddressBook.cpp"
