#pragma once

#include "ContactsKit/AddressBookRecords.h"

#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <string>

namespace hv {

//! The address book could not be read (no source chosen, a folder that is gone or unreadable). The sync engine
//! shows every one of these as "Couldn't read your contacts.".
class AddressBookError : public std::exception
{
public:
    explicit AddressBookError(QString detail)
        : m_detail(std::move(detail))
        , m_what(m_detail.toStdString())
    { }
    //! For logs: names the folder, never a contact.
    const QString &detail() const { return m_detail; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_detail;
    std::string m_what;
};

//! The user's address book. Both reads are synchronous and block while the book is enumerated, so callers run
//! them off the main thread; implementations keep no state between calls and are safe on any thread.
class AddressBookReading
{
public:
    virtual ~AddressBookReading() = default;

    //! Every entry with at least one number, in the book's order. Throws AddressBookError.
    virtual QList<RawContact> rawContacts() const = 0;
    //! The same entries with identifiers and labelled numbers (preferred labels first), in the user's name
    //! order. Throws AddressBookError.
    virtual QList<DeviceContact> deviceContacts() const = 0;
};

//! Tells the main thread that the address book changed; how often is the source's business (the sync engine
//! coalesces bursts).
class AddressBookChangeSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    void changed();
};

} // namespace hv
