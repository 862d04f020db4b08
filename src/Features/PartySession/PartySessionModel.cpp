#include "Features/PartySession/PartySessionModel.h"

#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Async/Sleep.h"
#include "CoreModels/Logging.h"
#include "Features/PartySession/RingChips.h"
#include "Features/PartySession/VideoTileText.h"

#include <QDesktopServices>
#include <QSettings>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace hv::partysession {
namespace {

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

QList<QByteArray> ringChipRoles()
{
    return {"userId", "ringing", "position", "displayName", "accessibilityLabel", "identifier"};
}

} // namespace

PartySessionModel::PartySessionModel(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_tiles(tileRoles())
    , m_ringChips(ringChipRoles())
    , m_chat(m_deps.chat, m_deps.viewer)
    , m_games(std::move(m_deps.games))
{
    Q_ASSERT(m_deps.parties && m_deps.call && m_deps.clock);
    connect(m_deps.parties, &SessionPartiesPort::changed, this, &PartySessionModel::refresh);
    connect(m_deps.call, &PartyCallPort::changed, this, &PartySessionModel::refresh);
    if (m_deps.contacts) {
        connect(m_deps.contacts, &SessionContactsPort::changed, this, &PartySessionModel::refresh);
    }
    connect(&m_games, &GameSurfaces::changed, this, &PartySessionModel::refresh);
    m_heartbeat.start([parties = m_deps.parties](std::stop_token token) {
        return parties->runHeartbeatLoop(kHeartbeatInterval, token);
    });
    if (m_deps.music && m_deps.musicSignaling && m_deps.joinedListening) {
        MusicSurface::Dependencies music;
        music.music = m_deps.music;
        music.signaling = m_deps.musicSignaling;
        music.clock = m_deps.clock;
        music.joined = m_deps.joinedListening;
        music.viewer = m_deps.viewer;
        music.displayName = [this](const UserID &user) {
            return musicDisplayName(user);
        };
        music.audioBalance = [this] {
            return audioBalance();
        };
        music.setAudioBalance = [this](CallAudioBalance balance) {
            setAudioBalance(callAudioBalanceText(balance));
        };
        music.open = [](const QUrl &primary, const QUrl &fallback) {
            if (!QDesktopServices::openUrl(primary)) {
                QDesktopServices::openUrl(fallback);
            }
        };
        m_music = std::make_unique<MusicSurface>(std::move(music));
        connect(m_music.get(), &MusicSurface::stopped, this, &PartySessionModel::dismissMusicSheet);
        connect(m_music.get(), &MusicSurface::musicOnChanged, this, &PartySessionModel::refresh);
        // The strip's manage action opens the sheet the way the music control does.
        connect(m_music.get(), &MusicSurface::manageRequested, this, &PartySessionModel::openMusicPanel);
    }
    // The unread count on the chat control follows the store.
    connect(&m_chat, &ChatSurface::unreadChanged, this, &PartySessionModel::refresh);
    m_chat.setOpen(m_showChat, !m_state.isViewerGuest);
    m_published.remember(*this);
    refresh();
}

PartySessionModel::~PartySessionModel()
{
    // The game stores go with the screen; nothing they say then reaches a screen half gone.
    disconnect(&m_games, nullptr, this, nullptr);
}

// ---- derivation ------------------------------------------------------------------------------------

QList<RingEntryDTO> PartySessionModel::ringChipEntries() const
{
    const std::optional<PartyDTO> party = m_deps.parties->current();
    return chipEntries(m_deps.parties->currentRingEntries(),
                       party && party->liveSession ? party->liveSession->participants : QList<ParticipantDTO>());
}

PartySessionModel::State PartySessionModel::derive() const
{
    State s;
    const std::optional<PartyDTO> party = m_deps.parties->current();
    const std::optional<CallEngineSnapshot> engine = m_deps.call->engine();
    const QList<ParticipantDTO> participants =
        party && party->liveSession ? party->liveSession->participants : QList<ParticipantDTO>();
    const QList<RingEntryDTO> rings = ringChipEntries();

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

    s.isViewerGuest = party && std::none_of(party->members.cbegin(), party->members.cend(), [&](const auto &m) {
                          return m.userID == m_deps.viewer;
                      });
    s.isGameStageShown = !m_showChat && m_games.takesStage();

    const CallGridLayout layout =
        CallGridLayout::forSession(s.isGameStageShown, remotes, static_cast<int>(participants.size()));
    s.layoutKind = static_cast<LayoutKind>(layout.kind);
    s.columns = layout.columns;
    if (layout.kind == CallGridLayout::Kind::Solo) {
        s.singleTileRow = viewerRow;
    } else if (layout.kind == CallGridLayout::Kind::FullBleed) {
        s.singleTileRow = firstRemoteRow;
        s.showsSelfPiP = viewerRow >= 0;
    }
    s.selfTileRow = viewerRow;
    if (layout.kind == CallGridLayout::Kind::Grid) {
        s.grid = computeGridMetrics({m_stageSize,
                                     static_cast<int>(participants.size()),
                                     layout.columns,
                                     s.isGameStageShown,
                                     m_bottomChromeHeight,
                                     0});
    }
    s.selfPiPBottomAvoidance = std::max(m_bottomChromeHeight + 8, 88.0);

    s.status = CallStatus::derive(engine.has_value(),
                                  engine ? engine->transportState : TransportState::Idle,
                                  engine ? engine->retryAttempt : 0,
                                  engine ? engine->failureReason : std::nullopt,
                                  engine ? engine->localAudio : LocalAudioDevices{});
    s.isMediaConnected = engine && engine->transportState == TransportState::Connected;
    s.isCameraEnabled = m_deps.call->intentCameraEnabled();
    s.isScreenSharing = engine && (engine->isScreenSharing || engine->isSelectingScreenShare);
    s.cameraError = m_deps.call->intentCameraError().value_or(QString());
    s.screenShareError = engine ? engine->screenShareError.value_or(QString()) : QString();
    s.actionError = m_deps.parties->actionError().value_or(QString());

    if (participants.size() <= 1) {
        if (s.isViewerGuest) {
            s.aloneNotice = AloneNotice::Guest;
        } else if (rings.isEmpty()) {
            s.aloneNotice = AloneNotice::Member;
        }
    }
    s.showsRingChips = !s.isViewerGuest && !rings.isEmpty();
    s.moreRinging = RingChipSelection::select(rings, m_clearedRings).moreRinging;
    s.ringKeys = ringEntryKeys(rings);

    const bool viewerAlone = participants.size() == 1 && participants.first().userID == m_deps.viewer;
    s.shouldAutoPresentInvite = m_deps.contacts && m_deps.contacts->isSynced() && m_deps.contacts->matchCount() == 0
                                && party && party->liveSession && !s.isViewerGuest && viewerAlone && rings.isEmpty();
    s.mediaLeaseKey = (party ? party->id.description() : u"none"_s) + u'|' + m_deps.hostSurface.value_or(u"none"_s);
    return s;
}

void PartySessionModel::refresh()
{
    if (m_refreshing) {
        m_refreshAgain = true;
        return;
    }
    m_refreshing = true;
    do {
        m_refreshAgain = false;
        applyReactions();
        State next = derive();
        const std::optional<PartyDTO> party = m_deps.parties->current();
        updateTiles(party && party->liveSession ? party->liveSession->participants : QList<ParticipantDTO>(),
                    m_deps.call->engine(),
                    next);
        updateRingChips(next.showsRingChips ? ringChipEntries() : QList<RingEntryDTO>());
        m_state = std::move(next);
        const bool sheetUp = m_showInvite && m_deps.contacts;
        if (sheetUp != static_cast<bool>(m_inviteSheet)) {
            m_inviteSheet = sheetUp ? std::make_unique<AddMemberSheetModel>(m_deps.parties,
                                                                            m_deps.contacts,
                                                                            m_deps.viewer,
                                                                            m_deps.inviteLinkBase,
                                                                            m_deps.clock)
                                    : nullptr;
        }
        m_published.notify(*this);
        restartKeyedTasks();
    } while (m_refreshAgain);
    m_refreshing = false;
}

void PartySessionModel::applyReactions()
{
    const std::optional<CallEngineSnapshot> engine = m_deps.call->engine();
    m_ringLight.setAvailability(engine && engine->transportState == TransportState::Connected,
                                m_deps.call->intentCameraEnabled());

    const QString error = m_deps.parties->actionError().value_or(QString());
    if (m_lastActionError != error) {
        const bool initial = !m_lastActionError.has_value();
        m_lastActionError = error;
        // A new error brings hidden chrome back, so it can be read.
        if (!initial && !error.isEmpty()) {
            m_chromeHidden = false;
        }
    }

    const std::optional<QUuid> request = m_deps.parties->inviteSheetRequestID();
    if (request && m_deps.contacts && request != m_lastInviteRequest) {
        m_lastInviteRequest = request;
        m_deps.parties->clearInviteSheetRequest(*request);
        setShowChat(false);
        m_showInvite = true;
    }
}

void PartySessionModel::updateTiles(const QList<ParticipantDTO> &participants,
                                    const std::optional<CallEngineSnapshot> &engine,
                                    const State &layout)
{
    QList<QVariantMap> rows;
    rows.reserve(participants.size());
    const bool intentMuted = m_deps.call->intentMuted();
    for (int i = 0; i < participants.size(); ++i) {
        const ParticipantDTO &p = participants.at(i);
        const bool isViewer = p.userID == m_deps.viewer;
        QVariant video;
        if (engine) {
            if (isViewer) {
                video = engine->isScreenSharing ? m_deps.call->localScreen() : m_deps.call->localVideo();
            } else {
                video = m_deps.call->remoteStream(p.userID);
            }
        }
        const bool speaking = engine && engine->speakingUserIDs.contains(p.userID);
        const std::optional<QString> botFace = tiletext::botFaceName(p.displayName);
        // The viewer's badge follows the intent at once; a remote's follows what the server reports.
        const bool showsMuted = isViewer ? intentMuted : p.muted;
        // Where the tile sits: the whole stage for the one tile of solo and full bleed, a cell of the grid
        // (columns filled from the leading edge, the grid centred in its band), or nowhere.
        QRectF frame;
        if (layout.layoutKind == LayoutKind::Grid && layout.columns > 0) {
            const GridMetrics &g = layout.grid;
            const int column = i % g.columns;
            const int row = i / g.columns;
            frame = QRectF(g.centreX - g.gridWidth / 2 + column * (g.tileWidth + g.spacing),
                           g.centreY - g.gridHeight / 2 + row * (g.tileHeight + g.spacing),
                           g.tileWidth,
                           g.tileHeight);
        } else if (i == layout.singleTileRow) {
            frame = QRectF(QPointF(), m_stageSize);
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
            {u"mirrored"_s, isViewer && engine && engine->cameraPosition == CameraPosition::Front},
            {u"initials"_s, tiletext::initials(p.displayName)},
            {u"accessibilityText"_s,
             tiletext::accessibilityText(p.displayName, isViewer, video.isValid(), p.muted, speaking)},
            {u"muteBadgeId"_s, tiletext::muteBadgeIdentifier(isViewer, i)},
            {u"botFace"_s, botFace.value_or(QString())},
            // A bot's face stands in for video; a stream, once there, replaces it.
            {u"botFaceSource"_s, botFace && !video.isValid() ? tiletext::botFaceSource(*botFace) : QString()},
            {u"shown"_s, !frame.isNull()},
            {u"rounded"_s, layout.layoutKind == LayoutKind::Grid},
            {u"frameX"_s, frame.x()},
            {u"frameY"_s, frame.y()},
            {u"frameWidth"_s, frame.width()},
            {u"frameHeight"_s, frame.height()},
        });
    }
    m_tiles.setRows(rows);
}

void PartySessionModel::updateRingChips(const QList<RingEntryDTO> &rings)
{
    const RingChipSelection selection = RingChipSelection::select(rings, m_clearedRings);
    QList<QVariantMap> rows;
    for (int i = 0; i < selection.ringingShown.size(); ++i) {
        const RingEntryDTO &entry = selection.ringingShown.at(i);
        rows.append(QVariantMap{{u"key"_s, entry.userID.description()},
                                {u"userId"_s, entry.userID.description()},
                                {u"ringing"_s, true},
                                {u"position"_s, i},
                                {u"displayName"_s, entry.displayName},
                                {u"accessibilityLabel"_s, ringingAccessibilityLabel(entry)},
                                {u"identifier"_s, QString(u"party.ring.chip."_s + QString::number(i))}});
    }
    for (int i = 0; i < selection.ringAgain.size(); ++i) {
        const RingEntryDTO &entry = selection.ringAgain.at(i);
        rows.append(QVariantMap{{u"key"_s, entry.userID.description()},
                                {u"userId"_s, entry.userID.description()},
                                {u"ringing"_s, false},
                                {u"position"_s, i},
                                {u"displayName"_s, entry.displayName},
                                {u"accessibilityLabel"_s, ringAgainAccessibilityLabel(entry)},
                                {u"identifier"_s, QString(u"party.ring.again."_s + QString::number(i))}});
    }
    m_ringChips.setRows(rows);
}

void PartySessionModel::restartKeyedTasks()
{
    // The game stores belong to the current party: a new one gets new stores.
    const std::optional<PartyDTO> current = m_deps.parties->current();
    m_games.setParty(current ? std::optional(current->id) : std::nullopt);
    m_games.setPlayerCount(current && current->liveSession ? static_cast<int>(current->liveSession->participants.size())
                                                           : 0);
    if (m_inviteOfferKey != m_state.shouldAutoPresentInvite) {
        m_inviteOfferKey = m_state.shouldAutoPresentInvite;
        m_inviteOffer.start([this](std::stop_token token) {
            return offerInvite(token);
        });
    }
    if (m_mediaLeaseKey != m_state.mediaLeaseKey) {
        m_mediaLeaseKey = m_state.mediaLeaseKey;
        const std::optional<PartyDTO> party = m_deps.parties->current();
        if (!party || !m_deps.mediaHost || !m_deps.hostSurface) {
            m_mediaLease.cancel();
        } else {
            m_mediaLease.start(
                [host = m_deps.mediaHost, partyID = party->id, surface = *m_deps.hostSurface, clock = m_deps.clock](
                    std::stop_token token) {
                    return holdLease(host, QUuid::createUuid(), partyID, surface, clock, token);
                });
        }
    }
    followMusicSession();
    // The row's view state goes with the row: when it is gone, its settled chips show again next time.
    if (!m_state.showsRingChips) {
        m_ringSettle.cancel();
        m_ringSettleKey.reset();
        if (!m_clearedRings.isEmpty()) {
            m_clearedRings.clear();
        }
    } else if (m_ringSettleKey != m_state.ringKeys) {
        m_ringSettleKey = m_state.ringKeys;
        m_ringSettle.start([this, keys = settlingKeys(ringChipEntries())](std::stop_token token) {
            return settleRingChips(keys, token);
        });
    }
}

// ---- tasks -----------------------------------------------------------------------------------------

QCoro::Task<void> PartySessionModel::offerInvite(std::stop_token token)
{
    if (!m_state.shouldAutoPresentInvite || m_didAutoPresentInvite) {
        co_return;
    }
    QPointer self(this);
    const std::shared_ptr<Clock> clock = m_deps.clock;
    try {
        co_await sleepFor(kInviteOfferDelay, token, *clock);
    } catch (const CancelledError &) {
        // The checks below decide.
    }
    if (!self || token.stop_requested() || !m_state.shouldAutoPresentInvite || m_showInvite) {
        co_return;
    }
    m_didAutoPresentInvite = true;
    setShowChat(false);
    m_showInvite = true;
    refresh();
}

QCoro::Task<void> PartySessionModel::holdLease(MediaLeaseHost *host,
                                               QUuid id,
                                               PartyID party,
                                               QString surface,
                                               std::shared_ptr<Clock> clock,
                                               std::stop_token token)
{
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

QCoro::Task<void> PartySessionModel::settleRingChips(QStringList keys, std::stop_token token)
{
    if (keys.isEmpty()) {
        co_return;
    }
    QPointer self(this);
    const std::shared_ptr<Clock> clock = m_deps.clock;
    co_await sleepFor(kRingChipSettle, token, *clock);
    if (!self || token.stop_requested()) {
        co_return;
    }
    for (const QString &key : keys) {
        m_clearedRings.insert(key);
    }
    refresh();
}

// ---- intents ---------------------------------------------------------------------------------------

void PartySessionModel::toggleMute()
{
    const std::optional<CallEngineSnapshot> engine = m_deps.call->engine();
    const std::optional<PartyDTO> party = m_deps.parties->current();
    const bool muted = !m_deps.call->intentMuted();
    qCInfo(lcMute,
           "TAP mute: hasEngine=%s muted=%s hasSession=%s",
           boolText(engine.has_value()),
           boolText(!muted),
           boolText(party && party->liveSession));
    // The intent holds the mute; a running engine also applies it to its transport.
    if (engine) {
        m_deps.call->setMuted(muted);
    } else {
        m_deps.call->setIntentMuted(muted);
    }
    const bool resolved = m_deps.call->intentMuted();
    qCInfo(lcMute, "TAP resolved: muted=%s", boolText(resolved));
    const std::optional<PartyDTO> now = m_deps.parties->current();
    if (now && now->liveSession) {
        m_deps.call->reportMute(resolved, now->liveSession->id);
    } else {
        qCCritical(lcMute, "TAP not mirrored: no live session id");
    }
    refresh();
}

void PartySessionModel::toggleCamera()
{
    const std::optional<CallEngineSnapshot> engine = m_deps.call->engine();
    if (m_state.isMediaConnected && engine) {
        m_deps.call->setCameraEnabled(!engine->isCameraEnabled);
    }
}

void PartySessionModel::toggleScreenShare()
{
    if (m_state.isMediaConnected) {
        m_deps.call->toggleScreenShare();
    }
}

void PartySessionModel::toggleChat()
{
    // Without a chat store the control has nothing to open.
    if (!hasChat()) {
        return;
    }
    m_showInvite = false;
    setShowChat(!m_showChat);
}

void PartySessionModel::toggleGamePicker()
{
    // Without every game family's store the control does nothing.
    if (!m_games.hasStores()) {
        return;
    }
    setShowChat(false);
    m_showMusic = false;
    m_ringLight.closePanel();
    m_games.toggle();
    refresh();
}

void PartySessionModel::openMusicPanel()
{
    setShowChat(false);
    m_showMusic = true;
    m_games.closeGamePicker();
    m_ringLight.closePanel();
    refresh();
}

void PartySessionModel::leaveParty()
{
    // Runs to its end even when the screen goes meanwhile; the store reports a failure itself.
    hv::detach(leaveWithMusic(this, m_deps.parties));
}

void PartySessionModel::presentInviteSheet()
{
    setShowChat(false);
    m_showInvite = true;
    refresh();
}

void PartySessionModel::ringAgain(const QString &userID)
{
    const QUuid uuid(userID);
    if (uuid.isNull()) {
        return;
    }
    hv::detach(m_deps.parties->ringMember(UserID(uuid)));
}

void PartySessionModel::toggleChrome()
{
    if (m_state.isGameStageShown) {
        return;
    }
    m_chromeHidden = !m_chromeHidden;
    refresh();
}

void PartySessionModel::setShowChat(bool open)
{
    m_showChat = open;
    m_ringLight.closePanel();
    if (open) {
        m_games.closeGamePicker();
        m_showMusic = false;
    }
    m_chat.setOpen(open, !m_state.isViewerGuest);
    refresh();
}

void PartySessionModel::dismissInviteSheet()
{
    if (std::exchange(m_showInvite, false)) {
        refresh();
    }
}

void PartySessionModel::dismissMusicSheet()
{
    if (std::exchange(m_showMusic, false)) {
        refresh();
    }
}

void PartySessionModel::setStageSize(double width, double height)
{
    const QSizeF size(width, height);
    if (size != m_stageSize) {
        m_stageSize = size;
        refresh();
    }
}

void PartySessionModel::setBottomChromeHeight(double height)
{
    if (height != m_bottomChromeHeight) {
        m_bottomChromeHeight = height;
        refresh();
    }
}

void PartySessionModel::setReduceGlass(bool reduce)
{
    if (std::exchange(m_reduceGlass, reduce) != reduce) {
        refresh();
    }
}

CallAudioBalance PartySessionModel::audioBalance() const
{
    return callAudioBalanceFromText(QSettings().value(QLatin1String(kAudioBalanceKey)).toString())
        .value_or(CallAudioBalance::Balanced);
}

void PartySessionModel::setAudioBalance(const QString &raw)
{
    const CallAudioBalance balance = callAudioBalanceFromText(raw).value_or(CallAudioBalance::Balanced);
    QSettings settings;
    const QString text = callAudioBalanceText(balance);
    if (settings.value(QLatin1String(kAudioBalanceKey)).toString() == text) {
        return;
    }
    settings.setValue(QLatin1String(kAudioBalanceKey), text);
    if (m_deps.call->engine()) {
        m_deps.call->setAudioBalance(balance);
    }
    if (m_music) {
        m_music->audioBalanceChanged(balance);
    }
}

std::optional<CallEngineSnapshot> PartySessionModel::engine() const
{
    return m_deps.call->engine();
}

PartySessionModel::StatusTone PartySessionModel::statusTone() const
{
    switch (m_state.status.kind) {
    case CallStatus::Kind::Retrying:
    case CallStatus::Kind::LiveWithoutSound: // the transport is opening the devices again
        return StatusTone::Retrying;
    case CallStatus::Kind::Failed:
        return StatusTone::Failed;
    default:
        return StatusTone::Waiting;
    }
}

QString PartySessionModel::moreRingingText() const
{
    return m_state.moreRinging > 0 ? partysession::moreRingingText(m_state.moreRinging) : QString();
}

QString PartySessionModel::moreRingingLabel() const
{
    return m_state.moreRinging > 0 ? moreRingingAccessibilityLabel(m_state.moreRinging) : QString();
}

// ---- shared music ----------------------------------------------------------------------------------

void PartySessionModel::followMusicSession()
{
    if (!m_music) {
        return;
    }
    const std::optional<PartyDTO> party = m_deps.parties->current();
    m_music->setCanManage(!m_state.isViewerGuest);
    // Only while the parties store follows the channel: without it the session's states would not arrive.
    if (!party || !party->liveSession || !m_deps.parties->isRealtime()) {
        m_music->setLiveSession(std::nullopt);
        return;
    }
    m_music->setLiveSession(MusicSurface::LiveSession{party->id, party->liveSession->id, !m_state.isViewerGuest});
}

QString PartySessionModel::musicDisplayName(const UserID &user) const
{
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

QCoro::Task<void> PartySessionModel::leaveWithMusic(QPointer<PartySessionModel> self, SessionPartiesPort *parties)
{
    // The session is ended or left before the hang, so that nobody keeps following a player that went away.
    if (self && self->m_music) {
        co_await self->m_music->leaveCall();
    }
    co_await parties->leave();
}

} // namespace hv::partysession

#include "moc_PartySessionModel.cpp"
#include "moc_PartySessionPorts.cpp"
