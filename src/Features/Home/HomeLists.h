#pragma once

#include "DesignSystem/KeyedListModel.h"
#include "Features/Home/HomePanes.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace hv::home {

//! The lists the home's panes repeat, each a keyed model of HomeRow rows (the roles HomeRow names): the sidebar's
//! live hangs, friends and recent hangs, the overview's cards, the selected hang's members and room, and the
//! inspector's members and details. The home applies each pane's rows after every rebuild; a list whose rows did not
//! change emits nothing.
class HomeLists : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the home")

    Q_PROPERTY(hv::KeyedListModel *liveRows READ liveRows CONSTANT)
    Q_PROPERTY(hv::KeyedListModel *friendRows READ friendRows CONSTANT)
    Q_PROPERTY(hv::KeyedListModel *recentRows READ recentRows CONSTANT)
    Q_PROPERTY(hv::KeyedListModel *liveCards READ liveCards CONSTANT)
    Q_PROPERTY(hv::KeyedListModel *friendCards READ friendCards CONSTANT)
    Q_PROPERTY(hv::KeyedListModel *partyMembers READ partyMembers CONSTANT)
    Q_PROPERTY(hv::KeyedListModel *partyRoom READ partyRoom CONSTANT)
    Q_PROPERTY(hv::KeyedListModel *inspectorMembers READ inspectorMembers CONSTANT)
    Q_PROPERTY(hv::KeyedListModel *detailsRows READ detailsRows CONSTANT)

public:
    explicit HomeLists(QObject *parent = nullptr);

    KeyedListModel *liveRows() const { return m_liveRows; }
    KeyedListModel *friendRows() const { return m_friendRows; }
    KeyedListModel *recentRows() const { return m_recentRows; }
    KeyedListModel *liveCards() const { return m_liveCards; }
    KeyedListModel *friendCards() const { return m_friendCards; }
    KeyedListModel *partyMembers() const { return m_partyMembers; }
    KeyedListModel *partyRoom() const { return m_partyRoom; }
    KeyedListModel *inspectorMembers() const { return m_inspectorMembers; }
    KeyedListModel *detailsRows() const { return m_detailsRows; }

    //! Applies the rows of every list the panes carry.
    void apply(const HomePanes &panes);

private:
    KeyedListModel *m_liveRows;
    KeyedListModel *m_friendRows;
    KeyedListModel *m_recentRows;
    KeyedListModel *m_liveCards;
    KeyedListModel *m_friendCards;
    KeyedListModel *m_partyMembers;
    KeyedListModel *m_partyRoom;
    KeyedListModel *m_inspectorMembers;
    KeyedListModel *m_detailsRows;
};

} // namespace hv::home
