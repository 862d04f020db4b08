#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "DesignSystem/KeyedListModel.h"
#include "Features/PartySession/AddMemberSheetModel.h"
#include "Features/PartySession/CallGridLayout.h"
#include "Features/PartySession/ChatSurface.h"
#include "Features/PartySession/GameSurfaces.h"
#include "Features/PartySession/MusicSurface.h"
#include "Features/PartySession/PartySessionPorts.h"
#include "Features/PartySession/PropertyChanges.h"
#include "Features/PartySession/RingLightModel.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <qqmlintegration.h>

#include <memory>
#include <optional>

namespace hv::partysession {

//! The screen of a live hang, one per call surface (the main window's and the mini window's): what its
//! views show, what its controls do, and the work that lasts while it is shown (the party heartbeat, the
//! one automatic invite offer, the surface's media lease, the settling of declined ring chips). It is built
//! when a surface shows the call and destroyed when the surface stops showing it; its tasks start with it.
//! Each property notifies its own change, and only a real one.
class PartySessionModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the call surface that shows the hang")

    // Grid.
    Q_PROPERTY(hv::KeyedListModel *tiles READ tiles CONSTANT)
    Q_PROPERTY(LayoutKind layoutKind READ layoutKind NOTIFY layoutKindChanged)
    Q_PROPERTY(int columns READ columns NOTIFY columnsChanged)
    Q_PROPERTY(int singleTileRow READ singleTileRow NOTIFY singleTileRowChanged)
    Q_PROPERTY(bool showsSelfPiP READ showsSelfPiP NOTIFY showsSelfPiPChanged)
    Q_PROPERTY(int selfTileRow READ selfTileRow NOTIFY selfTileRowChanged)
    Q_PROPERTY(double tileWidth READ tileWidth NOTIFY tileWidthChanged)
    Q_PROPERTY(double tileHeight READ tileHeight NOTIFY tileHeightChanged)
    Q_PROPERTY(double selfPiPBottomAvoidance READ selfPiPBottomAvoidance NOTIFY selfPiPBottomAvoidanceChanged)
    // Status.
    Q_PROPERTY(bool statusVisible READ statusVisible NOTIFY statusVisibleChanged)
    Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY statusTitleChanged)
    Q_PROPERTY(QString statusDetail READ statusDetail NOTIFY statusDetailChanged)
    Q_PROPERTY(StatusTone statusTone READ statusTone NOTIFY statusToneChanged)
    Q_PROPERTY(bool isMediaConnected READ isMediaConnected NOTIFY isMediaConnectedChanged)
    // Controls.
    Q_PROPERTY(bool isMuted READ isMuted NOTIFY isMutedChanged)
    Q_PROPERTY(bool isCameraEnabled READ isCameraEnabled NOTIFY isCameraEnabledChanged)
    Q_PROPERTY(bool isScreenSharing READ isScreenSharing NOTIFY isScreenSharingChanged)
    Q_PROPERTY(QString cameraError READ cameraError NOTIFY cameraErrorChanged)
    Q_PROPERTY(QString audioNotice READ audioNotice NOTIFY audioNoticeChanged)
    Q_PROPERTY(QString screenShareError READ screenShareError NOTIFY screenShareErrorChanged)
    Q_PROPERTY(bool hasChat READ hasChat NOTIFY hasChatChanged)
    Q_PROPERTY(bool isChatOpen READ isChatOpen NOTIFY isChatOpenChanged)
    Q_PROPERTY(qint64 unreadChat READ unreadChat NOTIFY unreadChatChanged)
    Q_PROPERTY(hv::partysession::ChatSurface *chat READ chat CONSTANT)
    Q_PROPERTY(bool isGameOn READ isGameOn NOTIFY isGameOnChanged)
    Q_PROPERTY(bool isMusicOn READ isMusicOn NOTIFY isMusicOnChanged)
    Q_PROPERTY(bool showMusic READ showMusic NOTIFY showMusicChanged)
    //! The "Listen together" sheet's content; null when the screen has no shared music.
    Q_PROPERTY(hv::music::MusicSheetModel *musicSheet READ musicSheet CONSTANT)
    Q_PROPERTY(hv::music::NowPlayingStripModel *nowPlaying READ nowPlaying CONSTANT)
    Q_PROPERTY(bool showsMusicStrip READ showsMusicStrip NOTIFY showsMusicStripChanged)
    Q_PROPERTY(bool reduceGlass READ reduceGlass WRITE setReduceGlass NOTIFY reduceGlassChanged)
    // Ring light.
    Q_PROPERTY(hv::partysession::RingLightModel *ringLight READ ringLight CONSTANT)
    // Chrome.
    Q_PROPERTY(bool isChromeShown READ isChromeShown NOTIFY isChromeShownChanged)
    Q_PROPERTY(bool isGameStageShown READ isGameStageShown NOTIFY isGameStageShownChanged)
    Q_PROPERTY(QString actionError READ actionError NOTIFY actionErrorChanged)
    Q_PROPERTY(bool showsActionErrorBanner READ showsActionErrorBanner NOTIFY showsActionErrorBannerChanged)
    Q_PROPERTY(AloneNotice aloneNotice READ aloneNotice NOTIFY aloneNoticeChanged)
    Q_PROPERTY(bool showInvite READ showInvite NOTIFY showInviteChanged)
    //! The add-member sheet's content while the sheet is up and there is an address book; else null.
    Q_PROPERTY(hv::partysession::AddMemberSheetModel *inviteSheet READ inviteSheet NOTIFY inviteSheetChanged)
    Q_PROPERTY(bool showsAddPeopleButton READ showsAddPeopleButton NOTIFY showsAddPeopleButtonChanged)
    Q_PROPERTY(bool showsCompactControls READ showsCompactControls NOTIFY showsCompactControlsChanged)
    Q_PROPERTY(bool isViewerGuest READ isViewerGuest NOTIFY isViewerGuestChanged)
    // Ring chips.
    Q_PROPERTY(bool showsRingChips READ showsRingChips NOTIFY showsRingChipsChanged)
    Q_PROPERTY(hv::KeyedListModel *ringChips READ ringChips CONSTANT)
    Q_PROPERTY(QString moreRingingText READ moreRingingText NOTIFY moreRingingTextChanged)
    Q_PROPERTY(QString moreRingingLabel READ moreRingingLabel NOTIFY moreRingingLabelChanged)
    // Games.
    Q_PROPERTY(hv::partysession::GameSurfaces *games READ games CONSTANT)

public:
    enum class LayoutKind { Solo, FullBleed, Grid };
    Q_ENUM(LayoutKind)
    //! The capsule's colour: yellow while waiting or connecting, orange while retrying, red when failed.
    enum class StatusTone { Waiting, Retrying, Failed };
    Q_ENUM(StatusTone)
    //! The notice of a viewer alone in the hang: none, "Only you here so far." for a guest, or the invite pill.
    enum class AloneNotice { None, Guest, Member };
    Q_ENUM(AloneNotice)

    static constexpr auto kHeartbeatInterval = std::chrono::milliseconds(2000);
    static constexpr auto kInviteOfferDelay = std::chrono::milliseconds(700);
    //! The lease is held until the task is cancelled; the sleep only has to outlast any screen.
    static constexpr auto kLeaseSleep = std::chrono::hours(24 * 365);
    static constexpr auto kRingChipSettle = std::chrono::seconds(20);
    static constexpr double kDefaultBottomChromeHeight = 88;
    //! The settings key of the balance between call voices and shared music.
    static constexpr const char *kAudioBalanceKey = "call.audioBalance";

    struct Dependencies
    {
        SessionPartiesPort *parties = nullptr; // required; outlives the screen
        PartyCallPort *call = nullptr; // required; outlives the screen
        SessionContactsPort *contacts = nullptr; // optional: without it no invite sheet content
        MediaLeaseHost *mediaHost = nullptr; // optional; outlives the screen's tasks
        std::optional<QString> hostSurface{}; // "mac.main" or "mac.mini"
        UserID viewer{};
        std::shared_ptr<Clock> clock{};
        QUrl inviteLinkBase{}; // shared when an invite's own link is unusable
        std::vector<GameStoreMaker> games{}; // one per game family; the picker opens only with all of them
        // Shared music; without it, its channel and the app's record of who listens along the screen has none.
        MusicService *music = nullptr; // outlives the screen
        MusicSignaling *musicSignaling = nullptr; // outlives the screen
        ChatSurface::Dependencies chat{}; // without a store the screen has no chat
        std::shared_ptr<JoinedListening> joinedListening{};
    };

    explicit PartySessionModel(Dependencies dependencies, QObject *parent = nullptr);
    ~PartySessionModel() override;

    KeyedListModel *tiles() { return &m_tiles; }
    KeyedListModel *ringChips() { return &m_ringChips; }

    LayoutKind layoutKind() const { return m_state.layoutKind; }
    int columns() const { return m_state.columns; }
    int singleTileRow() const { return m_state.singleTileRow; }
    bool showsSelfPiP() const { return m_state.showsSelfPiP; }
    int selfTileRow() const { return m_state.selfTileRow; }
    double tileWidth() const { return m_state.grid.tileWidth; }
    double tileHeight() const { return m_state.grid.tileHeight; }
    double selfPiPBottomAvoidance() const { return m_state.selfPiPBottomAvoidance; }
    bool statusVisible() const { return m_state.status.kind != CallStatus::Kind::Live; }
    QString statusTitle() const { return m_state.status.title(); }
    QString statusDetail() const { return m_state.status.detail(); }
    StatusTone statusTone() const;
    const CallStatus &callStatus() const { return m_state.status; }
    bool isMediaConnected() const { return m_state.isMediaConnected; }
    //! The call's one mute: the party's control intent, which a running engine applies.
    bool isMuted() const { return m_deps.call->intentMuted(); }
    bool isCameraEnabled() const { return m_state.isCameraEnabled; }
    bool isScreenSharing() const { return m_state.isScreenSharing; }
    QString cameraError() const { return m_state.cameraError; }
    //! Why a connected call has no sound, as a sentence; empty while it has.
    QString audioNotice() const
    {
        return m_state.status.kind == CallStatus::Kind::LiveWithoutSound ? m_state.status.detail() : QString();
    }
    QString screenShareError() const { return m_state.screenShareError; }
    bool hasChat() const { return m_chat.hasStore(); }
    bool isChatOpen() const { return m_showChat; }
    qint64 unreadChat() const { return m_chat.unread(); }
    ChatSurface *chat() { return &m_chat; }
    bool isGameOn() const { return m_games.isGameActive() || m_games.showGamePicker(); }
    //! The listening-together control shows as active while the party listens together, else while the music
    //! provider is connected.
    bool isMusicOn() const { return m_music && m_music->isMusicOn(); }
    bool showMusic() const { return m_showMusic; }
    bool reduceGlass() const { return m_reduceGlass; }
    void setReduceGlass(bool reduce);
    RingLightModel *ringLight() { return &m_ringLight; }
    bool isChromeShown() const { return !m_chromeHidden || m_state.isGameStageShown; }
    bool isChromeHidden() const { return m_chromeHidden; }
    bool isGameStageShown() const { return m_state.isGameStageShown; }
    QString actionError() const { return m_state.actionError; }
    bool showsActionErrorBanner() const { return !m_state.actionError.isEmpty() && !m_showInvite; }
    AloneNotice aloneNotice() const { return m_state.aloneNotice; }
    bool showInvite() const { return m_showInvite; }
    bool didAutoPresentInvite() const { return m_didAutoPresentInvite; }
    bool showsAddPeopleButton() const { return !m_state.isGameStageShown && !m_state.isViewerGuest; }
    bool showsCompactControls() const { return m_state.isGameStageShown; }
    bool isViewerGuest() const { return m_state.isViewerGuest; }
    bool showsRingChips() const { return m_state.showsRingChips; }
    QString moreRingingText() const;
    QString moreRingingLabel() const;
    bool shouldAutoPresentInvite() const { return m_state.shouldAutoPresentInvite; }
    QString mediaLeaseKey() const { return m_state.mediaLeaseKey; }
    CallAudioBalance audioBalance() const;

    // ---- intents of the controls ----
    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void toggleCamera();
    Q_INVOKABLE void toggleScreenShare();
    Q_INVOKABLE void toggleChat();
    Q_INVOKABLE void toggleGamePicker();
    Q_INVOKABLE void openMusicPanel();
    Q_INVOKABLE void leaveParty();
    Q_INVOKABLE void presentInviteSheet();
    Q_INVOKABLE void ringAgain(const QString &userID);
    Q_INVOKABLE void toggleChrome();
    // ---- view state the views write ----
    Q_INVOKABLE void setShowChat(bool open);
    Q_INVOKABLE void dismissInviteSheet();
    Q_INVOKABLE void dismissMusicSheet();
    Q_INVOKABLE void setStageSize(double width, double height);
    //! The bottom chrome's measured height; the default 88 while no chrome is shown.
    Q_INVOKABLE void setBottomChromeHeight(double height);
    Q_INVOKABLE void setAudioBalance(const QString &raw);
    //! Self-camera gestures of the viewer's tile: the engine's zoom and camera context, and its controls.
    std::optional<CallEngineSnapshot> engine() const;
    PartyCallPort *call() const { return m_deps.call; }

    AddMemberSheetModel *inviteSheet() const { return m_inviteSheet.get(); }
    GameSurfaces *games() { return &m_games; }
    MusicSurface *musicSurface() const { return m_music.get(); }
    music::MusicSheetModel *musicSheet() const { return m_music ? m_music->sheet() : nullptr; }
    music::NowPlayingStripModel *nowPlaying() const { return m_music ? m_music->strip() : nullptr; }
    //! The now-playing strip shows while neither the chat nor a game covers it and there is music to show.
    bool showsMusicStrip() const
    {
        return !m_showChat && !m_state.isGameStageShown && m_music && m_music->hasPlayback();
    }

Q_SIGNALS:
    // Each property notifies its own change, and only a real one.
    void layoutKindChanged();
    void columnsChanged();
    void singleTileRowChanged();
    void showsSelfPiPChanged();
    void selfTileRowChanged();
    void tileWidthChanged();
    void tileHeightChanged();
    void selfPiPBottomAvoidanceChanged();
    void statusVisibleChanged();
    void statusTitleChanged();
    void statusDetailChanged();
    void statusToneChanged();
    void isMediaConnectedChanged();
    void isMutedChanged();
    void isCameraEnabledChanged();
    void isScreenSharingChanged();
    void cameraErrorChanged();
    void audioNoticeChanged();
    void screenShareErrorChanged();
    void hasChatChanged();
    void isChatOpenChanged();
    void unreadChatChanged();
    void isGameOnChanged();
    void isMusicOnChanged();
    void showsMusicStripChanged();
    void showMusicChanged();
    void reduceGlassChanged();
    void isChromeShownChanged();
    void isGameStageShownChanged();
    void actionErrorChanged();
    void showsActionErrorBannerChanged();
    void aloneNoticeChanged();
    void showInviteChanged();
    void showsAddPeopleButtonChanged();
    void showsCompactControlsChanged();
    void isViewerGuestChanged();
    void showsRingChipsChanged();
    void moreRingingTextChanged();
    void moreRingingLabelChanged();
    void inviteSheetChanged();

private:
    struct State
    {
        LayoutKind layoutKind = LayoutKind::Solo;
        int columns = 0;
        int singleTileRow = -1;
        bool showsSelfPiP = false;
        int selfTileRow = -1;
        GridMetrics grid;
        double selfPiPBottomAvoidance = kDefaultBottomChromeHeight;
        CallStatus status;
        bool isMediaConnected = false;
        bool isCameraEnabled = true;
        bool isScreenSharing = false;
        QString cameraError;
        QString screenShareError;
        bool isGameStageShown = false;
        QString actionError;
        AloneNotice aloneNotice = AloneNotice::None;
        bool isViewerGuest = false;
        bool showsRingChips = false;
        int moreRinging = 0;
        bool shouldAutoPresentInvite = false;
        QString mediaLeaseKey;
        QStringList ringKeys;
    };

    void refresh();
    void applyReactions();
    //! The outgoing rings the chips show: none of people already in the hang.
    QList<RingEntryDTO> ringChipEntries() const;
    State derive() const;
    void updateTiles(const QList<ParticipantDTO> &participants,
                     const std::optional<CallEngineSnapshot> &engine,
                     const State &layout);
    void updateRingChips(const QList<RingEntryDTO> &rings);
    void restartKeyedTasks();

    QCoro::Task<void> offerInvite(std::stop_token token);
    static QCoro::Task<void> holdLease(MediaLeaseHost *host,
                                       QUuid id,
                                       PartyID party,
                                       QString surface,
                                       std::shared_ptr<Clock> clock,
                                       std::stop_token token);
    QCoro::Task<void> settleRingChips(QStringList keys, std::stop_token token);
    // Shared music: the live session it listens in, and who is who in the hang.
    void followMusicSession();
    QString musicDisplayName(const UserID &user) const;
    static QCoro::Task<void> leaveWithMusic(QPointer<PartySessionModel> self, SessionPartiesPort *parties);

    Dependencies m_deps;
    KeyedListModel m_tiles;
    KeyedListModel m_ringChips;
    State m_state;
    PropertyChanges m_published;
    bool m_refreshing = false;
    bool m_refreshAgain = false;

    // View state of the screen.
    RingLightModel m_ringLight;
    ChatSurface m_chat;
    bool m_showInvite = false;
    bool m_didAutoPresentInvite = false;
    bool m_showChat = false;
    bool m_showMusic = false;
    bool m_chromeHidden = false;
    bool m_reduceGlass = false;
    double m_bottomChromeHeight = kDefaultBottomChromeHeight;
    QSizeF m_stageSize;
    QSet<QString> m_clearedRings;
    std::unique_ptr<AddMemberSheetModel> m_inviteSheet; // one per presentation of the sheet
    GameSurfaces m_games; // the party's game stores, the picker and the game stage
    std::unique_ptr<MusicSurface> m_music; // with shared music only

    // What the reactions compare against: nothing before the first refresh, so they also run for the
    // values the screen starts with.
    std::optional<QString> m_lastActionError;
    std::optional<QUuid> m_lastInviteRequest;
    // The keys the keyed tasks last started with.
    std::optional<bool> m_inviteOfferKey;
    std::optional<QString> m_mediaLeaseKey;
    std::optional<QStringList> m_ringSettleKey;

    // Tasks last; destroying them stops their runs (the lease's run releases the lease on its way out).
    TaskHandle m_heartbeat;
    TaskHandle m_inviteOffer;
    TaskHandle m_mediaLease;
    TaskHandle m_ringSettle;
};

} // namespace hv::partysession
