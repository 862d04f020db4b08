/*
 * Turns the state of the parties store, the call engine and the screen's own parts into what the
 * in-call screen shows. Change signals and the viewer's intents both end in refresh(), which
 * applies one-off reactions, derives a new state, lays out the tiles, publishes the parts that
 * differ and then brings the party's longer-lived work (games, media lease, shared music) in line.
 * The order matters, because the last step reads the state that publishing has just stored. Panel
 * intents only flip flags and close rival panels before refreshing, so what is visible is worked
 * out in one place.
 */
#include "Features/PartySession/PartySessionModel.h"

#include "Async/Sleep.h"
#include "CoreModels/Notifying.h"
#include "Features/PartySession/CallControlsText.h"
#include "Features/PartySession/RingChips.h"
#include "Features/PartySession/VideoTileText.h"
#include "Performance/ThermalGovernor.h"

#include <QDesktopServices>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace hv::partysession {
namespace {

// The names must match the keys of the maps that updateTiles() builds. Those maps carry one more
// entry, "key", which holds the same text as "userId" and is not a role.
QList<QByteArray> tileRoles()
{
    return {"userId",
            "index",
            "displayName",
            "isViewer",
            "video",
            "hasVideo",
            "showsMuted",
            "isSpeaking",
            "mirrored",
            "initials",
            "accessibilityText",
            "muteBadgeId",
            "botFace",
            "botFaceSource",
            "shown",
            "rounded",
            "frameX",
            "frameY",
            "frameWidth",
            "frameHeight"};
}

} // namespace

// Members are initialised in the order of their declaration, so the dependencies have to be
// declared before the parts built from them. The games source is moved out here, which leaves
// m_deps.games unusable afterwards.
PartySessionModel::PartySessionModel(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_tiles(tileRoles())
    , m_controls(m_deps.parties, m_deps.call)
    , m_ringChips(m_deps.parties, m_deps.clock)
    , m_chat(m_deps.chat, m_deps.viewer)
    , m_invite({m_deps.parties, m_deps.contacts, m_deps.viewer, m_deps.inviteLinkBase, m_deps.clock})
    , m_games(std::move(m_deps.games))
{
    Q_ASSERT(m_deps.parties && m_deps.call && m_deps.clock);
    connect(m_deps.parties, &SessionPartiesPort::changed, this, &PartySessionModel::refresh);
    connect(m_deps.call, &PartyCallPort::changed, this, &PartySessionModel::refresh);
    if (m_deps.contacts) {
        connect(m_deps.contacts, &SessionContactsPort::changed, this, &PartySessionModel::refresh);
    }
    connect(&m_games, &GameSurfaces::changed, this, &PartySessionModel::refresh);
    connect(&m_stage, &SessionStage::changed, this, &PartySessionModel::refresh);
    // The invite sheet takes the chat's place.
    connect(&m_invite, &SessionInvite::opening, this, [this] {
        setShowChat(false);
    });
    connect(&m_invite, &SessionInvite::changed, this, &PartySessionModel::refresh);
    if (m_deps.thermal) {
        connect(m_deps.thermal, &ThermalGovernor::rungChanged, this, &PartySessionModel::followThermal);
        // Called once by hand so the glass flag is right before the first rung change arrives.
        followThermal();
    }
    // The viewer's own badge follows the mute intent at once.
    connect(&m_controls, &SessionControls::muteChanged, this, &PartySessionModel::refresh);
    // The loop captures the port and not the model, and it gets the token through which the task
    // handle asks it to stop.
    m_heartbeat.start([parties = m_deps.parties](std::stop_token token) {
        return parties->runHeartbeatLoop(kHeartbeatInterval, token);
    });
    // All three are needed. Without them m_music stays null for the life of the screen, and each
    // later use has to test for that. The surface must exist before the first refresh below, which
    // hands it the live session.
    if (m_deps.music && m_deps.musicSignaling && m_deps.joinedListening) {
        makeMusicSurface();
    }
    // The unread count on the chat control follows the store.
    connect(&m_chat, &ChatSurface::unreadChanged, this, &PartySessionModel::refresh);
    m_chat.setOpen(m_view.showChat, !m_state.chrome.isViewerGuest);
    refresh();
}

PartySessionModel::~PartySessionModel()
{
    // The game stores may outlive the screen; nothing they say then reaches a screen half gone.
    disconnect(&m_games, nullptr, this, nullptr);
}

void PartySessionModel::makeMusicSurface()
{
    MusicSurface::Dependencies music;
    music.music = m_deps.music;
    music.signaling = m_deps.musicSignaling;
    music.clock = m_deps.clock;
    music.joined = m_deps.joinedListening;
    music.viewer = m_deps.viewer;
    // This callback and the two after it ask the model at each call, so a renamed member or a
    // moved balance is seen without building the surface again.
    music.displayName = [this](const UserID &user) {
        return musicDisplayName(user);
    };
    music.audioBalance = [this] {
        return m_controls.audioBalance();
    };
    music.setAudioBalance = [this](CallAudioBalance balance) {
        m_controls.setAudioBalance(callAudioBalanceText(balance));
    };
    // The fallback is tried only when the system reports that it could not open the primary
    // address; the result of the fallback itself is ignored.
    music.open = [](const QUrl &primary, const QUrl &fallback) {
        if (!QDesktopServices::openUrl(primary)) {
            QDesktopServices::openUrl(fallback);
        }
    };
    m_music = std::make_unique<MusicSurface>(std::move(music));
    m_controls.setMusic(m_music.get());
    connect(m_music.get(), &MusicSurface::stopped, this, &PartySessionModel::dismissMusicSheet);
    connect(m_music.get(), &MusicSurface::musicOnChanged, this, &PartySessionModel::refresh);
    // The strip's manage action opens the sheet the way the music control does.
    connect(m_music.get(), &MusicSurface::manageRequested, this, &PartySessionModel::openMusicPanel);
}

// ---- derivation ------------------------------------------------------------------------------------

QList<RingEntryDTO> PartySessionModel::ringChipEntries() const
{
    // Both derive() and refresh() take the ringing people from here, so the alone notice, the
    // automatic invite and the chips agree on who is being rung. Without a live session the rings
    // are set against an empty participant list.
    const std::optional<PartyDTO> party = m_deps.parties->current();
    return chipEntries(m_deps.parties->currentRingEntries(),
                       party && party->liveSession ? party->liveSession->participants : QList<ParticipantDTO>());
}

namespace {

// Kinds without a case of their own count as waiting. That includes Live, for which statusView()
// hides the status anyway.
SessionKinds::StatusTone statusTone(CallStatus::Kind kind)
{
    switch (kind) {
    case CallStatus::Kind::Retrying:
    case CallStatus::Kind::LiveWithoutSound: // the transport is opening the devices again
        return SessionKinds::StatusTone::Retrying;
    case CallStatus::Kind::Failed:
        return SessionKinds::StatusTone::Failed;
    default:
        return SessionKinds::StatusTone::Waiting;
    }
}

// Without an engine the status is derived from an idle transport with no retries and no failure.
// Everything but Live is visible, LiveWithoutSound included. Whether media is connected is read
// from the transport itself and not from the derived kind.
SessionStatus statusView(const std::optional<CallEngineSnapshot> &engine)
{
    const CallStatus status = CallStatus::derive(engine.has_value(),
                                                 engine ? engine->transportState : TransportState::Idle,
                                                 engine ? engine->retryAttempt : 0,
                                                 engine ? engine->failureReason : std::nullopt,
                                                 engine ? engine->localAudio : LocalAudioDevices{});
    SessionStatus view;
    view.visible = status.kind != CallStatus::Kind::Live;
    view.title = status.title();
    view.detail = status.detail();
    view.tone = statusTone(status.kind);
    view.isMediaConnected = engine && engine->transportState == TransportState::Connected;
    view.audioNotice = status.kind == CallStatus::Kind::LiveWithoutSound ? view.detail : QString();
    return view;
}

} // namespace

// Computes the whole state without changing anything, so refresh() can run it as often as it has
// to. Grid metrics keep their defaults in every layout but the grid.
PartySessionModel::State PartySessionModel::derive() const
{
    State s;
    const std::optional<PartyDTO> party = m_deps.parties->current();
    const std::optional<CallEngineSnapshot> engine = m_deps.call->engine();
    const QList<ParticipantDTO> participants =
        party && party->liveSession ? party->liveSession->participants : QList<ParticipantDTO>();
    const QList<RingEntryDTO> rings = ringChipEntries();

    // Rows are indexes into the participant list, and -1 means there is none. For [A, viewer, B]
    // the first remote row is 0, the viewer's row is 1 and there are 2 remotes. Should the viewer
    // be listed twice, the first row counts and the second is not taken for a remote.
    int viewerRow = -1;
    int firstRemoteRow = -1;
    int remotes = 0;
    for (int i = 0; i < participants.size(); ++i) {
        if (participants.at(i).userID == m_deps.viewer) {
            if (viewerRow < 0) {
                viewerRow = i;
            }
        } else {
            ++remotes;
            if (firstRemoteRow < 0) {
                firstRemoteRow = i;
            }
        }
    }

    SessionChrome &chrome = s.chrome;
    // Without a party the viewer is no guest; with one whose member list is empty, the viewer is.
    chrome.isViewerGuest = party && std::none_of(party->members.cbegin(), party->members.cend(), [&](const auto &m) {
                               return m.userID == m_deps.viewer;
                           });
    // An open chat takes the stage away from the game but does not end it: isGameOn below ignores
    // the chat.
    chrome.isGameStageShown = !m_view.showChat && m_games.takesStage();

    const CallGridLayout layout =
        CallGridLayout::forSession(chrome.isGameStageShown, remotes, static_cast<int>(participants.size()));
    SessionGrid &grid = s.grid;
    grid.layoutKind = static_cast<LayoutKind>(layout.kind);
    grid.columns = layout.columns;
    // A row of -1 matches no tile, so solo shows nothing while the viewer is not among the
    // participants. In full bleed with [remote, viewer] the remote's row 0 fills the stage and the
    // viewer's row 1 goes to the small self picture, which is left out when the viewer has no row.
    if (layout.kind == CallGridLayout::Kind::Solo) {
        grid.singleTileRow = viewerRow;
    } else if (layout.kind == CallGridLayout::Kind::FullBleed) {
        grid.singleTileRow = firstRemoteRow;
        grid.showsSelfPiP = viewerRow >= 0;
    }
    grid.selfTileRow = viewerRow;
    if (layout.kind == CallGridLayout::Kind::Grid) {
        s.metrics = computeGridMetrics({m_stage.size(),
                                        static_cast<int>(participants.size()),
                                        layout.columns,
                                        chrome.isGameStageShown,
                                        m_stage.bottomChromeHeight(),
                                        0});
    }
    grid.tileWidth = s.metrics.tileWidth;
    grid.tileHeight = s.metrics.tileHeight;
    // The self picture keeps 8 points above the bottom chrome and at least 88 in all: a chrome
    // height of 100 gives 108, while 60 would give 68 and is raised to 88.
    grid.selfPiPBottomAvoidance = std::max(m_stage.bottomChromeHeight() + 8, 88.0);

    s.status = statusView(engine);

    // A game on the stage keeps the chrome visible even when it was hidden before.
    chrome.isChromeShown = !m_stage.isChromeHidden() || chrome.isGameStageShown;
    chrome.actionError = m_deps.parties->actionError().value_or(QString());
    // The invite sheet holds the banner back but leaves the error text in place. If the error is
    // still set once the sheet closes, the next pass shows the banner.
    chrome.showsActionErrorBanner = !chrome.actionError.isEmpty() && !m_invite.isShown();
    // This also covers an empty call. A guest gets the notice whatever is ringing; a member gets
    // it only when nobody is being rung, since somebody may still come.
    if (participants.size() <= 1) {
        if (chrome.isViewerGuest) {
            chrome.aloneNotice = AloneNotice::Guest;
        } else if (rings.isEmpty()) {
            chrome.aloneNotice = AloneNotice::Member;
        }
    }
    chrome.showsAddPeopleButton = !chrome.isGameStageShown && !chrome.isViewerGuest;
    chrome.showsCompactControls = chrome.isGameStageShown;

    SessionPanels &panels = s.panels;
    panels.hasChat = m_chat.hasStore();
    panels.isChatOpen = m_view.showChat;
    panels.unreadChat = m_chat.unread();
    panels.chatLabel = controls::chatAccessibilityLabel(panels.isChatOpen, panels.unreadChat);
    panels.isGameOn = m_games.isGameActive() || m_games.showGamePicker();
    panels.isMusicOn = m_music && m_music->isMusicOn();
    panels.showMusic = m_view.showMusic;
    panels.showsMusicStrip = !m_view.showChat && !chrome.isGameStageShown && m_music && m_music->hasPlayback();
    panels.showInvite = m_invite.isShown();

    // Stricter than the test for the alone notice: the one participant must be the viewer, so an
    // empty call or a lone remote does not bring up the invite sheet.
    const bool viewerAlone = participants.size() == 1 && participants.first().userID == m_deps.viewer;
    // The sync is asked about before the count, because zero matches mean nothing until the
    // contacts have been synced.
    s.shouldAutoPresentInvite = m_deps.contacts && m_deps.contacts->isSynced() && m_deps.contacts->matchCount() == 0
                                && party && party->liveSession && !chrome.isViewerGuest && viewerAlone
                                && rings.isEmpty();
    // Both the party and the surface are in the key, so a change of either one restarts the lease.
    // With neither, the key is "none|none".
    s.mediaLeaseKey = (party ? party->id.description() : u"none"_s) + u'|' + m_deps.hostSurface.value_or(u"none"_s);
    return s;
}

void PartySessionModel::refresh()
{
    // The steps below can raise signals that lead straight back here. A nested call only asks for
    // one more pass, however many arrive during the current one, so a state is never published
    // halfway through another. A step that signalled a change on every pass would keep the loop
    // from ending, so each must settle once its input is stable.
    if (m_refreshing) {
        m_refreshAgain = true;
        return;
    }
    m_refreshing = true;
    do {
        m_refreshAgain = false;
        // First, because a reaction can show the chrome or present the invite sheet, and derive()
        // reads both.
        applyReactions();
        State next = derive();
        const std::optional<PartyDTO> party = m_deps.parties->current();
        // The tiles are laid out from the new state before it is published, so a listener to
        // gridChanged finds the frames that belong to the new layout.
        updateTiles(party && party->liveSession ? party->liveSession->participants : QList<ParticipantDTO>(),
                    m_deps.call->engine(),
                    next);
        const bool showsRingChips = !next.chrome.isViewerGuest && !ringChipEntries().isEmpty();
        m_ringChips.setRings(ringChipEntries(), showsRingChips);
        publish(std::move(next));
        // Has to follow publish(): it reads the guest flag, the invite condition and the lease key
        // from m_state.
        restartKeyedTasks();
    } while (m_refreshAgain);
    m_refreshing = false;
}

void PartySessionModel::publish(State next)
{
    // These three have no signal of their own. The tiles have already taken their frames from the
    // metrics, and restartKeyedTasks() reads the other two.
    m_state.metrics = next.metrics;
    m_state.shouldAutoPresentInvite = next.shouldAutoPresentInvite;
    m_state.mediaLeaseKey = next.mediaLeaseKey;
    // Every part is assigned before any notifies, so a listener of one part reads the others as they now are.
    const bool grid = !(m_state.grid == next.grid);
    const bool status = !(m_state.status == next.status);
    const bool panels = !(m_state.panels == next.panels);
    const bool chrome = !(m_state.chrome == next.chrome);
    m_state.grid = std::move(next.grid);
    m_state.status = std::move(next.status);
    m_state.panels = std::move(next.panels);
    m_state.chrome = std::move(next.chrome);
    // Told before the signals go out, so their listeners find the stage in step with the chrome.
    // If the stage reports a change of its own, refresh() is still running and just adds a pass.
    m_stage.setGameStageShown(m_state.chrome.isGameStageShown);
    if (grid) {
        Q_EMIT gridChanged();
    }
    if (status) {
        Q_EMIT statusChanged();
    }
    if (panels) {
        Q_EMIT panelsChanged();
    }
    if (chrome) {
        Q_EMIT chromeChanged();
    }
}

void PartySessionModel::applyReactions()
{
    const std::optional<CallEngineSnapshot> engine = m_deps.call->engine();
    // The ring light follows the viewer's wish to have the camera on, and also needs a connected
    // transport.
    m_ringLight.setAvailability(engine && engine->transportState == TransportState::Connected,
                                m_deps.call->intentCameraEnabled());

    const QString error = m_deps.parties->actionError().value_or(QString());
    // The first pass only records the error, so one that was there before the screen does not
    // count as new. An empty text is recorded as well, so the same error counts as new again after
    // it has been cleared.
    if (m_seen.actionError != error) {
        const bool initial = !m_seen.actionError.has_value();
        m_seen.actionError = error;
        // A new error brings hidden chrome back, so it can be read.
        if (!initial && !error.isEmpty()) {
            m_stage.showChrome();
        }
    }

    const std::optional<QUuid> request = m_deps.parties->inviteSheetRequestID();
    // The request is marked as seen before it is cleared and the sheet presented, so a signal
    // raised by either call cannot present it a second time. Without contacts it is neither marked
    // nor cleared.
    if (request && m_deps.contacts && request != m_seen.inviteRequest) {
        m_seen.inviteRequest = request;
        m_deps.parties->clearInviteSheetRequest(*request);
        m_invite.present();
    }
}

void PartySessionModel::updateTiles(const QList<ParticipantDTO> &participants,
                                    const std::optional<CallEngineSnapshot> &engine,
                                    const State &layout)
{
    QList<QVariantMap> rows;
    rows.reserve(participants.size());
    SessionSelfTile self;
    const bool intentMuted = m_deps.call->intentMuted();
    for (int i = 0; i < participants.size(); ++i) {
        const ParticipantDTO &p = participants.at(i);
        const bool isViewer = p.userID == m_deps.viewer;
        // Stays invalid while there is no engine, which makes hasVideo false and lets a bot's face
        // appear.
        QVariant video;
        const bool showsScreen = isViewer && engine && engine->isScreenSharing;
        if (engine) {
            if (isViewer) {
                video = showsScreen ? m_deps.call->localScreen() : m_deps.call->localVideo();
            } else {
                video = m_deps.call->remoteStream(p.userID);
            }
        }
        const bool speaking = engine && engine->speakingUserIDs.contains(p.userID);
        const std::optional<QString> botFace = tiletext::botFaceName(p.displayName);
        // The viewer's badge follows the intent at once; a remote's follows what the server reports.
        const bool showsMuted = isViewer ? intentMuted : p.muted;
        // The viewer sees the front camera as in a mirror, never a shared screen, whose text would read backwards.
        const bool mirrored = isViewer && engine && !showsScreen && engine->cameraPosition == CameraPosition::Front;
        const QString accessibilityText =
            tiletext::accessibilityText(p.displayName, isViewer, video.isValid(), p.muted, speaking);
        // A bot's face stands in for video; a stream, once there, replaces it.
        const QString botFaceSource = botFace && !video.isValid() ? tiletext::botFaceSource(*botFace) : QString();
        // Where the tile sits: the whole stage for the one tile of solo and full bleed, a cell of the grid
        // (columns filled from the leading edge, the grid centred in its band), or nowhere.
        QRectF frame;
        if (layout.grid.layoutKind == LayoutKind::Grid && layout.grid.columns > 0) {
            const GridMetrics &g = layout.metrics;
            // Rows fill from left to right: with 3 columns, index 4 lands in column 1 of row 1.
            // For tiles 200 wide with a spacing of 10 the grid is 620 wide; centred at 400, it
            // puts column 1 at 400 - 310 + 210 = 300.
            const int column = i % g.columns;
            const int row = i / g.columns;
            const double x = g.centreX - g.gridWidth / 2 + column * (g.tileWidth + g.spacing);
            const double y = g.centreY - g.gridHeight / 2 + row * (g.tileHeight + g.spacing);
            // On whole points: a picture whose edge fell between two pixels left a faint line of what lies behind
            // it there, beside the tile's edge and ring drawn smooth over it.
            frame = QRectF(QPointF(std::round(x), std::round(y)),
                           QPointF(std::round(x + g.tileWidth), std::round(y + g.tileHeight)));
        } else if (i == layout.grid.singleTileRow) {
            // Every other row keeps a null frame, which makes "shown" false. A stage of zero width
            // and height gives a null frame too, so the single tile waits for the stage to have a
            // size.
            frame = QRectF(QPointF(), m_stage.size());
        }
        // The viewer's tile is also kept apart from the rows, so it can be drawn on its own as the
        // small self picture. Only the first matching row is copied. With no such row the default
        // value replaces the old one below, and the self tile goes away.
        if (isViewer && !self.shows) {
            self.shows = true;
            self.index = i;
            self.displayName = p.displayName;
            self.video = video;
            self.hasVideo = video.isValid();
            self.showsMuted = showsMuted;
            self.isSpeaking = speaking;
            self.mirrored = mirrored;
            self.initials = tiletext::initials(p.displayName);
            self.botFaceSource = botFaceSource;
            self.accessibilityText = accessibilityText;
            self.muteBadgeId = tiletext::muteBadgeIdentifier(true, i);
        }
        rows.append(QVariantMap{
            {u"key"_s, p.userID.description()},
            {u"userId"_s, p.userID.description()},
            {u"index"_s, i},
            {u"displayName"_s, p.displayName},
            {u"isViewer"_s, isViewer},
            {u"video"_s, video},
            {u"hasVideo"_s, video.isValid()},
            {u"showsMuted"_s, showsMuted},
            {u"isSpeaking"_s, speaking},
            {u"mirrored"_s, mirrored},
            {u"initials"_s, tiletext::initials(p.displayName)},
            {u"accessibilityText"_s, accessibilityText},
            {u"muteBadgeId"_s, tiletext::muteBadgeIdentifier(isViewer, i)},
            {u"botFace"_s, botFace.value_or(QString())},
            {u"botFaceSource"_s, botFaceSource},
            {u"shown"_s, !frame.isNull()},
            {u"rounded"_s, layout.grid.layoutKind == LayoutKind::Grid},
            {u"frameX"_s, frame.x()},
            {u"frameY"_s, frame.y()},
            {u"frameWidth"_s, frame.width()},
            {u"frameHeight"_s, frame.height()},
        });
    }
    m_tiles.setRows(rows);
    hv::setNotifying(m_selfTile, std::move(self), this, &PartySessionModel::selfTileChanged);
}

// Runs on every pass of refresh(), so anything costly to restart has to be guarded by a
// comparison, as the lease is by its key.
void PartySessionModel::restartKeyedTasks()
{
    // The game stores belong to the current party: a new one gets new stores.
    const std::optional<PartyDTO> current = m_deps.parties->current();
    // The stores follow the party and not its live session: when the session ends but the party
    // stays, the same identifier is passed again and only the player count drops to 0.
    m_games.setParty(current ? std::optional(current->id) : std::nullopt);
    m_games.setPlayerCount(current && current->liveSession ? static_cast<int>(current->liveSession->participants.size())
                                                           : 0);
    m_invite.setShouldAutoPresent(m_state.shouldAutoPresentInvite);
    // Without this comparison every mute or speaking change would end the lease and take a new
    // one.
    if (m_seen.mediaLeaseKey != m_state.mediaLeaseKey) {
        m_seen.mediaLeaseKey = m_state.mediaLeaseKey;
        const std::optional<PartyDTO> party = m_deps.parties->current();
        if (!party || !m_deps.mediaHost || !m_deps.hostSurface) {
            m_mediaLease.cancel();
        } else {
            // Each run gets a fresh identifier, so a run that is ending can release only its own
            // lease. holdLease() takes its arguments by value, which keeps them in the coroutine's
            // frame, independent of this lambda and of the model.
            m_mediaLease.start(
                [host = m_deps.mediaHost, partyID = party->id, surface = *m_deps.hostSurface, clock = m_deps.clock](
                    std::stop_token token) {
                    return holdLease(host, QUuid::createUuid(), partyID, surface, clock, token);
                });
        }
    }
    followMusicSession();
}

// ---- tasks -----------------------------------------------------------------------------------------

QCoro::Task<void> PartySessionModel::holdLease(MediaLeaseHost *host,
                                               QUuid id,
                                               PartyID party,
                                               QString surface,
                                               std::shared_ptr<Clock> clock,
                                               std::stop_token token)
{
    // The lease is set even if a stop was already requested; the sleep is then skipped and the
    // release follows at once. It is also released when the sleep runs out by itself.
    host->setActiveLease(id, party, surface);
    if (!token.stop_requested()) {
        try {
            co_await sleepFor(kLeaseSleep, token, *clock);
        } catch (...) {
            // Whatever ended the sleep, the lease is released below.
        }
    }
    // By identifier: a lease taken meanwhile by another surface (or by this screen's next run) stays.
    host->release(id);
}

// ---- intents ---------------------------------------------------------------------------------------

void PartySessionModel::toggleChat()
{
    // Without a chat store the control has nothing to open.
    if (!m_chat.hasStore()) {
        return;
    }
    // The invite sheet and the chat share one place, so the sheet goes before the chat is toggled.
    m_invite.dismiss();
    setShowChat(!m_view.showChat);
}

void PartySessionModel::toggleGamePicker()
{
    // Without every game family's store the control does nothing.
    if (!m_games.hasStores()) {
        return;
    }
    // Closing the chat does not close the music sheet, since setShowChat() clears that flag only
    // when it opens the chat. It is therefore cleared separately, and the last refresh publishes
    // the result.
    setShowChat(false);
    m_view.showMusic = false;
    m_ringLight.closePanel();
    m_games.toggle();
    refresh();
}

void PartySessionModel::openMusicPanel()
{
    // Reached from the strip's manage action as well as from the music control, so it opens the
    // sheet and never toggles it: a second call leaves it open.
    setShowChat(false);
    m_view.showMusic = true;
    m_games.closeGamePicker();
    m_ringLight.closePanel();
    refresh();
}

void PartySessionModel::setShowChat(bool open)
{
    // The ring light's panel closes in both directions, while the game picker and the music sheet
    // give way only to a chat that opens.
    m_view.showChat = open;
    m_ringLight.closePanel();
    if (open) {
        m_games.closeGamePicker();
        m_view.showMusic = false;
    }
    // The screen says the chat is open or closed before the panel comes or goes, so a view that shows the panel
    // while both hold never reads one new and one old.
    refresh();
    m_chat.setOpen(open, !m_state.chrome.isViewerGuest);
}

void PartySessionModel::dismissMusicSheet()
{
    // The surface can report that music stopped in the middle of a refresh. The flag is then
    // cleared and one more pass follows; when the sheet was already closed nothing happens, so the
    // loop settles.
    if (std::exchange(m_view.showMusic, false)) {
        refresh();
    }
}

// Without a thermal governor the machine counts as cool and the glass is never reduced.
void PartySessionModel::followThermal()
{
    // Glass is drawn again once the machine has cooled to fair.
    const bool hot = m_deps.thermal && !m_deps.thermal->isCool();
    hv::setNotifying(m_reduceGlass, hot, this, &PartySessionModel::reduceGlassChanged);
}

// ---- shared music ----------------------------------------------------------------------------------

void PartySessionModel::followMusicSession()
{
    if (!m_music) {
        return;
    }
    // Called after publish(), so the guest flag read below belongs to the current pass.
    const std::optional<PartyDTO> party = m_deps.parties->current();
    const bool isViewerGuest = m_state.chrome.isViewerGuest;
    m_music->setCanManage(!isViewerGuest);
    // Only while the parties store follows the channel: without it the session's states would not arrive.
    if (!party || !party->liveSession || !m_deps.parties->isRealtime()) {
        m_music->setLiveSession(std::nullopt);
        return;
    }
    // The right to take part is a piece of the compared value, so a guest who becomes a member
    // yields a different live session although party and session stay the same.
    m_music->setLiveSession(MusicSurface::LiveSession{party->id, party->liveSession->id, !isViewerGuest});
}

QString PartySessionModel::musicDisplayName(const UserID &user) const
{
    // Members are searched first, then the people in the call, which finds guests who are not on
    // the member list. Someone in neither, or any user while there is no party, gets the neutral
    // name.
    if (const std::optional<PartyDTO> party = m_deps.parties->current()) {
        for (const auto &member : party->members) {
            if (member.userID == user) {
                return member.displayName;
            }
        }
        if (party->liveSession) {
            for (const auto &participant : party->liveSession->participants) {
                if (participant.userID == user) {
                    return participant.displayName;
                }
            }
        }
    }
    return tr("Someone");
}

} // namespace hv::partysession

#include "moc_PartySessionModel.cpp"
#include "moc_PartySessionPorts.cpp"
