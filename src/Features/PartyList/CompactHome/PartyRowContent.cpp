/*
 * Turns a party into the plain values one list row draws, then into a map for QML. All counting
 * happens once in make(); overflowText() and toVariantMap() only read what it stored.
 */
#include "Features/PartyList/CompactHome/PartyRowContent.h"

#include <QCoreApplication>
#include <QVariantList>

using namespace Qt::StringLiterals;

namespace hv::partylist {

PartyRowContent PartyRowContent::make(const PartyDTO &party, const UserID &viewer, int index, bool live)
{
    PartyRowContent row;
    row.title = party.displayTitle(viewer);
    row.live = live;
    row.identifier = (live ? u"parties.active.row."_s : u"parties.row."_s) + QString::number(index);
    int others = 0;
    for (const auto &member : party.members) {
        if (member.userID == viewer) {
            continue;
        }
        // Only the first faces up to the cap are kept, but the count below goes on past it. With
        // five others, faces take positions 0, 1 and 2, others ends at 5 and overflowCount is 2,
        // shown as "+2".
        if (others < kShownFaces) {
            row.faces.append({member.userID.description(), member.displayName, others});
        }
        ++others;
    }
    row.overflowCount = others - static_cast<int>(row.faces.size());
    // True when the viewer is the only member or the member list is empty.
    row.showsTitleFace = others == 0;
    return row;
}

QString PartyRowContent::overflowText() const
{
    return overflowCount > 0 ? QCoreApplication::translate("PartyRow", "+%1").arg(overflowCount) : QString();
}

QVariantMap PartyRowContent::toVariantMap() const
{
    QVariantList faceList;
    for (const auto &face : faces) {
        faceList.append(
            QVariantMap{{u"userId"_s, face.userId}, {u"name"_s, face.name}, {u"position"_s, face.position}});
    }
    return {{u"title"_s, title},
            {u"faces"_s, faceList},
            {u"overflowText"_s, overflowText()},
            {u"showsTitleFace"_s, showsTitleFace},
            {u"live"_s, live},
            {u"identifier"_s, identifier}};
}

} // namespace hv::partylist
