#pragma once

#include "ContactsKit/AddressBookReading.h"

#include <QString>
#include <QStringList>

namespace hv {

//! The address book as a folder of vCard files (*.vcf, *.vcard, in sub-folders too): what desktop address
//! books export and what CardDAV synchronisers keep on disk. Cards sharing a UID, in one file or several, are
//! one entry (the linked cards of one person); cards that do not parse are skipped and counted in the log.
//! Stateless: every read lists and parses the files anew, so it is safe on any thread.
class VCardFolderAddressBook final : public AddressBookReading
{
public:
    explicit VCardFolderAddressBook(QString folder);

    //! Throws AddressBookError when the folder is missing or unreadable; an unreadable or oversized file is
    //! skipped and logged.
    QList<RawContact> rawContacts() const override;
    QList<DeviceContact> deviceContacts() const override;

    const QString &folder() const { return m_folder; }

    //! Larger files are not read: no address book export comes near it.
    static constexpr qint64 kMaxFileBytes = 32 * 1024 * 1024;

    //! The vCard files under `folder`, sorted by path; hidden entries and symbolic links to folders are left out.
    static QStringList vCardFiles(const QString &folder);
    //! Where desktop address books and synchronisers commonly keep vCards, in order of preference:
    //! $HOVELLA_CONTACTS_DIR when set, <data home>/contacts, ~/.contacts, ~/Contacts, <data home>/hovella/contacts.
    static QStringList candidateFolders();
    //! The first candidate that exists, else the last (the app's own folder, for the user to fill).
    static QString defaultFolder();

private:
    struct Entry
    {
        QString id;
        QString name;
        QList<LabeledPhoneNumber> numbers;
    };
    QList<Entry> readEntries() const;

    QString m_folder;
};

} // namespace hv
