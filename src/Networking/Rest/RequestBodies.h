/*
 * Describes JSON records as plain structs. Each record lists its members in jsonFields(), which
 * pairs a JSON key with a member pointer, and the coding templates of JSONCoding.h work from that
 * list. The enum table and the extern declarations at the end complete the set: the table gives
 * DeviceTokenKind its strings, and the declarations keep the codings from being compiled again in
 * every file that includes this one. A new record therefore needs its struct, its field list and
 * its extern line, along with the matching entry in the source file named there.
 */
#pragma once

// Wire records that only the REST client reads or writes: request bodies and small acknowledgement replies.

#include "CoreModels/AssetRecords.h"
#include "CoreModels/Identifier.h"
#include "CoreModels/JSONCoding.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace hv {

//! The body type of requests without a body.
struct NoBody
{ };

//! The acknowledgement reply {"ok": Boolean}; it must decode, its value is never looked at.
struct OkDTO
{
    // Starts as false, so a default-constructed record does not claim success.
    bool ok = false;
    bool operator==(const OkDTO &) const = default;
    static auto jsonFields() { return json::fields(json::field("ok", &OkDTO::ok)); }
};

//! The reply of starting a phone sign-in; must decode, is then dropped.
struct PendingSignInDTO
{
    // Kept as text and not as an enum, so this record does not limit which status words can be
    // held.
    QString status;
    bool operator==(const PendingSignInDTO &) const = default;
    static auto jsonFields() { return json::fields(json::field("status", &PendingSignInDTO::status)); }
};

//! Declares an asset before its content is uploaded.
struct CreateAssetBody
{
    // A default-constructed QUuid is the null UUID, so the caller has to set this before sending.
    QUuid declarationID;
    QString kind;
    QString mime;
    // 64 bits wide, so sizes past 2 GiB fit.
    qint64 bytes = 0;
    // The blurhash and both dimensions are optional, so content without a picture size can be
    // declared without inventing zeros. Width and height are independent in the type; nothing here
    // makes them come as a pair.
    std::optional<QString> blurhash;
    std::optional<qint64> width;
    std::optional<qint64> height;

    bool operator==(const CreateAssetBody &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        // The keys are the wire names and differ from the member names where those are in camel
        // case: declarationID travels as "declaration_id". Renaming a member is harmless, but
        // changing a key changes the protocol.
        return fields(field("declaration_id", &CreateAssetBody::declarationID),
                      field("kind", &CreateAssetBody::kind),
                      field("mime", &CreateAssetBody::mime),
                      field("bytes", &CreateAssetBody::bytes),
                      field("blurhash", &CreateAssetBody::blurhash),
                      field("width", &CreateAssetBody::width),
                      field("height", &CreateAssetBody::height));
    }
};

// Closes a multipart upload by naming it and listing its uploaded parts.
struct CompleteMultipartBody
{
    QString uploadID;
    // A nested list of records, each coded by its own field list. QList keeps the order in which
    // the caller added the parts.
    QList<MultipartUploadedPartDTO> parts;

    // Memberwise comparison covers new members by itself, whereas jsonFields() has to be extended
    // by hand; a member missing there is compared but not sent.
    bool operator==(const CompleteMultipartBody &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("upload_id", &CompleteMultipartBody::uploadID),
                      field("parts", &CompleteMultipartBody::parts));
    }
};

// A party's optional name and its initial members.
struct CreatePartyBody
{
    std::optional<QString> name;
    // Typed identifiers rather than plain strings, so a party identifier cannot be put here by
    // mistake if the two types differ; an empty list is allowed by the type.
    QList<UserID> memberUserIDs;

    bool operator==(const CreatePartyBody &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("name", &CreatePartyBody::name), field("member_user_ids", &CreatePartyBody::memberUserIDs));
    }
};

//! Answering and declining a ring send the same fields; they stay two records, one per operation.
struct AnswerRingBody
{
    // The session and the attempt go together: the first alone would not tell one ring of a
    // session from another.
    SessionID sessionID;
    QUuid attemptID;

    bool operator==(const AnswerRingBody &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("session_id", &AnswerRingBody::sessionID), field("attempt_id", &AnswerRingBody::attemptID));
    }
};

// Kept separate from AnswerRingBody although the keys match, so the compiler tells the two
// operations apart and either can gain a field alone.
struct DeclineRingBody
{
    SessionID sessionID;
    QUuid attemptID;

    bool operator==(const DeclineRingBody &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        // Has to be kept in step with AnswerRingBody by hand for as long as both operations send
        // the same keys.
        return fields(field("session_id", &DeclineRingBody::sessionID),
                      field("attempt_id", &DeclineRingBody::attemptID));
    }
};

// Carries the wanted state only, for example {"muted": true}; the party is not part of the body
// and has to be named elsewhere in the request.
struct SetPartyMuteBody
{
    bool muted = false;
    bool operator==(const SetPartyMuteBody &) const = default;
    static auto jsonFields() { return json::fields(json::field("muted", &SetPartyMuteBody::muted)); }
};

// Adds one user per request. As with muting, the party is not part of the body.
struct AddPartyMemberBody
{
    UserID userID;
    bool operator==(const AddPartyMemberBody &) const = default;
    static auto jsonFields() { return json::fields(json::field("user_id", &AddPartyMemberBody::userID)); }
};

//! Starting a phone sign-in and changing the phone number.
struct PhoneNumberBody
{
    // Text and not a number, so a leading plus sign or leading zeros are kept.
    QString number;
    // Separate from the number and optional, so a number can be given without one.
    std::optional<QString> country;

    bool operator==(const PhoneNumberBody &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("number", &PhoneNumberBody::number), field("country", &PhoneNumberBody::country));
    }
};

// Repeats the number and country of the first sign-in step and adds the code, so the request
// stands on its own.
struct VerifyPhoneBody
{
    QString number;
    std::optional<QString> country;
    // Text, so a code such as 004217 keeps its leading zeros.
    QString code;

    bool operator==(const VerifyPhoneBody &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("number", &VerifyPhoneBody::number),
                      field("country", &VerifyPhoneBody::country),
                      field("code", &VerifyPhoneBody::code));
    }
};

//! The development sign-in and the display-name update.
struct DisplayNameBody
{
    QString displayName;
    bool operator==(const DisplayNameBody &) const = default;
    static auto jsonFields() { return json::fields(json::field("display_name", &DisplayNameBody::displayName)); }
};

//! The kind of a push device token; the raw values are what the back end receives.
enum class DeviceTokenKind { Voip, Alert };

// Registers one push token for one installation.
struct RegisterDeviceBody
{
    QString token;
    // Defaults to Voip, so a caller registering an alert token has to set the kind explicitly.
    DeviceTokenKind kind = DeviceTokenKind::Voip;
    QString platform;
    QUuid installationID;

    bool operator==(const RegisterDeviceBody &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        // The kind is written through the EnumStrings table below, so Alert travels as "alert" and
        // not as the number 1.
        return fields(field("token", &RegisterDeviceBody::token),
                      field("kind", &RegisterDeviceBody::kind),
                      field("platform", &RegisterDeviceBody::platform),
                      field("installation_id", &RegisterDeviceBody::installationID));
    }
};

// The invited person's details. With all three members optional, a default-constructed record is a
// valid value that names nobody.
struct CreateInviteBody
{
    std::optional<QString> targetName;
    std::optional<QString> targetPhone;
    std::optional<QString> country;

    bool operator==(const CreateInviteBody &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("target_name", &CreateInviteBody::targetName),
                      field("target_phone", &CreateInviteBody::targetPhone),
                      field("country", &CreateInviteBody::country));
    }
};

// Holds only the redemption identifier; the pending invite itself has a different identifier,
// which does not belong in this record.
struct AcceptPendingInviteBody
{
    QUuid redemptionID;
    bool operator==(const AcceptPendingInviteBody &) const = default;
    static auto jsonFields()
    {
        return json::fields(json::field("redemption_id", &AcceptPendingInviteBody::redemptionID));
    }
};

// The redemption identifier plus an optional display name, which JoinInviteAsFullUserBody does not
// have.
struct RedeemInviteBody
{
    std::optional<QString> displayName;
    QUuid redemptionID;

    bool operator==(const RedeemInviteBody &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("display_name", &RedeemInviteBody::displayName),
                      field("redemption_id", &RedeemInviteBody::redemptionID));
    }
};

// Has the same single key as AcceptPendingInviteBody but stays its own type, so the bodies of the
// two operations cannot be mixed up.
struct JoinInviteAsFullUserBody
{
    QUuid redemptionID;
    bool operator==(const JoinInviteAsFullUserBody &) const = default;
    static auto jsonFields()
    {
        return json::fields(json::field("redemption_id", &JoinInviteAsFullUserBody::redemptionID));
    }
};

// Same fields as PhoneNumberBody, under a type of its own for this operation.
struct DevAddFriendBody
{
    QString number;
    std::optional<QString> country;

    bool operator==(const DevAddFriendBody &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("number", &DevAddFriendBody::number), field("country", &DevAddFriendBody::country));
    }
};

//! One address-book entry of a contact upload.
struct ContactEntry
{
    // Text, so the number is held as given, including any plus sign or spaces.
    QString number;
    QString name;

    bool operator==(const ContactEntry &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("number", &ContactEntry::number), field("name", &ContactEntry::name));
    }
};

// One upload of the address book.
struct SyncContactsBody
{
    // Stated once for the whole upload; the entries have no country of their own.
    std::optional<QString> country;
    QList<ContactEntry> contacts;

    bool operator==(const SyncContactsBody &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        // The contacts are coded through ContactEntry's own field list, so one entry appears as an
        // object with "number" and "name" inside the array.
        return fields(field("country", &SyncContactsBody::country), field("contacts", &SyncContactsBody::contacts));
    }
};

} // namespace hv

// Specialised outside namespace hv's block with its full name. It has to be visible before
// anything instantiates the coding of DeviceTokenKind, which is why it stands ahead of the extern
// declarations.
template <> struct hv::json::EnumStrings<hv::DeviceTokenKind>
{
    static constexpr std::string_view typeName = "DeviceTokenKind";
    // The array takes its size from the entries, so a missing enumerator is no error on this line.
    // Add a pair here together with each new enumerator.
    static constexpr std::array values{std::pair{hv::DeviceTokenKind::Voip, std::string_view("voip")},
                                       std::pair{hv::DeviceTokenKind::Alert, std::string_view("alert")}};
};

// Compiled once, in Networking/Rest/RequestBodyCodings.cpp (see JSONCoding.h).
HV_JSON_EXTERN_RECORD(hv::OkDTO);
HV_JSON_EXTERN_RECORD(hv::PendingSignInDTO);
HV_JSON_EXTERN_RECORD(hv::CreateAssetBody);
HV_JSON_EXTERN_RECORD(hv::CompleteMultipartBody);
HV_JSON_EXTERN_RECORD(hv::CreatePartyBody);
HV_JSON_EXTERN_RECORD(hv::AnswerRingBody);
HV_JSON_EXTERN_RECORD(hv::DeclineRingBody);
HV_JSON_EXTERN_RECORD(hv::SetPartyMuteBody);
HV_JSON_EXTERN_RECORD(hv::AddPartyMemberBody);
HV_JSON_EXTERN_RECORD(hv::PhoneNumberBody);
HV_JSON_EXTERN_RECORD(hv::VerifyPhoneBody);
HV_JSON_EXTERN_RECORD(hv::DisplayNameBody);
// Its coding depends on the DeviceTokenKind table above, so a source file that compiles this
// record needs that table in view.
HV_JSON_EXTERN_RECORD(hv::RegisterDeviceBody);
HV_JSON_EXTERN_RECORD(hv::CreateInviteBody);
HV_JSON_EXTERN_RECORD(hv::AcceptPendingInviteBody);
HV_JSON_EXTERN_RECORD(hv::RedeemInviteBody);
HV_JSON_EXTERN_RECORD(hv::JoinInviteAsFullUserBody);
HV_JSON_EXTERN_RECORD(hv::DevAddFriendBody);
HV_JSON_EXTERN_RECORD(hv::ContactEntry);
HV_JSON_EXTERN_RECORD(hv::SyncContactsBody);
