#pragma once

#include "Async/Clock.h"
#include "CoreModels/UserRecords.h"
#include "Features/Home/HomeHangPicker.h"
#include "Features/Home/HomeLists.h"
#include "Features/Home/HomeNavigation.h"
#include "Features/Home/HomePanes.h"
#include "Features/Home/HomePorts.h"
#include "Features/Home/HomeRefresh.h"
#include "Features/Home/HomeRow.h"
#include "Features/Home/HomeSelection.h"
#include "Features/Home/HomeSheets.h"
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

//! Who is signed in, as the toolbar's avatar and the account popover show it.
struct HomeAccountView
{
    Q_GADGET
    QML_VALUE_TYPE(homeAccountView)

    Q_PROPERTY(QString userID MEMBER userID)
    Q_PROPERTY(QString name MEMBER name)
    //! Empty when the account has no phone number.
    Q_PROPERTY(QString phone MEMBER phone)

public:
    QString userID;
    QString name;
    QString phone;

    bool operator==(const HomeAccountView &) const = default;
};

//! The signed-in home of the main window: the panes the sidebar's selection routes, the toolbar's state, and when the
//! live call surface lies over the home; each pane's display-ready part (HomePanes), the selection and inspector
//! (HomeNavigation), the toolbar's Refresh (HomeRefresh), the account's sheets (HomeSheets) and the create-hang picker
//! (HomeHangPicker) hang off it. It follows the parties store, the contacts engine, the pending create request and the
//! call presentation coordinator, and sends every action to them. QML renders it and forwards input.
//!
//! Tasks the home starts are not stored: they run to their end, each guarding the home with a QPointer. The
//! delayed presentation reads its conditions again when it fires, so overlapping delays only ever present the
//! call when it is still wanted. Main thread only.
class HomeController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the composition root")

    Q_PROPERTY(hv::home::HomeNavigation *navigation READ navigation CONSTANT)
    Q_PROPERTY(hv::home::HomeHangPicker *hangPicker READ hangPicker CONSTANT)
    Q_PROPERTY(hv::home::HomeRefresh *refresh READ refresh CONSTANT)
    Q_PROPERTY(hv::home::HomeSheets *sheets READ sheets CONSTANT)
    Q_PROPERTY(hv::home::HomeChrome chrome READ chrome NOTIFY chromeChanged)
    Q_PROPERTY(hv::home::HomeSidebarView sidebar READ sidebar NOTIFY sidebarChanged)
    Q_PROPERTY(hv::home::HomeOverviewView overview READ overview NOTIFY overviewChanged)
    Q_PROPERTY(hv::home::HomePartyView partyPage READ partyPage NOTIFY partyPageChanged)
    Q_PROPERTY(hv::home::HomeFriendView friendPage READ friendPage NOTIFY friendPageChanged)
    Q_PROPERTY(hv::home::HomeInspectorView inspector READ inspector NOTIFY inspectorChanged)

    Q_PROPERTY(hv::home::HomeAccountView account READ account CONSTANT)

    Q_PROPERTY(hv::home::HomeLists *lists READ lists CONSTANT)

public:
    //! The live call surface appears this long after it becomes wanted.
    static constexpr auto kPresentationDelay = std::chrono::milliseconds(350);
    //! The surface is made, hidden, this long before it appears: building it and drawing its first picture take
    //! the main thread for tens of milliseconds, which are then spent while the user waits anyway. Not earlier:
    //! the call's own setup runs on the main thread in the first part of the delay, and a build then slows it.
    static constexpr auto kPreparationLead = std::chrono::milliseconds(150);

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
    //! The sidebar's selection and the inspector's state.
    HomeNavigation *navigation() const { return m_navigation; }
    //! The create-hang picker: opened by the toolbar, a party's action and the pending create request.
    HomeHangPicker *hangPicker() const { return m_hangPicker; }
    //! The live call surface is wanted over the home (the chrome says whether it shows).
    bool isSessionPresented() const { return m_sessionPresented; }
    //! The toolbar's Refresh.
    HomeRefresh *refresh() const { return m_refresh; }
    //! The account popover, the profile sheet, the friend invite and signing out.
    HomeSheets *sheets() const { return m_sheets; }
    const HomeChrome &chrome() const { return m_chrome; }
    const HomeSidebarView &sidebar() const { return m_sidebar; }
    const HomeOverviewView &overview() const { return m_overview; }
    const HomePartyView &partyPage() const { return m_partyPage; }
    const HomeFriendView &friendPage() const { return m_friendPage; }
    const HomeInspectorView &inspector() const { return m_inspector; }
    const UserDTO &user() const { return m_deps.user; }
    HomeAccountView account() const;

    //! The lists the panes repeat.
    HomeLists *lists() const { return m_lists; }

    //! The party or person the selection names, when the stores still hold it.
    std::optional<PartyDTO> selectedParty() const;
    std::optional<ContactMatchDTO> selectedFriend() const;

    // ---- lifecycle ----
    //! The home is shown: starts the contacts and deferred-invite tasks and runs the change handlers once with
    //! the current values. Once only.
    Q_INVOKABLE void start();
    //! The application became active (true) or stopped being active.
    Q_INVOKABLE void setSceneActive(bool active);

    // ---- actions ----
    //! Starts a hang with the selected friend.
    Q_INVOKABLE void startHangWithSelectedFriend();
    void startHangWithFriend(const ContactMatchDTO &person);
    //! The party pane's one action for the selected party.
    Q_INVOKABLE void performSelectedPartyAction();
    void performPartyAction(const PartyDTO &party);
    Q_INVOKABLE void bringMiniCallForward();

Q_SIGNALS:
    void chromeChanged();
    void sidebarChanged();
    void overviewChanged();
    void partyPageChanged();
    void friendPageChanged();
    void inspectorChanged();

private:
    static QCoro::Task<void> appearanceContacts(QPointer<HomeContacts> contacts);
    static QCoro::Task<void> appearanceInvite(std::shared_ptr<HomeAccount> account);
    static QCoro::Task<void>
    startPartyTask(QPointer<HomeParties> parties, QList<UserID> members, std::optional<PartyID> preferred);
    static QCoro::Task<void> joinTask(QPointer<HomeParties> parties, PartyDTO party);
    static QCoro::Task<void> moveToMiniTask(QPointer<CallWindowPresenting> presentation);
    static QCoro::Task<void> syncIfStaleTask(QPointer<HomeContacts> contacts);

    // Change handlers: each compares with the value it saw last.
    void createRequestChanged();
    void currentPartyChanged();
    void miniWindowChanged();
    void presentSessionAfterDelay();
    void hangPickerDismissed();

    bool isInHang() const;
    bool isCallInMiniWindow() const;

    void setSessionPresented(bool presented);
    void setSessionPrepared(bool prepared);
    //! Whether a delayed presentation that ends now still shows the call here.
    bool presentsSession() const;
    void refreshFinished(bool listFailed);
    //! Works out every part and row list again from the state and the stores; each part notifies on its own.
    void rebuild();

    Dependencies m_deps;
    bool m_started = false;

    bool m_sessionPresented = false;
    bool m_sessionPrepared = false; //!< made, hidden, ahead of its presentation
    bool m_wasRealtime = false; //!< the connection was up once: its loss is worth saying
    bool m_refreshFailed = false; //!< the user's last Refresh failed, until the connection is back
    HomeSheets *m_sheets;
    HomeHangPicker *m_hangPicker;
    HomeNavigation *m_navigation;
    HomeRefresh *m_refresh;
    HomeChrome m_chrome;
    HomeSidebarView m_sidebar;
    HomeOverviewView m_overview;
    HomePartyView m_partyPage;
    HomeFriendView m_friendPage;
    HomeInspectorView m_inspector;

    //! What the change handlers saw last.
    struct Seen
    {
        std::optional<QUuid> createRequest;
        std::optional<PartyID> currentID;
        bool inHang = false;
        bool miniWindow = false;
    } m_seen;

    // Delayed presentations waiting; each fires once and reads its conditions then.
    std::vector<std::unique_ptr<TimerHandle>> m_delays;
    HomeLists *m_lists;
};

} // namespace hv::home
