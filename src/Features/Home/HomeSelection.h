#pragma once

#include "CoreModels/Identifier.h"
#include "Features/Home/HomeKinds.h"

#include <QHashFunctions>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace hv::home {

//! What the sidebar has selected, and so what the detail column shows. Kept as an optional by the home: no
//! selection is a value of its own, distinct from the overview, though both show the overview.
class HomeSelection
{
public:
    //! The ordinal of each case, fed to the hash first.
    enum class Kind { Overview = 0, Friend = 1, Party = 2 };

    static HomeSelection overview() { return HomeSelection(Kind::Overview, {}); }
    static HomeSelection friendUser(const UserID &user) { return HomeSelection(Kind::Friend, user.rawValue()); }
    static HomeSelection party(const PartyID &party) { return HomeSelection(Kind::Party, party.rawValue()); }

    Kind kind() const { return m_kind; }
    std::optional<UserID> friendID() const;
    std::optional<PartyID> partyID() const;
    //! The payload's UUID; null for the overview.
    const QUuid &uuid() const { return m_uuid; }

    //! A friend and a party made from one UUID are different selections.
    bool operator==(const HomeSelection &) const = default;

private:
    HomeSelection(Kind kind, QUuid uuid);

    Kind m_kind;
    QUuid m_uuid;
};

//! The ordinal of the case, then the UUID of a friend or party.
size_t qHash(const HomeSelection &selection, size_t seed = 0) noexcept;

using InspectorTab = HomeKinds::InspectorTab;

QString rawValue(InspectorTab tab);
//! Exactly "people" or "details": case-sensitive and untrimmed; anything else gives no tab.
std::optional<InspectorTab> inspectorTabFromRaw(const QString &raw);

//! One request to present the create-hang sheet, optionally for an existing party and with people picked in
//! advance. Every request gets a fresh id, so two requests never compare equal unless one is a copy.
struct HangPickerRequest
{
    QUuid id;
    std::optional<PartyID> partyID;
    QSet<UserID> memberUserIDs;

    static HangPickerRequest make(std::optional<PartyID> party, QSet<UserID> members);
    bool operator==(const HangPickerRequest &) const = default;
};

} // namespace hv::home
