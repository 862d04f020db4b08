#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <compare>
#include <optional>

namespace hv {

//! One address-book entry as the sync engine uploads it.
struct RawContact
{
    QString name; //!< given and family name, else the organisation; may be empty
    QStringList numbers; //!< as the address book stores them, in its order; never empty

    bool operator==(const RawContact &) const = default;
};

//! One phone number of a contact shown to the user.
struct LabeledPhoneNumber
{
    std::optional<QString> label; //!< localised for display ("mobile"); absent when the number has none
    QString number; //!< as stored

    //! The label (empty when absent), "|", then the number.
    QString id() const { return label.value_or(QString()) + u'|' + number; }

    bool operator==(const LabeledPhoneNumber &) const = default;
};

inline size_t qHash(const LabeledPhoneNumber &value, size_t seed = 0)
{
    // A presence marker first, so that an absent label and an empty one hash apart as they compare apart.
    seed = ::qHash(value.label.has_value(), seed);
    if (value.label) {
        seed = ::qHash(*value.label, seed);
    }
    return ::qHash(value.number, seed);
}

//! One address-book entry for display.
struct DeviceContact
{
    QString id; //!< the address book's own identifier of the entry
    QString name; //!< formed as for RawContact
    QList<LabeledPhoneNumber> numbers; //!< preferred labels first; never empty

    bool operator==(const DeviceContact &) const = default;
};

//! How strongly the back end suggests inviting the owner of one number; compared friendCount first.
struct InviteSuggestionRank
{
    qint64 friendCount = 0; //!< the user's friends who know the number
    qint64 registeredContactCount = 0; //!< registered users who have the number in their address book

    bool operator==(const InviteSuggestionRank &) const = default;
    auto operator<=>(const InviteSuggestionRank &) const = default;
};

//! Matching key of a phone number (phoneMatchKey) → its rank.
using InviteRankTable = QHash<QString, InviteSuggestionRank>;

//! Whether the address book may be read. On this platform "full" means the user has chosen a source (a vCard
//! folder, or no address book at all); nothing outside the app can deny it.
enum class ContactsAccessStatus { NotDetermined, Full, Blocked };

} // namespace hv
