/*
 * Owns the nine row lists the panes repeat and passes them new rows whenever the home rebuilds.
 * The lists are made once and stay the same objects, so QML can hold on to them while apply()
 * changes what they contain.
 */
#include "Features/Home/HomeLists.h"

#include "Features/Home/HomeRow.h"

using namespace Qt::StringLiterals;

namespace hv::home {

// Each list gets a prefix of its own, so the same friend or party can appear in several lists
// under different prefixes.
HomeLists::HomeLists(QObject *parent)
    : QObject(parent)
    , m_liveRows(HomeRow::makeList(u"mac.home.live."_s, this))
    , m_friendRows(HomeRow::makeList(u"mac.home.friend."_s, this))
    , m_recentRows(HomeRow::makeList(u"mac.home.recent."_s, this))
    , m_liveCards(HomeRow::makeList(u"mac.home.liveCard."_s, this))
    , m_friendCards(HomeRow::makeList(u"mac.home.friendCard."_s, this))
    , m_partyMembers(HomeRow::makeList(u"mac.party.member."_s, this))
    , m_partyRoom(HomeRow::makeList(u"mac.party.room."_s, this))
    , m_inspectorMembers(HomeRow::makeList(u"mac.inspector.member."_s, this))
    , m_detailsRows(HomeRow::makeList(u"mac.inspector.row."_s, this))
{ }

// Passes on every list, empty ones too, since one left out would go on showing the rows of an
// earlier selection.
void HomeLists::apply(const HomePanes &panes)
{
    HomeRow::apply(*m_liveRows, panes.liveRows);
    HomeRow::apply(*m_recentRows, panes.recentRows);
    HomeRow::apply(*m_friendRows, panes.friendRows);
    HomeRow::apply(*m_liveCards, panes.liveCards);
    HomeRow::apply(*m_friendCards, panes.friendCards);
    HomeRow::apply(*m_partyMembers, panes.partyMembers);
    HomeRow::apply(*m_partyRoom, panes.partyRoom);
    HomeRow::apply(*m_inspectorMembers, panes.inspectorMembers);
    HomeRow::apply(*m_detailsRows, panes.detailsRows);
}

} // namespace hv::home

#include "moc_HomeLists.cpp"
