#pragma once

#include "CoreModels/Identifier.h"
#include "CoreModels/Instant.h"
#include "CoreModels/JSONCoding.h"

#include <QList>
#include <QString>

namespace hv {

//! A registered user whom the member's address book knows.
struct ContactMatchDTO
{
    QString phoneE164;
    QString contactName; //!< as the address book holds it; may be empty
    UserID userId;
    QString displayName;
    qint64 mutualCount = 0;

    const UserID &id() const { return userId; }
    //! The address-book name unless it is empty (a name of spaces counts as a name), else the user's own.
    const QString &preferredName() const { return contactName.isEmpty() ? displayName : contactName; }

    bool operator==(const ContactMatchDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("phone_e164", &ContactMatchDTO::phoneE164),
                      field("contact_name", &ContactMatchDTO::contactName),
                      field("user_id", &ContactMatchDTO::userId),
                      field("display_name", &ContactMatchDTO::displayName),
                      field("mutual_count", &ContactMatchDTO::mutualCount, defaultsTo(qint64(0))));
    }
};

//! An address-book number that the back end suggests inviting.
struct ContactSuggestionDTO
{
    QString phoneE164;
    qint64 mutualCount = 0; //!< required here, unlike on a match
    qint64 registeredContactCount = 0;

    bool operator==(const ContactSuggestionDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(
            field("phone_e164", &ContactSuggestionDTO::phoneE164),
            field("mutual_count", &ContactSuggestionDTO::mutualCount),
            field("registered_contact_count", &ContactSuggestionDTO::registeredContactCount, defaultsTo(qint64(0))));
    }
};

//! The reply to the people request.
struct ContactPeopleDTO
{
    QList<ContactMatchDTO> friends;
    QList<ContactMatchDTO> suggestedUsers;

    bool operator==(const ContactPeopleDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("friends", &ContactPeopleDTO::friends),
                      field("suggested_users", &ContactPeopleDTO::suggestedUsers));
    }
};

//! The reply to a contact upload. The back end has named two of its lists in two ways; both are read, and both
//! spellings are written so that either kind of reader finds them.
struct ContactSyncResponseDTO
{
    qint64 uploaded = 0;
    qint64 skipped = 0;
    QList<ContactMatchDTO> friends;
    QList<ContactMatchDTO> suggestedUsers;
    QList<ContactSuggestionDTO> suggestedContacts;
    Instant syncedAt;

    //! friends followed by suggestedUsers, duplicates kept.
    QList<ContactMatchDTO> matches() const { return friends + suggestedUsers; }
    const QList<ContactSuggestionDTO> &suggested() const { return suggestedContacts; }

    bool operator==(const ContactSyncResponseDTO &) const = default;
};

} // namespace hv

namespace hv::json {

template <> struct Coding<ContactSyncResponseDTO>
{
    static constexpr std::string_view typeName = "ContactSyncResponseDTO";

    static ContactSyncResponseDTO decode(const Json &value)
    {
        ObjectReader reader(value, typeName);
        ContactSyncResponseDTO out;
        out.uploaded = reader.required<qint64>("uploaded");
        out.skipped = reader.required<qint64>("skipped");
        // "matches" is always read, so a malformed one fails the reply even when "friends" wins.
        auto matches = reader.optional<QList<ContactMatchDTO>>("matches");
        auto friends = reader.optional<QList<ContactMatchDTO>>("friends");
        out.friends = friends ? std::move(*friends) : matches.value_or(QList<ContactMatchDTO>());
        out.suggestedUsers = reader.defaulted<QList<ContactMatchDTO>>("suggested_users", {});
        if (auto contacts = reader.optional<QList<ContactSuggestionDTO>>("suggested_contacts")) {
            out.suggestedContacts = std::move(*contacts);
        } else {
            out.suggestedContacts = reader.defaulted<QList<ContactSuggestionDTO>>("suggested", {});
        }
        out.syncedAt = reader.required<Instant>("synced_at");
        return out;
    }

    static OrderedJson encode(const ContactSyncResponseDTO &reply)
    {
        ObjectWriter writer;
        writer.write("uploaded", reply.uploaded);
        writer.write("skipped", reply.skipped);
        writer.write("friends", reply.friends);
        writer.write("suggested_users", reply.suggestedUsers);
        writer.write("suggested_contacts", reply.suggestedContacts);
        writer.write("matches", reply.matches());
        writer.write("suggested", reply.suggested());
        writer.write("synced_at", reply.syncedAt);
        return std::move(writer).take();
    }
};

} // namespace hv::json

// Compiled once, in CoreModels/RecordCodings.cpp (see JSONCoding.h).
HV_JSON_EXTERN_RECORD(hv::ContactMatchDTO);
HV_JSON_EXTERN_RECORD(hv::ContactSuggestionDTO);
HV_JSON_EXTERN_RECORD(hv::ContactPeopleDTO);
