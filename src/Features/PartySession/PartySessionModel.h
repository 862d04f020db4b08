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
#include "Features/PartySession/PartySessionViews.h"
#include "Features/PartySession/RingLightModel.h"
#include "Features/PartySession/SessionControls.h"
#include "Features/PartySession/SessionInvite.h"
#include "Features/PartySession/SessionRingChips.h"
#include "Features/PartySession/SessionStage.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <qqmlintegration.h>

#include <memory>
#include <optional>

namespace hv {
class ThermalGovernor;
}

namespace hv::partysession {

//! The screen of a live hang, one per call surface (the main window's and the mini window's): what its
//! views show, what its controls do, and the work that lasts while it is shown (the party heartbeat, the
//! one automatic invite offer, the surface's media lease). It is built when a surface shows the call and
//! destroyed when the surface stops showing it; its tasks start with it. Each part of the screen is one grouped
//! view with its own signal; the call's own controls, the ring chips row, the stage the views measure and the
//! invite sheet are parts of their own.
class PartySessionModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the call surface that shows the hang")

    //! Per tile: userId, index, displayName, isViewer, video, hasVideo, showsMuted, isSpeaking, mirrored, initials,
    //! accessibilityText, muteBadgeId, botFace, botFaceSource, shown, rounded and its frame.
    Q_PROPERTY(hv::KeyedListModel *tiles READ tiles CONSTANT)
    Q_PROPERTY(hv::partysession::SessionGrid grid READ grid NOTIFY gridChanged)
    //! The viewer's own tile, for the self preview; it notifies at every change of what the tile shows.
    Q_PROPERTY(hv::partysession::SessionSelfTile selfTile READ selfTile NOTIFY selfTileChanged)
    Q_PROPERTY(hv::partysession::SessionStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(hv::partysession::SessionPanels panels READ panels NOTIFY panelsChanged)
    Q_PROPERTY(hv::partysession::SessionChrome chrome READ chrome NOTIFY chromeChanged)
    //! Flat fills instead of glass on the in-call controls while the machine runs hot (serious or critical).
    Q_PROPERTY(bool reduceGlass READ reduceGlass NOTIFY reduceGlassChanged)
    Q_PROPERTY(hv::partysession::SessionControls *controls READ controls CONSTANT)
    Q_PROPERTY(hv::partysession::SessionRingChips *ringChips READ ringChips CONSTANT)
    Q_PROPERTY(hv::partysession::ChatSurface *chat READ chat CONSTANT)
    //! The "Listen together" sheet's content; null when the screen has no shared music.
    Q_PROPERTY(hv::music::MusicSheetModel *musicSheet READ musicSheet CONSTANT)
    Q_PROPERTY(hv::music::NowPlayingStripModel *nowPlaying READ nowPlaying CONSTANT)
    Q_PROPERTY(hv::partysession::RingLightModel *ringLight READ ringLight CONSTANT)
    Q_PROPERTY(hv::partysession::SessionStage *stage READ stage CONSTANT)
    Q_PROPERTY(hv::partysession::SessionInvite *invite READ invite CONSTANT)
    Q_PROPERTY(hv::partysession::GameSurfaces *games READ games CONSTANT)

public:
    using LayoutKind = SessionKinds::LayoutKind;
    using StatusTone = SessionKinds::StatusTone;
    using AloneNotice = SessionKinds::AloneNotice;

    static constexpr auto kHeartbeatInterval = std::chrono::milliseconds(2000);
    //! The lease is held until the task is cancelled; the sleep only has to outlast any screen.
    static constexpr auto kLeaseSleep = std::chrono::hours(24 * 365);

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
        //! The party's game stores, one per game family; the picker opens only with all of them.
        PartyGamesSource games{};
        // Shared music; without it, its channel and the app's record of who listens along the screen has none.
        MusicService *music = nullptr; // outlives the screen
        MusicSignaling *musicSignaling = nullptr; // outlives the screen
        ChatSurface::Dependencies chat{}; // without a store the screen has no chat
        std::shared_ptr<JoinedListening> joinedListening{};
        // The machine's heat; without it the controls always draw glass.
        ThermalGovernor *thermal = nullptr; // outlives the screen
    };

    explicit PartySessionModel(Dependencies dependencies, QObject *parent = nullptr);
    ~PartySessionModel() override;

    KeyedListModel *tiles() { return &m_tiles; }
    const SessionGrid &grid() const { return m_state.grid; }
    const SessionSelfTile &selfTile() const { return m_selfTile; }
    const SessionStatus &status() const { return m_state.status; }
    const SessionPanels &panels() const { return m_state.panels; }
    const SessionChrome &chrome() const { return m_state.chrome; }
    bool reduceGlass() const { return m_reduceGlass; }
    SessionControls *controls() { return &m_controls; }
    SessionRingChips *ringChips() { return &m_ringChips; }
    ChatSurface *chat() { return &m_chat; }
    RingLightModel *ringLight() { return &m_ringLight; }
    SessionStage *stage() { return &m_stage; }
    SessionInvite *invite() { return &m_invite; }
    GameSurfaces *games() { return &m_games; }
    MusicSurface *musicSurface() const { return m_music.get(); }
    music::MusicSheetModel *musicSheet() const { return m_music ? m_music->sheet() : nullptr; }
    music::NowPlayingStripModel *nowPlaying() const { return m_music ? m_music->strip() : nullptr; }

    // ---- intents of the controls over the stage ----
    Q_INVOKABLE void toggleChat();
    Q_INVOKABLE void toggleGamePicker();
    Q_INVOKABLE void openMusicPanel();
    // ---- view state the views write ----
    Q_INVOKABLE void setShowChat(bool open);
    Q_INVOKABLE void dismissMusicSheet();

Q_SIGNALS:
    // Each part notifies its own change, and only a real one.
    void gridChanged();
    void selfTileChanged();
    void statusChanged();
    void panelsChanged();
    void chromeChanged();
    void reduceGlassChanged();

private:
    //! What one refresh works out: the parts the views draw, and what the screen's tasks start from.
    struct State
    {
        SessionGrid grid;
        GridMetrics metrics;
        SessionStatus status;
        SessionPanels panels;
        SessionChrome chrome;
        bool shouldAutoPresentInvite = false;
        QString mediaLeaseKey;
    };
    //! What the viewer opened and closed on this screen, besides the invite sheet.
    struct ViewState
    {
        bool showChat = false;
        bool showMusic = false;
    };
    //! What the reactions and the keyed tasks last saw: nothing before the first refresh, so they also run for
    //! the values the screen starts with.
    struct Seen
    {
        std::optional<QString> actionError;
        std::optional<QUuid> inviteRequest;
        std::optional<QString> mediaLeaseKey;
    };

    void refresh();
    void followThermal();
    void applyReactions();
    //! The outgoing rings the chips show: none of people already in the hang.
    QList<RingEntryDTO> ringChipEntries() const;
    State derive() const;
    void publish(State next);
    void updateTiles(const QList<ParticipantDTO> &participants,
                     const std::optional<CallEngineSnapshot> &engine,
                     const State &layout);
    void restartKeyedTasks();

    static QCoro::Task<void> holdLease(MediaLeaseHost *host,
                                       QUuid id,
                                       PartyID party,
                                       QString surface,
                                       std::shared_ptr<Clock> clock,
                                       std::stop_token token);
    // Shared music: the live session it listens in, and who is who in the hang.
    void makeMusicSurface();
    void followMusicSession();
    QString musicDisplayName(const UserID &user) const;

    Dependencies m_deps;
    KeyedListModel m_tiles;
    SessionSelfTile m_selfTile;
    State m_state;
    ViewState m_view;
    Seen m_seen;
    bool m_reduceGlass = false;
    bool m_refreshing = false;
    bool m_refreshAgain = false;

    SessionControls m_controls;
    SessionRingChips m_ringChips;
    RingLightModel m_ringLight;
    ChatSurface m_chat;
    SessionStage m_stage;
    SessionInvite m_invite;
    GameSurfaces m_games; // the party's game stores, the picker and the game stage
    std::unique_ptr<MusicSurface> m_music; // with shared music only

    // Tasks last; destroying them stops their runs (the lease's run releases the lease on its way out).
    TaskHandle m_heartbeat;
    TaskHandle m_mediaLease;
};

} // namespace hv::partysession
