/*
 * Turns one HomeFacts value into the texts, flags and rows the home shows, without changing the
 * facts. make() splits the parties into live and earlier ones, then fills a fresh HomePanes
 * through one method per part. The methods share that object: makeInspector reads the connection
 * text that makeSidebar sets, so makeSidebar has to run first. Rows made from the stores' entries
 * go through appendUnique, and fields whose subject is missing keep their defaults.
 */
#include "Features/Home/HomePanes.h"

#include "Features/Home/HomeFormat.h"
#include "Networking/FailureText.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace hv::home {
namespace {

//! Rows keep the first of several entries with one key.
void appendUnique(QList<HomeRow> &rows, QSet<QString> &seen, HomeRow row)
{
    if (seen.contains(row.key)) {
        return;
    }
    // The key goes into the set before the row is moved away; afterwards row.key would be in a
    // moved-from state.
    seen.insert(row.key);
    rows.append(std::move(row));
}

HomeRow labelled(QString key, QString label, QString value)
{
    // The braces fill HomeRow by position, so the values have to follow the order of its fields:
    // key, label, value, then an empty text and a false flag.
    return {std::move(key), std::move(label), std::move(value), {}, false};
}

bool isInRoom(const PartyDTO &party, const UserID &user)
{
    if (!party.liveSession) {
        return false;
    }
    const auto &participants = party.liveSession->participants;
    return std::any_of(participants.begin(), participants.end(), [&](const ParticipantDTO &participant) {
        return participant.userID == user;
    });
}

//! The name a hang's avatar is drawn from: its title, except for an unnamed hang of the viewer alone, whose title
//! ("Just you") is nobody's name and would show as a person "JY": that one shows the viewer.
QString partyAvatarName(const PartyDTO &party, const UserDTO &viewer)
{
    // A name that is set but empty counts as no name. An unnamed hang with an empty homeCrew gives
    // the viewer's displayName; a named one gives its displayTitle even when the viewer is alone
    // in it.
    const bool named = party.name && !party.name->isEmpty();
    return !named && party.homeCrew(viewer.id).isEmpty() ? viewer.displayName : party.displayTitle(viewer.id);
}

QList<HomeRow> sidebarPartyRows(const QList<PartyDTO> &parties, const UserDTO &viewer, bool isLive)
{
    QList<HomeRow> rows;
    QSet<QString> seen;
    for (const PartyDTO &party : parties) {
        appendUnique(
            rows,
            seen,
            {party.id.description(), party.displayTitle(viewer.id), {}, partyAvatarName(party, viewer), isLive});
    }
    return rows;
}

} // namespace

HomePanes HomePanes::make(const HomeFacts &facts)
{
    // The live and earlier split of the store's list, in its order.
    const UserID &viewer = facts.user.id;
    QList<PartyDTO> live;
    QList<PartyDTO> earlier;
    for (const PartyDTO &party : facts.parties) {
        if (party.isActive()) {
            live.append(party);
        } else if (!party.homeCrew(viewer).isEmpty()) {
            // Only inactive hangs with someone in homeCrew get here; one without lands in neither
            // list, so no sidebar row or card shows it.
            earlier.append(party);
        }
    }

    // The methods append rows and set some fields only conditionally, so they need a fresh object:
    // a second run on the same one would keep old rows and texts.
    HomePanes panes;
    panes.makeChrome(facts);
    panes.makeSidebar(facts, live, earlier);
    panes.makeOverview(facts, live);
    panes.makePartyPage(facts);
    panes.makeFriendPage(facts);
    panes.makeInspector(facts);
    return panes;
}

void HomePanes::makeChrome(const HomeFacts &facts)
{
    const bool inHang = facts.current.has_value();
    // With a current hang and callInMiniWindow set, the surface stays hidden even when
    // sessionPresented is true, and the mini call button shows instead. Without a current hang
    // both are false and the ring overlay is on.
    chrome.showCallSurface = facts.sessionPresented && inHang && !facts.callInMiniWindow;
    // Stays true while the surface shows, even if sessionPrepared is already false by then.
    chrome.prepareCallSurface = chrome.showCallSurface || (facts.sessionPrepared && inHang && !facts.callInMiniWindow);
    chrome.showMiniCallButton = inHang && facts.callInMiniWindow;
    chrome.showRingOverlay = !inHang;
    chrome.inspectorToggleHelp = facts.inspectorPresented ? tr("Hide Inspector") : tr("Show Inspector");
    chrome.inspectorToggleName = facts.inspectorPresented ? tr("Hide inspector") : tr("Show inspector");
    chrome.offline = facts.offline;
    if (facts.offline) {
        // refreshFailed only picks the wording; while online it has no effect and offlineText
        // stays empty.
        chrome.offlineText = facts.refreshFailed
                                 ? tr("Refresh couldn't reach the server. Check your connection; Hovella keeps trying.")
                                 : tr("Can't reach the server. Check your connection; Hovella keeps trying.");
    }
    if (facts.selectionKind == HomeSelection::Kind::Overview) {
        chrome.detailKind = HomeKinds::Detail::OverviewShown;
        chrome.detailTitle = tr("Home");
    } else if (facts.selectedParty) {
        chrome.detailKind = HomeKinds::Detail::PartyShown;
        chrome.detailTitle = facts.selectedParty->displayTitle(facts.user.id);
    } else if (facts.selectedFriend) {
        chrome.detailKind = HomeKinds::Detail::FriendShown;
        chrome.detailTitle = facts.selectedFriend->preferredName();
    } else {
        // Something other than the overview is selected but neither record is there; the title
        // stays empty.
        chrome.detailKind = HomeKinds::Detail::SelectionGone;
    }
}

void HomePanes::makeSidebar(const HomeFacts &facts, const QList<PartyDTO> &live, const QList<PartyDTO> &earlier)
{
    liveRows = sidebarPartyRows(live, facts.user, true);
    recentRows = sidebarPartyRows(earlier, facts.user, false);
    QSet<QString> seen;
    for (const ContactMatchDTO &person : facts.friends) {
        appendUnique(friendRows,
                     seen,
                     {person.userId.description(), person.preferredName(), {}, person.preferredName(), false});
    }
    // The lists are tested after the split, so a user without friends whose only hang is inactive
    // with an empty homeCrew still gets the hint.
    sidebar.showHint = live.isEmpty() && earlier.isEmpty() && facts.friends.isEmpty();
    sidebar.realtime = facts.realtime;
    sidebar.connectionText = facts.realtime ? tr("Connected") : tr("Reconnecting");
    sidebar.inviteText = facts.friendInviteLoading ? tr("Preparing Invite…") : tr("Invite a Friend");
    sidebar.inviteAccessibleName = facts.friendInviteLoading ? tr("Preparing friend invite") : tr("Invite a friend");
}

void HomePanes::makeOverview(const HomeFacts &facts, const QList<PartyDTO> &live)
{
    overview.greeting = tr("Good to see you, %1.").arg(firstName(facts.user.displayName));
    switch (facts.listState.kind) {
    case PartiesStore::ListState::Kind::Loading:
        overview.listState = HomeKinds::ListState::Loading;
        break;
    case PartiesStore::ListState::Kind::Loaded:
        overview.listState = HomeKinds::ListState::Loaded;
        break;
    case PartiesStore::ListState::Kind::Failed:
        overview.listState = HomeKinds::ListState::Failed;
        overview.listFailure = facts.listState.failure;
        break;
    }
    {
        QSet<QString> seen;
        for (const PartyDTO &party : live) {
            // No live session counts as zero, which takes the plural text: 0 gives "0 people in
            // the room", 1 the singular, 2 "2 people in the room".
            const qsizetype count = party.liveSession ? party.liveSession->participants.size() : 0;
            const QString people = count == 1 ? tr("1 person in the room") : tr("%1 people in the room").arg(count);
            appendUnique(liveCards,
                         seen,
                         {party.id.description(),
                          party.displayTitle(facts.user.id),
                          people,
                          partyAvatarName(party, facts.user),
                          true});
        }
    }
    {
        QSet<QString> seen;
        for (const ContactMatchDTO &person : facts.friends) {
            appendUnique(friendCards,
                         seen,
                         {person.userId.description(), person.displayName, tr("Friend"), person.displayName, false});
        }
    }
    // Earlier hangs don't count here, unlike in the sidebar's hint: with recent hangs alone,
    // showEmpty is true and showHint false.
    overview.showEmpty = live.isEmpty() && facts.friends.isEmpty();
    if (facts.actionError) {
        overview.actionError = *facts.actionError;
        overview.hasActionError = true;
    }
}

void HomePanes::makePartyPage(const HomeFacts &facts)
{
    HomePartyView &page = partyPage;
    // Set before the early return, so the page reports a starting session even when no hang is
    // selected.
    page.startingSession = facts.startingSession;
    const std::optional<PartyDTO> &party = facts.selectedParty;
    if (!party) {
        return;
    }
    const UserID &viewer = facts.user.id;
    page.partyTitle = party->displayTitle(viewer);
    page.partyAvatarName = partyAvatarName(*party, facts.user);
    page.partyLive = party->isActive();
    page.partyIsCurrent = facts.current && facts.current->id == party->id;
    page.partyStatusText = page.partyLive
                               ? tr("Live now")
                               : tr("Last active %1").arg(relativeDatePhrase(party->lastActivityAt, facts.now));
    // Being current is tested first: a hang that is both current and live offers Open Call, not
    // Join Hang. The last branch takes hangs that are neither.
    if (page.partyIsCurrent) {
        page.partyActionSymbol = u"arrow.up.forward.app"_s;
        page.partyActionText = tr("Open Call");
        page.partyActionHelp = tr("Return to the active call");
    } else if (page.partyLive) {
        page.partyActionSymbol = u"video.fill"_s;
        page.partyActionText = tr("Join Hang");
        page.partyActionHelp = tr("Join this live hang");
    } else {
        page.partyActionSymbol = u"phone.arrow.up.right.fill"_s;
        page.partyActionText = tr("Start Hang Again");
        page.partyActionHelp = tr("Ring this group again");
    }
    page.partyActionGreen = page.partyLive;
    // Going back to the call needs no server; starting or joining one does.
    page.partyActionEnabled = page.partyIsCurrent || !facts.offline;
    // Only the help changes; symbol and text keep naming the blocked action. While offline, a live
    // hang that isn't current still says Join Hang, but disabled.
    if (!page.partyActionEnabled) {
        page.partyActionHelp = FailureText::unreachable();
    }
    QSet<QString> seen;
    for (const PartyMemberDTO &member : party->members) {
        // The limit counts rows, not entries read, so duplicates use up no place: other members A,
        // A, B, C, D, E give A, B, C, D. The viewer is left out.
        if (member.userID != viewer && partyMembers.size() < 4) {
            appendUnique(partyMembers,
                         seen,
                         {member.userID.description(), member.displayName, {}, member.displayName, false});
        }
    }
    // Has to follow the loop: it is true when the hang has no member but the viewer.
    page.partyTitleAvatar = partyMembers.isEmpty();
    if (party->liveSession) {
        // The room has its own set, so a member listed above can appear here too. The viewer is
        // not left out, and the row's flag carries muted rather than a live state.
        QSet<QString> seenInRoom;
        for (const ParticipantDTO &participant : party->liveSession->participants) {
            appendUnique(partyRoom,
                         seenInRoom,
                         {participant.userID.description(),
                          participant.displayName,
                          {},
                          participant.displayName,
                          participant.muted});
        }
    }
}

void HomePanes::makeFriendPage(const HomeFacts &facts)
{
    friendPage.startingSession = facts.startingSession;
    const std::optional<ContactMatchDTO> &person = facts.selectedFriend;
    if (!person) {
        return;
    }
    const QString name = person->preferredName();
    friendPage.friendName = name;
    // With contactName "Sam" and displayName "Samuel" the second name is "Samuel"; with an empty
    // or equal contact name it stays empty.
    if (!person->contactName.isEmpty() && person->contactName != person->displayName) {
        friendPage.friendDisplayName = person->displayName;
    }
    friendPage.friendStartText = facts.startingSession ? tr("Starting…") : tr("Start a Hang");
    friendPage.friendStartEnabled = !facts.offline;
    friendPage.friendStartHelp = facts.offline ? FailureText::unreachable() : tr("Start a hang with %1").arg(name);
    friendPage.friendExplanation =
        tr("Starting a hang rings %1 and opens the call here on this computer.").arg(firstName(name));
}

void HomePanes::makeInspector(const HomeFacts &facts)
{
    const UserID &viewer = facts.user.id;
    if (const std::optional<PartyDTO> &party = facts.selectedParty) {
        inspector.peopleKind = HomeKinds::PeopleKind::HangMembers;
        inspector.peopleHeading = party->isActive() ? tr("In this hang") : tr("People");
        QSet<QString> seen;
        for (const PartyMemberDTO &member : party->members) {
            if (member.userID == viewer) {
                continue;
            }
            const bool inRoom = isInRoom(*party, member.userID);
            appendUnique(inspectorMembers,
                         seen,
                         {member.userID.description(),
                          member.displayName,
                          inRoom ? tr("In the room") : tr("Not in the room"),
                          member.displayName,
                          inRoom});
        }
        inspector.justYou = inspectorMembers.isEmpty();
        inspector.detailsHeader = tr("Hang");
        // The People row adds one for the viewer: a homeCrew of 3 shows 4. The keys are fixed and
        // distinct, so these rows need no appendUnique.
        detailsRows = {labelled(u"status"_s, tr("Status"), party->isActive() ? tr("Live") : tr("Ended")),
                       labelled(u"people"_s, tr("People"), QString::number(party->homeCrew(viewer).size() + 1)),
                       labelled(u"lastActive"_s, tr("Last active"), abbreviatedDateTime(party->lastActivityAt)),
                       labelled(u"created"_s, tr("Created"), abbreviatedDate(party->createdAt))};
    } else if (const std::optional<ContactMatchDTO> &person = facts.selectedFriend) {
        inspector.peopleKind = HomeKinds::PeopleKind::SelectedFriend;
        inspector.inspectorFriendName = person->preferredName();
        inspector.detailsHeader = tr("Friend");
        detailsRows.append(labelled(u"hovellaName"_s, tr("Hovella name"), person->displayName));
        if (!person->contactName.isEmpty() && person->contactName != person->displayName) {
            detailsRows.append(labelled(u"contactName"_s, tr("Contact name"), person->contactName));
        }
        if (person->mutualCount >= 1) {
            detailsRows.append(labelled(u"mutual"_s, tr("Mutual friends"), QString::number(person->mutualCount)));
        }
    } else {
        inspector.peopleKind = HomeKinds::PeopleKind::NoPeople;
        inspector.detailsHeader = tr("Hovella");
        // Reached for the overview and for a selection without a record. The text comes from the
        // sidebar, already filled by makeSidebar; run before it, this row would have an empty
        // value.
        detailsRows.append(labelled(u"connection"_s, tr("Connection"), sidebar.connectionText));
    }
}

} // namespace hv::home

#include "moc_HomePanes.cpp"
