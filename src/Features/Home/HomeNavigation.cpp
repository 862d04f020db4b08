/*
 * Keeps the home's selection and inspector state and announces changes through one helper. The
 * selecting methods that QML can call end in select(), so selectionChanged is raised from a single
 * place, while selectionKind() and selectionKey() derive what QML reads from the stored value.
 */
#include "Features/Home/HomeNavigation.h"

#include "CoreModels/Notifying.h"
#include "CoreModels/Uuid.h"

#include <QUuid>

namespace hv::home {

HomeNavigation::HomeNavigation(QObject *parent)
    : QObject(parent)
{ }

HomeKinds::Selection HomeNavigation::selectionKind() const
{
    if (!m_selection) {
        return HomeKinds::Selection::NoSelection;
    }
    switch (m_selection->kind()) {
    case HomeSelection::Kind::Overview:
        return HomeKinds::Selection::OverviewSelected;
    case HomeSelection::Kind::Friend:
        return HomeKinds::Selection::FriendSelected;
    case HomeSelection::Kind::Party:
        return HomeKinds::Selection::PartySelected;
    }
    // Keeps a defined result for a kind outside the three cases, which an enum variable can hold.
    return HomeKinds::Selection::NoSelection;
}

QString HomeNavigation::selectionKey() const
{
    if (!m_selection || m_selection->kind() == HomeSelection::Kind::Overview) {
        return {};
    }
    return uuidLowerText(m_selection->uuid());
}

void HomeNavigation::select(std::optional<HomeSelection> selection)
{
    hv::setNotifying(m_selection, std::move(selection), this, &HomeNavigation::selectionChanged);
}

void HomeNavigation::selectOverview()
{
    select(HomeSelection::overview());
}

void HomeNavigation::selectParty(const QString &partyID)
{
    // QUuid turns text it can't parse into the null id, so one test refuses malformed, empty and
    // all-zero ids alike.
    const QUuid uuid(partyID);
    if (!uuid.isNull()) {
        select(HomeSelection::party(PartyID(uuid)));
    }
}

void HomeNavigation::selectFriend(const QString &userID)
{
    const QUuid uuid(userID);
    if (!uuid.isNull()) {
        select(HomeSelection::friendUser(UserID(uuid)));
    }
}

void HomeNavigation::setInspectorTab(HomeKinds::InspectorTab tab)
{
    hv::setNotifying(m_inspectorTab, tab, this, &HomeNavigation::inspectorTabChanged);
}

void HomeNavigation::toggleInspector()
{
    hv::setNotifying(m_inspectorPresented, !m_inspectorPresented, this, &HomeNavigation::inspectorPresentedChanged);
}

} // namespace hv::home

#include "moc_HomeNavigation.cpp"
