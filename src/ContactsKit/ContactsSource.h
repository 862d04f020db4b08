#pragma once

#include "ContactsKit/AddressBookRecords.h"
#include "Platform/UserDefaults.h"

#include <QString>

#include <optional>

namespace hv {

//! The address book the user chose: a vCard folder, or none at all (then there is nothing to read or upload,
//! and nothing keeps the user waiting at the contacts gate).
struct ContactsSource
{
    enum class Kind { None, VCardFolder };

    Kind kind = Kind::None;
    QString folder; //!< for VCardFolder

    static ContactsSource none() { return {Kind::None, {}}; }
    static ContactsSource vCardFolder(QString folder) { return {Kind::VCardFolder, std::move(folder)}; }

    bool operator==(const ContactsSource &) const = default;

    //! The stored choice: "hovella.contacts.source" ("none" or "vcard-folder") and "hovella.contacts.folder".
    //! Absent when nothing, or nothing this build understands, is stored: the user is asked again.
    static std::optional<ContactsSource> load(const UserDefaults &defaults);
    void save(UserDefaults &defaults) const;
};

//! NotDetermined until a source is chosen, then Full: no one outside the app can refuse the user's own files.
ContactsAccessStatus contactsAccessStatus(const std::optional<ContactsSource> &source);

} // namespace hv
