/*
 * Holds small values the home passes around: a selection tagged by its kind, the text form of an
 * inspector tab and a request for the create-hang sheet. The kind decides which typed id the UUID
 * may be read as, so friendID() and partyID() never both give a value.
 */
#include "Features/Home/HomeSelection.h"

using namespace Qt::StringLiterals;

namespace hv::home {

HomeSelection::HomeSelection(Kind kind, QUuid uuid)
    : m_kind(kind)
    , m_uuid(uuid)
{ }

std::optional<UserID> HomeSelection::friendID() const
{
    if (m_kind != Kind::Friend) {
        return std::nullopt;
    }
    return UserID(m_uuid);
}

std::optional<PartyID> HomeSelection::partyID() const
{
    if (m_kind != Kind::Party) {
        return std::nullopt;
    }
    return PartyID(m_uuid);
}

size_t qHash(const HomeSelection &selection, size_t seed) noexcept
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, int(selection.kind()));
    if (selection.kind() != HomeSelection::Kind::Overview) {
        seed = combine(seed, selection.uuid());
    }
    return seed;
}

QString rawValue(InspectorTab tab)
{
    // These texts must match what inspectorTabFromRaw() accepts, or a tab written out could not be
    // read back.
    return tab == InspectorTab::People ? u"people"_s : u"details"_s;
}

std::optional<InspectorTab> inspectorTabFromRaw(const QString &raw)
{
    if (raw == "people"_L1) {
        return InspectorTab::People;
    }
    if (raw == "details"_L1) {
        return InspectorTab::Details;
    }
    return std::nullopt;
}

HangPickerRequest HangPickerRequest::make(std::optional<PartyID> party, QSet<UserID> members)
{
    return {QUuid::createUuid(), std::move(party), std::move(members)};
}

} // namespace hv::home
