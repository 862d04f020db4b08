#pragma once

#include "ContactsKit/AddressBookReading.h"

#include <atomic>
#include <mutex>

namespace hv::test {

//! An address book in memory; safe to read from the engine's pool thread while the test changes it.
class FakeAddressBook final : public AddressBookReading
{
public:
    void setContacts(QList<RawContact> contacts)
    {
        std::lock_guard lock(m_mutex);
        m_contacts = std::move(contacts);
    }
    void setDevice(QList<DeviceContact> contacts)
    {
        std::lock_guard lock(m_mutex);
        m_device = std::move(contacts);
    }
    void setFailing(bool failing) { m_failing = failing; }
    int reads() const { return m_reads; }

    QList<RawContact> rawContacts() const override
    {
        ++m_reads;
        if (m_failing) {
            throw AddressBookError(QStringLiteral("refused"));
        }
        std::lock_guard lock(m_mutex);
        return m_contacts;
    }
    QList<DeviceContact> deviceContacts() const override
    {
        if (m_failing) {
            throw AddressBookError(QStringLiteral("refused"));
        }
        std::lock_guard lock(m_mutex);
        return m_device;
    }

private:
    mutable std::mutex m_mutex;
    QList<RawContact> m_contacts;
    QList<DeviceContact> m_device;
    std::atomic<bool> m_failing = false;
    mutable std::atomic<int> m_reads = 0;
};

//! A change source the test fires by hand.
class FakeChangeSource final : public AddressBookChangeSource
{
public:
    void fire() { Q_EMIT changed(); }
};

} // namespace hv::test
