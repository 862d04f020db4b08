#pragma once

#include "Async/Clock.h"
#include "Async/TaskGroup.h"
#include "CoreModels/Identifier.h"
#include "CoreModels/PartyRecords.h"
#include "CoreModels/UserRecords.h"
#include "DesignSystem/KeyedListModel.h"
#include "Features/CreateHang/CreatePartySheetModel.h"
#include "Features/Parties/IncomingRingModel.h"
#include "Features/PartyList/CompactHome/AllPartiesInvite.h"
#include "Features/PartyList/CompactHome/AllPartiesProfile.h"
#include "Features/PartyList/CompactHome/CompactHomeKinds.h"
#include "Features/Ports/CallWindowPresenting.h"
#include "Features/Ports/CreatePartyRequests.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace hv {
class PartiesStore;
class ContactsSyncEngine;
} // namespace hv

namespace hv::partylist {

//! One request to open the create-hang sheet.
struct HangPickerRequest
{
    QUuid id;
    std::optional<PartyID> partyID;
    QSet<UserID> memberUserIDs;

    bool operator==(const HangPickerRequest &) const = default;
};

//! What the single-column home shows besides its lists and sheets; notified only when it changes.
struct AllPartiesView
{
    Q_GADGET
    QML_VALUE_TYPE(allPartiesView)

    //! "loading", "failed" or "loaded".
    Q_PROPERTY(hv::partylist::CompactHomeKinds::ListState listState MEMBER listState)
    Q_PROPERTY(QString listFailure MEMBER listFailure)
    //! The store's last action error; shown only once the list has loaded.
    Q_PROPERTY(QString actionError MEMBER actionError)
    Q_PROPERTY(bool showsEmptyState MEMBER showsEmptyState)
    Q_PROPERTY(QString emptySymbol MEMBER emptySymbol)
    Q_PROPERTY(QString emptyTitle MEMBER emptyTitle)
    Q_PROPERTY(QString emptyMessage MEMBER emptyMessage)
    Q_PROPERTY(bool startingSession MEMBER startingSession)
    Q_PROPERTY(bool hasCurrentParty MEMBER hasCurrentParty)
    //! Rings are never offered over a party the user is in.
    Q_PROPERTY(bool showsRingOverlay MEMBER showsRingOverlay)

public:
    CompactHomeKinds::ListState listState = CompactHomeKinds::ListState::ListLoading;
    QString listFailure;
    QString actionError;
    bool showsEmptyState = false;
    QString emptySymbol;
    QString emptyTitle;
    QString emptyMessage;
    bool startingSession = false;
    bool hasCurrentParty = false;
    bool showsRingOverlay = true;

    bool operator==(const AllPartiesView &) const = default;
};

//! The single-column home: friends and suggested people as bubbles (a tap starts a hang with that person), the
//! live and earlier hangs, the start button, and the create-hang sheet it opens; the profile and the friend invite
//! are parts of their own (`profile`, `invite`). Every list is read from the parties store and the contacts engine;
//! every start goes to the store. Main thread only.
class AllPartiesModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the root view with the signed-in graph")
    Q_PROPERTY(hv::KeyedListModel *friends READ friends CONSTANT)
    Q_PROPERTY(hv::KeyedListModel *suggested READ suggested CONSTANT)
    Q_PROPERTY(hv::KeyedListModel *liveParties READ liveParties CONSTANT)
    Q_PROPERTY(hv::KeyedListModel *earlierParties READ earlierParties CONSTANT)
    Q_PROPERTY(hv::partylist::AllPartiesView view READ view NOTIFY viewChanged)
    Q_PROPERTY(hv::createhang::CreatePartySheetModel *createSheet READ createSheet NOTIFY createSheetChanged)
    Q_PROPERTY(hv::partylist::AllPartiesProfile *profile READ profile CONSTANT)
    Q_PROPERTY(hv::partylist::AllPartiesInvite *invite READ invite CONSTANT)
    Q_PROPERTY(bool sessionPresented READ isSessionPresented NOTIFY sessionPresentedChanged)
    Q_PROPERTY(bool callInMiniWindow READ isCallInMiniWindow NOTIFY callPresentationChanged)
    Q_PROPERTY(bool liveCallVisible READ isLiveCallVisible NOTIFY callPresentationChanged)
    Q_PROPERTY(bool placeholderVisible READ isPlaceholderVisible NOTIFY callPresentationChanged)
    Q_PROPERTY(hv::IncomingRingModel *ring READ ring CONSTANT)

public:
    static constexpr auto kPresentDelay = std::chrono::milliseconds(500);

    struct Inputs
    {
        PartiesStore *store = nullptr;
        ContactsSyncEngine *contacts = nullptr;
        //! Create requests made elsewhere (the New Hang command, the panel, onboarding); may be null.
        CreatePartyRequests *createRequests = nullptr;
        UserID viewer;
        //! The signed-in user and their session, for the profile sheet.
        UserDTO user;
        SessionController *session = nullptr;
        //! The profile photos kept on this machine, for the avatar and the profile sheet; must outlive the model.
        ProfilePhotoStore *photos = nullptr;
        //! Makes a friend invite with the session's token; throws when it cannot.
        std::function<QCoro::Task<FriendInviteDTO>()> createFriendInvite;
        std::shared_ptr<Clock> clock;
        //! For the sheets it builds.
        std::function<void(const QString &)> copyToPasteboard;
        std::shared_ptr<EmailComposing> email;
        //! Which window carries the live call; may be null (the call then always stays in the main window).
        CallWindowPresenting *presentation = nullptr;
        //! Looks for an invite the user followed before signing in, with the session's token; may be empty.
        std::function<QCoro::Task<void>()> checkDeferredInvite;
        //! The incoming ring on screen, over the signed-in user's rings; may be null (no overlay).
        IncomingRingModel *ring = nullptr;
    };

    explicit AllPartiesModel(Inputs inputs, QObject *parent = nullptr);
    ~AllPartiesModel() override;

    KeyedListModel *friends() const { return m_friends; }
    KeyedListModel *suggested() const { return m_suggested; }
    KeyedListModel *liveParties() const { return m_live; }
    KeyedListModel *earlierParties() const { return m_earlier; }
    //! What the column shows besides its lists.
    const AllPartiesView &view() const { return m_view; }
    createhang::CreatePartySheetModel *createSheet() const { return m_createSheet; }
    //! The header's photo and the profile sheet it opens.
    AllPartiesProfile *profile() const { return m_profile; }
    //! The invite bubble and its share sheet.
    AllPartiesInvite *invite() const { return m_invite; }
    bool isSessionPresented() const { return m_sessionPresented; }
    bool isCallInMiniWindow() const;
    //! The live call sheet: presented, in a party, and not parked in the mini call window.
    bool isLiveCallVisible() const;
    //! "Call is in Mini Call" instead of the sheet.
    bool isPlaceholderVisible() const;
    IncomingRingModel *ring() const { return m_ring.data(); }
    const std::optional<HangPickerRequest> &hangPicker() const { return m_hangPicker; }

    //! The bottom button: the create-hang sheet when there is anybody to pick, else a hang with nobody else.
    Q_INVOKABLE void startNewHang();
    Q_INVOKABLE void startHangWithFriend(int row);
    Q_INVOKABLE void startHangWithSuggested(int row);
    Q_INVOKABLE void joinLive(int row);
    //! With more than one other member the sheet opens to adjust them; otherwise the hang starts at once.
    Q_INVOKABLE void openEarlier(int row);
    //! `sessionPresented` becomes: a current party and no create-hang sheet.
    Q_INVOKABLE void presentSessionIfReady();
    //! The column came on screen: watch and sync the address book (a full sync each time) and look for a
    //! deferred invite, side by side.
    Q_INVOKABLE void appeared();
    //! The window became active again: sync the address book if the last sync is stale.
    Q_INVOKABLE void setSceneActive(bool active);
    //! The placeholder's action: brings the mini call window forward.
    Q_INVOKABLE void showMiniCall();

    void openPicker(HangPickerRequest request);

Q_SIGNALS:
    void viewChanged();
    void createSheetChanged();
    void sessionPresentedChanged();
    void callPresentationChanged();

private:
    static QCoro::Task<void>
    presentLater(QPointer<AllPartiesModel> self, std::shared_ptr<Clock> clock, std::stop_token token);
    void presentAfterDelay();
    static QCoro::Task<void> moveToMiniTask(QPointer<CallWindowPresenting> presentation);
    static QCoro::Task<void> syncTask(QPointer<ContactsSyncEngine> contacts, bool onlyIfStale);
    static QCoro::Task<void> deferredInviteTask(std::function<QCoro::Task<void>()> check);
    void miniWindowChanged();
    void handleCreateRequest();
    void currentPartyChanged();
    void pickerDismissed();
    void startWith(QList<UserID> members, std::optional<PartyID> preferred);
    void setSessionPresented(bool presented);
    void rebuild();

    // The parts of the view, read from the stores.
    CompactHomeKinds::ListState listState() const;
    QString listFailure() const;
    QString actionError() const;
    bool showsEmptyState() const;
    QString emptySymbol() const;
    QString emptyTitle() const;
    QString emptyMessage() const;
    bool isStartingSession() const;
    bool hasCurrentParty() const;
    AllPartiesView currentView() const;

    AllPartiesView m_view;
    QPointer<PartiesStore> m_store;
    QPointer<ContactsSyncEngine> m_contacts;
    QPointer<CreatePartyRequests> m_createRequests;
    UserID m_viewer;
    std::shared_ptr<Clock> m_clock;
    std::function<void(const QString &)> m_copyToPasteboard;

    QList<PartyDTO> m_liveList;
    QList<PartyDTO> m_earlierList;
    std::optional<HangPickerRequest> m_hangPicker;
    //! The pending presentations of the session, stopped with the model.
    TaskGroup m_presentations;
    createhang::CreatePartySheetModel *m_createSheet = nullptr;
    AllPartiesProfile *m_profile;
    AllPartiesInvite *m_invite;
    bool m_sessionPresented = false;
    bool m_hadCurrentParty = false;
    KeyedListModel *m_friends;
    KeyedListModel *m_suggested;
    KeyedListModel *m_live;
    KeyedListModel *m_earlier;
    QPointer<CallWindowPresenting> m_presentation;
    std::function<QCoro::Task<void>()> m_checkDeferredInvite;
    QPointer<IncomingRingModel> m_ring;
    bool m_seenMiniWindow = false;
};

} // namespace hv::partylist
