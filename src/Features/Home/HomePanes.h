#pragma once

#include "CoreModels/ContactRecords.h"
#include "CoreModels/Instant.h"
#include "CoreModels/PartyRecords.h"
#include "CoreModels/UserRecords.h"
#include "Features/Home/HomeRow.h"
#include "Features/Home/HomeSelection.h"
#include "Features/Parties/PartiesStore.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// What each part of the home shows, worked out from the home's state and the stores' values: display-ready
// texts and flags, one value per part, so that each part notifies once per real change of its own. Kinds are the
// enums of HomeKinds, which QML compares by name.

namespace hv::home {

//! The window around the panes: the call overlays, the toolbar and the detail column's heading.
struct HomeChrome
{
    Q_GADGET
    QML_VALUE_TYPE(homeChrome)

    Q_PROPERTY(bool showCallSurface MEMBER showCallSurface)
    // The call surface is made, still hidden, shortly before it shows: its screen is built and its tiles take the
    // call's first pictures while the presentation still waits, so that the first frame it shows has the picture.
    Q_PROPERTY(bool prepareCallSurface MEMBER prepareCallSurface)
    Q_PROPERTY(bool showMiniCallButton MEMBER showMiniCallButton)
    Q_PROPERTY(bool showRingOverlay MEMBER showRingOverlay)
    Q_PROPERTY(QString inspectorToggleHelp MEMBER inspectorToggleHelp)
    Q_PROPERTY(QString inspectorToggleName MEMBER inspectorToggleName)
    Q_PROPERTY(hv::home::HomeKinds::Detail detailKind MEMBER detailKind)
    Q_PROPERTY(QString detailTitle MEMBER detailTitle)
    // The server out of reach: a banner over the detail column, saying what a Refresh did meanwhile.
    Q_PROPERTY(bool offline MEMBER offline)
    Q_PROPERTY(QString offlineText MEMBER offlineText)

public:
    bool showCallSurface = false;
    bool prepareCallSurface = false;
    bool showMiniCallButton = false;
    bool showRingOverlay = false;
    QString inspectorToggleHelp;
    QString inspectorToggleName;
    HomeKinds::Detail detailKind = HomeKinds::Detail::OverviewShown;
    QString detailTitle;
    bool offline = false;
    QString offlineText;

    bool operator==(const HomeChrome &) const = default;
};

//! The sidebar, besides its three lists.
struct HomeSidebarView
{
    Q_GADGET
    QML_VALUE_TYPE(homeSidebarView)

    Q_PROPERTY(bool showHint MEMBER showHint)
    Q_PROPERTY(bool realtime MEMBER realtime)
    Q_PROPERTY(QString connectionText MEMBER connectionText)
    Q_PROPERTY(QString inviteText MEMBER inviteText)
    Q_PROPERTY(QString inviteAccessibleName MEMBER inviteAccessibleName)

public:
    bool showHint = false;
    bool realtime = false;
    QString connectionText;
    QString inviteText;
    QString inviteAccessibleName;

    bool operator==(const HomeSidebarView &) const = default;
};

//! The overview page, besides its cards.
struct HomeOverviewView
{
    Q_GADGET
    QML_VALUE_TYPE(homeOverviewView)

    Q_PROPERTY(QString greeting MEMBER greeting)
    Q_PROPERTY(hv::home::HomeKinds::ListState listState MEMBER listState)
    Q_PROPERTY(QString listFailure MEMBER listFailure)
    Q_PROPERTY(bool showEmpty MEMBER showEmpty)
    Q_PROPERTY(QString actionError MEMBER actionError)
    Q_PROPERTY(bool hasActionError MEMBER hasActionError)

public:
    QString greeting;
    HomeKinds::ListState listState = HomeKinds::ListState::Loading;
    QString listFailure;
    bool showEmpty = false;
    QString actionError;
    bool hasActionError = false;

    bool operator==(const HomeOverviewView &) const = default;
};

//! The page of the selected hang, besides its faces and its room.
struct HomePartyView
{
    Q_GADGET
    QML_VALUE_TYPE(homePartyView)

    Q_PROPERTY(QString partyTitle MEMBER partyTitle)
    Q_PROPERTY(QString partyAvatarName MEMBER partyAvatarName)
    Q_PROPERTY(bool partyLive MEMBER partyLive)
    Q_PROPERTY(bool partyIsCurrent MEMBER partyIsCurrent)
    Q_PROPERTY(bool partyTitleAvatar MEMBER partyTitleAvatar)
    Q_PROPERTY(QString partyStatusText MEMBER partyStatusText)
    Q_PROPERTY(QString partyActionText MEMBER partyActionText)
    Q_PROPERTY(QString partyActionSymbol MEMBER partyActionSymbol)
    Q_PROPERTY(QString partyActionHelp MEMBER partyActionHelp)
    Q_PROPERTY(bool partyActionGreen MEMBER partyActionGreen)
    Q_PROPERTY(bool partyActionEnabled MEMBER partyActionEnabled)
    Q_PROPERTY(bool startingSession MEMBER startingSession)

public:
    QString partyTitle;
    QString partyAvatarName;
    bool partyLive = false;
    bool partyIsCurrent = false;
    bool partyTitleAvatar = false;
    QString partyStatusText;
    QString partyActionText;
    QString partyActionSymbol;
    QString partyActionHelp;
    bool partyActionGreen = false;
    bool partyActionEnabled = true;
    bool startingSession = false;

    bool operator==(const HomePartyView &) const = default;
};

//! The page of the selected friend.
struct HomeFriendView
{
    Q_GADGET
    QML_VALUE_TYPE(homeFriendView)

    Q_PROPERTY(QString friendName MEMBER friendName)
    Q_PROPERTY(QString friendDisplayName MEMBER friendDisplayName)
    Q_PROPERTY(QString friendStartText MEMBER friendStartText)
    Q_PROPERTY(QString friendStartHelp MEMBER friendStartHelp)
    Q_PROPERTY(QString friendExplanation MEMBER friendExplanation)
    Q_PROPERTY(bool friendStartEnabled MEMBER friendStartEnabled)
    Q_PROPERTY(bool startingSession MEMBER startingSession)

public:
    QString friendName;
    QString friendDisplayName;
    QString friendStartText;
    QString friendStartHelp;
    QString friendExplanation;
    bool friendStartEnabled = true;
    bool startingSession = false;

    bool operator==(const HomeFriendView &) const = default;
};

//! The inspector, besides its two lists.
struct HomeInspectorView
{
    Q_GADGET
    QML_VALUE_TYPE(homeInspectorView)

    Q_PROPERTY(hv::home::HomeKinds::PeopleKind peopleKind MEMBER peopleKind)
    Q_PROPERTY(QString peopleHeading MEMBER peopleHeading)
    Q_PROPERTY(bool justYou MEMBER justYou)
    Q_PROPERTY(QString inspectorFriendName MEMBER inspectorFriendName)
    Q_PROPERTY(QString detailsHeader MEMBER detailsHeader)

public:
    HomeKinds::PeopleKind peopleKind = HomeKinds::PeopleKind::NoPeople;
    QString peopleHeading;
    bool justYou = false;
    QString inspectorFriendName;
    QString detailsHeader;

    bool operator==(const HomeInspectorView &) const = default;
};

//! What the panes are worked out from: the home's own state and the stores' values at one moment.
struct HomeFacts
{
    UserDTO user;
    QList<PartyDTO> parties; //!< the store's list, in its order
    QList<ContactMatchDTO> friends;
    std::optional<PartyDTO> current;
    HomeSelection::Kind selectionKind = HomeSelection::Kind::Overview;
    std::optional<PartyDTO> selectedParty;
    std::optional<ContactMatchDTO> selectedFriend;
    PartiesStore::ListState listState;
    std::optional<QString> actionError;
    bool realtime = false;
    //! The server is out of reach: the connection was up and went down, or a load or Refresh failed meanwhile.
    bool offline = false;
    //! The user's Refresh failed while offline.
    bool refreshFailed = false;
    bool startingSession = false;
    bool friendInviteLoading = false;
    bool inspectorPresented = false;
    bool sessionPresented = false;
    bool sessionPrepared = false;
    bool callInMiniWindow = false;
    Instant now;
};

//! Every part of the home and its rows, worked out together from one set of facts. Rows keep the first of
//! several entries with one key: a list needs unique identities.
struct HomePanes
{
    Q_DECLARE_TR_FUNCTIONS(HomePanes)

public:
    HomeChrome chrome;
    HomeSidebarView sidebar;
    QList<HomeRow> liveRows;
    QList<HomeRow> friendRows;
    QList<HomeRow> recentRows;
    HomeOverviewView overview;
    QList<HomeRow> liveCards;
    QList<HomeRow> friendCards;
    HomePartyView partyPage;
    QList<HomeRow> partyMembers;
    QList<HomeRow> partyRoom;
    HomeFriendView friendPage;
    HomeInspectorView inspector;
    QList<HomeRow> inspectorMembers;
    QList<HomeRow> detailsRows;

    static HomePanes make(const HomeFacts &facts);

private:
    void makeChrome(const HomeFacts &facts);
    void makeSidebar(const HomeFacts &facts, const QList<PartyDTO> &live, const QList<PartyDTO> &earlier);
    void makeOverview(const HomeFacts &facts, const QList<PartyDTO> &live);
    void makePartyPage(const HomeFacts &facts);
    void makeFriendPage(const HomeFacts &facts);
    void makeInspector(const HomeFacts &facts);
};

} // namespace hv::home
