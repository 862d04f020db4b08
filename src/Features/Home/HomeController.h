#pragma once

#include "Async/Clock.h"
#include "CoreModels/UserRecords.h"
#include "Features/Home/HomePorts.h"
#include "Features/Home/HomeRowModel.h"
#include "Features/Home/HomeSelection.h"
#include "Features/Ports/CallWindowPresenting.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace hv::home {

//! Everything the home shows that is worked out from its state and the stores: display-ready texts and flags,
//! one value so that the home notifies once per real change. Kinds are strings so QML can switch on them.
struct HomeDisplay
{
    Q_GADGET
    QML_VALUE_TYPE(homeDisplay)

    // Overlays.
    Q_PROPERTY(bool showCallSurface MEMBER showCallSurface)
    Q_PROPERTY(bool showMiniCallButton MEMBER showMiniCallButton)
    Q_PROPERTY(bool showRingOverlay MEMBER showRingOverlay)
    // Toolbar.
    Q_PROPERTY(QString inspectorToggleHelp MEMBER inspectorToggleHelp)
    Q_PROPERTY(QString inspectorToggleName MEMBER inspectorToggleName)
    // Sidebar.
    Q_PROPERTY(bool showHint MEMBER showHint)
    Q_PROPERTY(bool realtime MEMBER realtime)
    Q_PROPERTY(QString connectionText MEMBER connectionText)
    Q_PROPERTY(QString inviteText MEMBER inviteText)
    Q_PROPERTY(QString inviteAccessibleName MEMBER inviteAccessibleName)
    // Detail column: "overview", "party", "friend" or "unavailable".
    Q_PROPERTY(QString detailKind MEMBER detailKind)
    Q_PROPERTY(QString detailTitle MEMBER detailTitle)
    // Overview: the list state is "loading", "loaded" or "failed".
    Q_PROPERTY(QString greeting MEMBER greeting)
    Q_PROPERTY(QString listState MEMBER listState)
    Q_PROPERTY(QString listFailure MEMBER listFailure)
    Q_PROPERTY(bool showEmpty MEMBER showEmpty)
    Q_PROPERTY(QString actionError MEMBER actionError)
    Q_PROPERTY(bool hasActionError MEMBER hasActionError)
    // Party detail.
    Q_PROPERTY(QString partyTitle MEMBER partyTitle)
    Q_PROPERTY(bool partyLive MEMBER partyLive)
    Q_PROPERTY(bool partyIsCurrent MEMBER partyIsCurrent)
    Q_PROPERTY(bool partyTitleAvatar MEMBER partyTitleAvatar)
    Q_PROPERTY(QString partyStatusText MEMBER partyStatusText)
    Q_PROPERTY(QString partyActionText MEMBER partyActionText)
    Q_PROPERTY(QString partyActionSymbol MEMBER partyActionSymbol)
    Q_PROPERTY(QString partyActionHelp MEMBER partyActionHelp)
    Q_PROPERTY(bool partyActionGreen MEMBER partyActionGreen)
    Q_PROPERTY(bool startingSession MEMBER startingSession)
    // Friend detail.
    Q_PROPERTY(QString friendName MEMBER friendName)
    Q_PROPERTY(QString friendDisplayName MEMBER friendDisplayName)
    Q_PROPERTY(QString friendStartText MEMBER friendStartText)
    Q_PROPERTY(QString friendStartHelp MEMBER friendStartHelp)
    Q_PROPERTY(QString friendExplanation MEMBER friendExplanation)
    // Inspector: the People pane is "hang", "friend" or "none".
    Q_PROPERTY(QString peopleKind MEMBER peopleKind)
    Q_PROPERTY(QString peopleHeading MEMBER peopleHeading)
    Q_PROPERTY(bool justYou MEMBER justYou)
    Q_PROPERTY(QString inspectorFriendName MEMBER inspectorFriendName)
    Q_PROPERTY(QString detailsHeader MEMBER detailsHeader)

public:
    bool showCallSurface = false;
    bool showMiniCallButton = false;
    bool showRingOverlay = false;
    QString inspectorToggleHelp;
    QString inspectorToggleName;
    bool showHint = false;
    bool realtime = false;
    QString connectionText;
    QString inviteText;
    QString inviteAccessibleName;
    QString detailKind;
    QString detailTitle;
    QString greeting;
    QString listState;
    QString listFailure;
    bool showEmpty = false;
    QString actionError;
    bool hasActionError = false;
    QString partyTitle;
    bool partyLive = false;
    bool partyIsCurrent = false;
    bool partyTitleAvatar = false;
    QString partyStatusText;
    QString partyActionText;
    QString partyActionSymbol;
    QString partyActionHelp;
    bool partyActionGreen = false;
    bool startingSession = false;
    QString friendName;
    QString friendDisplayName;
    QString friendStartText;
    QString friendStartHelp;
    QString friendExplanation;
    QString peopleKind;
    QString peopleHeading;
    bool justYou = false;
    QString inspectorFriendName;
    QString detailsHeader;

    bool operator==(const HomeDisplay &) const = default;
};

//! The signed-in home of the main window: the sidebar's selection and the panes it routes, the inspector, the
//! toolbar's state, the create-hang request, the sheets' flags, and when the live call surface lies over the
//! home. It follows the parties store, the contacts engine, the pending create request and the call
//! presentation coordinator, and sends every action to them. QML renders it and forwards input.
//!
//! Tasks the home starts are not stored: they run to their end, each guarding the home with a QPointer. The
//! delayed presentation reads its conditions again when it fires, so overlapping delays only ever present the
//! call when it is still wanted. Main thread only.
class HomeController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the composition root")

    Q_PROPERTY(QString selectionKind READ selectionKind NOTIFY selectionChanged)
    Q_PROPERTY(QString selectionKey READ selectionKey NOTIFY selectionChanged)
    Q_PROPERTY(bool inspectorPresented READ isInspectorPresented NOTIFY inspectorPresentedChanged)
    Q_PROPERTY(QString inspectorTab READ inspectorTabRaw NOTIFY inspectorTabChanged)
    Q_PROPERTY(bool hangPickerPresented READ isHangPickerPresented NOTIFY hangPickerChanged)
    Q_PROPERTY(QString hangPickerPartyID READ hangPickerPartyID NOTIFY hangPickerChanged)
    Q_PROPERTY(QStringList hangPickerMemberIDs READ hangPickerMemberIDs NOTIFY hangPickerChanged)
    Q_PROPERTY(bool sessionPresented READ isSessionPresented NOTIFY sessionPresentedChanged)
    Q_PROPERTY(bool accountPresented READ isAccountPresented NOTIFY accountPresentedChanged)
    Q_PROPERTY(bool profilePresented READ isProfilePresented NOTIFY profilePresentedChanged)
    Q_PROPERTY(int avatarVersion READ avatarVersion NOTIFY avatarVersionChanged)
    Q_PROPERTY(bool friendInvitePresented READ isFriendInvitePresented NOTIFY friendInvitePresentedChanged)
    Q_PROPERTY(QString friendInviteURL READ friendInviteURL NOTIFY friendInviteChanged)
    Q_PROPERTY(bool friendInviteLoading READ isFriendInviteLoading NOTIFY friendInviteLoadingChanged)
    Q_PROPERTY(bool refreshing READ isRefreshing NOTIFY refreshingChanged)
    Q_PROPERTY(bool signingOut READ isSigningOut NOTIFY signingOutChanged)
    Q_PROPERTY(hv::home::HomeDisplay display READ display NOTIFY displayChanged)

    Q_PROPERTY(QString userID READ userID CONSTANT)
    Q_PROPERTY(QString userName READ userName CONSTANT)
    Q_PROPERTY(QString userPhone READ userPhone CONSTANT)

    Q_PROPERTY(hv::home::HomeRowModel *liveRows READ liveRows CONSTANT)
    Q_PROPERTY(hv::home::HomeRowModel *friendRows READ friendRows CONSTANT)
    Q_PROPERTY(hv::home::HomeRowModel *recentRows READ recentRows CONSTANT)
    Q_PROPERTY(hv::home::HomeRowModel *liveCards READ liveCards CONSTANT)
    Q_PROPERTY(hv::home::HomeRowModel *friendCards READ friendCards CONSTANT)
    Q_PROPERTY(hv::home::HomeRowModel *partyMembers READ partyMembers CONSTANT)
    Q_PROPERTY(hv::home::HomeRowModel *partyRoom READ partyRoom CONSTANT)
    Q_PROPERTY(hv::home::HomeRowModel *inspectorMembers READ inspectorMembers CONSTANT)
    Q_PROPERTY(hv::home::HomeRowModel *detailsRows READ detailsRows CONSTANT)

public:
    //! The live call surface appears this long after it becomes wanted.
    static constexpr auto kPresentationDelay = std::chrono::milliseconds(350);

    struct Dependencies
    {
        UserDTO user;
        // Not owned; each must outlive the home (the signed-in graph holds them).
        HomeParties *parties = nullptr;
        HomeContacts *contacts = nullptr;
        HomeCreateRequests *createRequests = nullptr;
        CallWindowPresenting *presentation = nullptr;
        std::shared_ptr<HomeAccount> account;
        std::shared_ptr<Clock> clock;
    };

    explicit HomeController(Dependencies dependencies, QObject *parent = nullptr);
    ~HomeController() override;

    // ---- state ----
    const std::optional<HomeSelection> &selection() const { return m_selection; }
    QString selectionKind() const;
    QString selectionKey() const;
    bool isInspectorPresented() const { return m_inspectorPresented; }
    InspectorTab inspectorTab() const { return m_inspectorTab; }
    QString inspectorTabRaw() const { return rawValue(m_inspectorTab); }
    const std::optional<HangPickerRequest> &hangPicker() const { return m_hangPicker; }
    bool isHangPickerPresented() const { return m_hangPicker.has_value(); }
    QString hangPickerPartyID() const;
    QStringList hangPickerMemberIDs() const;
    bool isSessionPresented() const { return m_sessionPresented; }
    bool isAccountPresented() const { return m_accountPresented; }
    bool isProfilePresented() const { return m_profilePresented; }
    int avatarVersion() const { return m_avatarVersion; }
    bool isFriendInvitePresented() const { return m_friendInvitePresented; }
    const std::optional<FriendInviteDTO> &friendInvite() const { return m_friendInvite; }
    QString friendInviteURL() const;
    bool isFriendInviteLoading() const { return m_friendInviteLoading; }
    bool isRefreshing() const { return m_refreshing; }
    bool isSigningOut() const { return m_signingOut; }
    const HomeDisplay &display() const { return m_display; }
    const UserDTO &user() const { return m_deps.user; }
    QString userID() const { return m_deps.user.id.description(); }
    QString userName() const { return m_deps.user.displayName; }
    QString userPhone() const { return m_deps.user.phoneE164.value_or(QString()); }

    HomeRowModel *liveRows() const { return m_liveRows; }
    HomeRowModel *friendRows() const { return m_friendRows; }
    HomeRowModel *recentRows() const { return m_recentRows; }
    HomeRowModel *liveCards() const { return m_liveCards; }
    HomeRowModel *friendCards() const { return m_friendCards; }
    HomeRowModel *partyMembers() const { return m_partyMembers; }
    HomeRowModel *partyRoom() const { return m_partyRoom; }
    HomeRowModel *inspectorMembers() const { return m_inspectorMembers; }
    HomeRowModel *detailsRows() const { return m_detailsRows; }

    //! The party or person the selection names, when the stores still hold it.
    std::optional<PartyDTO> selectedParty() const;
    std::optional<ContactMatchDTO> selectedFriend() const;

    // ---- lifecycle ----
    //! The home is shown: starts the contacts and deferred-invite tasks and runs the change handlers once with
    //! the current values. Once only.
    Q_INVOKABLE void start();
    //! The application became active (true) or stopped being active.
    Q_INVOKABLE void setSceneActive(bool active);

    // ---- selection and panes ----
    void select(std::optional<HomeSelection> selection);
    Q_INVOKABLE void selectOverview();
    Q_INVOKABLE void selectParty(const QString &partyID);
    Q_INVOKABLE void selectFriend(const QString &userID);
    Q_INVOKABLE void setInspectorTab(const QString &raw);
    Q_INVOKABLE void toggleInspector();

    // ---- actions ----
    Q_INVOKABLE void openNewHangPicker();
    //! The create-hang sheet closed (started or dismissed).
    Q_INVOKABLE void dismissHangPicker();
    //! Starts a hang with the selected friend.
    Q_INVOKABLE void startHangWithSelectedFriend();
    void startHangWithFriend(const ContactMatchDTO &person);
    //! The party pane's one action for the selected party.
    Q_INVOKABLE void performSelectedPartyAction();
    void performPartyAction(const PartyDTO &party);
    Q_INVOKABLE void bringMiniCallForward();
    Q_INVOKABLE void inviteFriend();
    Q_INVOKABLE void dismissFriendInvite();
    Q_INVOKABLE void refreshAll();
    Q_INVOKABLE void toggleAccount();
    Q_INVOKABLE void setAccountPresented(bool presented);
    Q_INVOKABLE void editProfile();
    Q_INVOKABLE void dismissProfile();
    Q_INVOKABLE void signOut();

Q_SIGNALS:
    void selectionChanged();
    void inspectorPresentedChanged();
    void inspectorTabChanged();
    void hangPickerChanged();
    void sessionPresentedChanged();
    void accountPresentedChanged();
    void profilePresentedChanged();
    void avatarVersionChanged();
    void friendInvitePresentedChanged();
    void friendInviteChanged();
    void friendInviteLoadingChanged();
    void refreshingChanged();
    void signingOutChanged();
    void displayChanged();

private:
    static QCoro::Task<void> appearanceContacts(QPointer<HomeContacts> contacts);
    static QCoro::Task<void> appearanceInvite(std::shared_ptr<HomeAccount> account);
    static QCoro::Task<void>
    startPartyTask(QPointer<HomeParties> parties, QList<UserID> members, std::optional<PartyID> preferred);
    static QCoro::Task<void> joinTask(QPointer<HomeParties> parties, PartyDTO party);
    static QCoro::Task<void> moveToMiniTask(QPointer<CallWindowPresenting> presentation);
    static QCoro::Task<void> inviteFriendTask(QPointer<HomeController> self, std::shared_ptr<HomeAccount> account);
    static QCoro::Task<void>
    refreshAllTask(QPointer<HomeController> self, QPointer<HomeParties> parties, QPointer<HomeContacts> contacts);
    static QCoro::Task<void> signOutTask(std::shared_ptr<HomeAccount> account);
    static QCoro::Task<void> syncIfStaleTask(QPointer<HomeContacts> contacts);

    // Change handlers: each compares with the value it saw last.
    void createRequestChanged();
    void currentPartyChanged();
    void miniWindowChanged();
    void presentSessionAfterDelay();

    bool isInHang() const;
    bool isCallInMiniWindow() const;

    void setSelection(std::optional<HomeSelection> selection);
    void setHangPicker(std::optional<HangPickerRequest> request);
    void setSessionPresented(bool presented);
    void setProfilePresented(bool presented);
    void setFriendInvitePresented(bool presented);
    void setFriendInvite(std::optional<FriendInviteDTO> invite);
    void setFriendInviteLoading(bool loading);
    void setRefreshing(bool refreshing);
    void setSigningOut(bool signingOut);
    void setInspectorPresented(bool presented);
    //! Works out every display value and row list again from the state and the stores.
    void rebuild();

    Dependencies m_deps;
    bool m_started = false;

    std::optional<HomeSelection> m_selection = HomeSelection::overview();
    bool m_inspectorPresented = true;
    InspectorTab m_inspectorTab = InspectorTab::People;
    std::optional<HangPickerRequest> m_hangPicker;
    bool m_sessionPresented = false;
    bool m_accountPresented = false;
    bool m_profilePresented = false;
    int m_avatarVersion = 0;
    bool m_friendInvitePresented = false;
    std::optional<FriendInviteDTO> m_friendInvite;
    bool m_friendInviteLoading = false;
    bool m_refreshing = false;
    bool m_signingOut = false;
    HomeDisplay m_display;

    // What the change handlers saw last.
    std::optional<QUuid> m_seenCreateRequest;
    std::optional<PartyID> m_seenCurrentID;
    bool m_seenInHang = false;
    bool m_seenMiniWindow = false;

    // Delayed presentations waiting; each fires once and reads its conditions then.
    std::vector<std::unique_ptr<TimerHandle>> m_delays;

    HomeRowModel *m_liveRows;
    HomeRowModel *m_friendRows;
    HomeRowModel *m_recentRows;
    HomeRowModel *m_liveCards;
    HomeRowModel *m_friendCards;
    HomeRowModel *m_partyMembers;
    HomeRowModel *m_partyRoom;
    HomeRowModel *m_inspectorMembers;
    HomeRowModel *m_detailsRows;
};

} // namespace hv::home
