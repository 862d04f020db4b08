#pragma once

#include "Networking/Signaling/ArcadeSignaling.h"
#include "Networking/Signaling/ChatSignaling.h"
#include "Networking/Signaling/DrawingSignaling.h"
#include "Networking/Signaling/GameSignaling.h"
#include "Networking/Signaling/MusicSignaling.h"
#include "Networking/Signaling/RtcSignaling.h"
#include "Networking/Signaling/SignalSinkTable.h"
#include "Networking/Signaling/SignalingClient.h"
#include "Networking/Signaling/SignalingConnecting.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace hv {

//! The feature side of the signaling channel: the narrow protocol of every feature over one `SignalingClient`,
//! and the feeds that carry what the server pushes to each feature. A child of its client, made once right after
//! it (so that no pushed envelope is routed before the feeds exist) and destroyed with it; every call is made on
//! the client's thread.
//!
//! Every request checks its reply before it returns: the required kind, a payload that decodes, the echoed party
//! and, per feature, the echoed generations, kind, text, attachment or session; any mismatch is
//! SignalingFailure::badReply. Replies also reach the feeds like pushed envelopes.
class SignalingFeatures final : public QObject,
                                public SignalingConnecting,
                                public RtcSignaling,
                                public ChatSignaling,
                                public GameSignaling,
                                public DrawingSignaling,
                                public ArcadeSignaling,
                                public MusicSignaling
{
    Q_OBJECT

public:
    static constexpr std::size_t kChatFeedLimit = 64;
    static constexpr std::size_t kDrawingFeedLimit = 128;
    static constexpr std::size_t kGameFeedLimit = 16;

    explicit SignalingFeatures(SignalingClient &client);
    ~SignalingFeatures() override;

    SignalingClient &client() const { return *m_client; }

    // ---- SignalingConnecting ----
    AsyncChannel<SignalingEvent> eventStream() override { return m_client->feeds().eventStream(); }
    void acknowledgeResync() override { m_client->feeds().acknowledgeResync(); }
    std::uint64_t partyStateGeneration() override { return m_client->parties().partyStateGeneration(); }
    void invalidatePartyBinding(const PartyID &party) override { m_client->parties().invalidate(party); }
    void start(TokenProvider tokenProvider) override { m_client->start(std::move(tokenProvider)); }
    QCoro::Task<void> stop() override { return m_client->stop(); }
    bool isConnected() override { return m_client->isConnected(); }
    std::optional<std::uint64_t> connectionGeneration() override { return m_client->connectionGeneration(); }
    QCoro::Task<PartyDTO> joinParty(PartyID party, std::stop_token token = {}) override;
    QCoro::Task<PartyDTO> answerRing(RingEventDTO ring, std::stop_token token = {}) override;
    QCoro::Task<SignalingPartyResult> joinPartyVersioned(PartyID party, std::stop_token token = {}) override;
    QCoro::Task<PartyDTO> leaveParty(PartyID party, std::stop_token token = {}) override;
    QCoro::Task<PartyDTO> abandonParty(PartyID party, std::stop_token token = {}) override;
    QCoro::Task<void> ringMember(PartyID party, SessionID session, UserID user, std::stop_token token = {}) override;
    QCoro::Task<void> declineRing(RingEventDTO ring, std::stop_token token = {}) override;

    // ---- RtcSignaling ----
    QCoro::Task<RtcOfferResult> rtcOffer(PartyID party, QString sdp, std::stop_token token = {}) override;
    QCoro::Task<void> rtcConnected(PartyID party, quint64 transportGeneration, std::stop_token token = {}) override;
    QCoro::Task<RtcOfferResult>
    rtcPublish(PartyID party, QString sdp, quint64 transportGeneration, std::stop_token token = {}) override;
    QCoro::Task<RtcUnpublishResult> rtcUnpublish(PartyID party,
                                                 quint64 transportGeneration,
                                                 QList<QString> trackNames,
                                                 std::stop_token token = {}) override;
    QCoro::Task<void> sendRtcAnswer(PartyID party,
                                    QString sdp,
                                    quint64 transportGeneration,
                                    quint64 offerGeneration,
                                    std::stop_token token = {}) override;
    AsyncChannel<RtcPayload> rtcOffers() override;

    // ---- ChatSignaling ----
    using ChatSignaling::sendChat;
    QCoro::Task<ChatMessageDTO> sendChat(PartyID party,
                                         QUuid operationID,
                                         QString body,
                                         QString kind,
                                         std::optional<AssetID> assetID,
                                         std::stop_token token = {}) override;
    QCoro::Task<ChatClearedPayload> clearChat(PartyID party, QUuid operationID, std::stop_token token = {}) override;
    AsyncChannel<ChatSignal> chatSignals() override;

    // ---- GameSignaling ----
    QCoro::Task<std::optional<ImposterGameDTO>> startGame(PartyID party, std::stop_token token = {}) override;
    QCoro::Task<std::optional<ImposterGameDTO>>
    callGameVote(PartyID party, QUuid roundID, std::stop_token token = {}) override;
    QCoro::Task<std::optional<ImposterGameDTO>>
    voteInGame(PartyID party, QUuid roundID, UserID votedFor, std::stop_token token = {}) override;
    QCoro::Task<std::optional<ImposterGameDTO>>
    endGame(PartyID party, QUuid roundID, std::stop_token token = {}) override;
    AsyncChannel<GameSignal> gameSignals() override;

    // ---- DrawingSignaling ----
    QCoro::Task<std::optional<DrawingGameDTO>> startDrawing(PartyID party, std::stop_token token = {}) override;
    QCoro::Task<std::optional<DrawingGameDTO>>
    chooseDrawingWord(PartyID party, QUuid roundID, qint64 choice, std::stop_token token = {}) override;
    QCoro::Task<std::optional<DrawingGameDTO>>
    guessDrawing(PartyID party, QUuid roundID, QString text, std::stop_token token = {}) override;
    QCoro::Task<std::optional<DrawingGameDTO>>
    nudgeDrawing(PartyID party, QUuid roundID, std::stop_token token = {}) override;
    QCoro::Task<std::optional<DrawingGameDTO>>
    endDrawing(PartyID party, QUuid roundID, std::stop_token token = {}) override;
    void sendDrawingStrokes(PartyID party, QUuid roundID, qint64 turn, QList<DrawingStrokeOp> ops) override;
    AsyncChannel<DrawingSignal> drawingSignals() override;

    // ---- ArcadeSignaling ----
    QCoro::Task<std::optional<ArcadeGameDTO>>
    startArcade(PartyID party, ArcadeGameDTO::Kind game, std::stop_token token = {}) override;
    QCoro::Task<std::optional<ArcadeGameDTO>>
    arcadeAction(PartyID party, QUuid roundID, ArcadeAction action, std::stop_token token = {}) override;
    QCoro::Task<std::optional<ArcadeGameDTO>>
    nudgeArcade(PartyID party, QUuid roundID, std::stop_token token = {}) override;
    QCoro::Task<std::optional<ArcadeGameDTO>>
    endArcade(PartyID party, QUuid roundID, std::stop_token token = {}) override;
    AsyncChannel<ArcadeSignal> arcadeSignals() override;

    // ---- MusicSignaling ----
    QCoro::Task<std::optional<MusicActivityDTO>> startMusicActivity(PartyID party,
                                                                    SessionID session,
                                                                    MusicProviderID provider,
                                                                    MusicPlaybackDTO playback,
                                                                    std::stop_token token = {}) override;
    QCoro::Task<std::optional<MusicActivityDTO>>
    syncMusicActivity(PartyID party, SessionID session, MusicPlaybackDTO playback, std::stop_token token = {}) override;
    QCoro::Task<void> sendMusicCommand(PartyID party,
                                       SessionID session,
                                       MusicCommandAction action,
                                       std::optional<qint64> positionMS,
                                       std::stop_token token = {}) override;
    QCoro::Task<std::optional<MusicActivityDTO>>
    endMusicActivity(PartyID party, SessionID session, std::stop_token token = {}) override;
    AsyncChannel<MusicSignal> musicSignals(PartyID party) override;
    std::optional<double> musicServerClockOffsetMS() override { return m_client->musicServerClockOffsetMS(); }

Q_SIGNALS:
    //! The server made a friendship of this account's (on this device or another): the friends list is stale.
    void friendAdded();

public:
    // ---- for tests of the feeds ----
    std::size_t pendingChatSignalCount() const { return m_chat.held().size(); }
    std::size_t pendingDrawingSignalCount() const { return m_drawing.held().size(); }
    bool hasLatestMusicState(const PartyID &party) const { return m_latestMusicStates.contains(party); }

private:
    //! Joins by party, with the join-epoch bookkeeping that decides on a stale abandon.
    QCoro::Task<SignalingPartyResult> requestPartyState(std::string kind, PartyID party, std::stop_token token);
    QCoro::Task<PartyDTO> requestAbandon(PartyID party);
    static QCoro::Task<void> abandonStaleJoin(QPointer<SignalingFeatures> self,
                                              PartyID party,
                                              std::uint64_t socketGeneration,
                                              std::uint64_t epoch);
    static QCoro::Task<void>
    runExplicitAbandon(QPointer<SignalingFeatures> self, PartyID party, std::shared_ptr<OneShot<PartyDTO>> outcome);
    QCoro::Task<std::optional<ImposterGameDTO>>
    gameRequest(std::string kind, PartyID party, JSONValue payload, std::stop_token token);
    QCoro::Task<std::optional<DrawingGameDTO>>
    drawingRequest(std::string kind, PartyID party, JSONValue payload, std::stop_token token);
    QCoro::Task<std::optional<ArcadeGameDTO>>
    arcadeRequest(std::string kind, PartyID party, JSONValue payload, std::stop_token token);
    QCoro::Task<std::optional<MusicActivityDTO>>
    musicStateRequest(std::string kind, PartyID party, JSONValue payload, std::stop_token token);

    void installRoutes();
    //! Throws CancelledError for a party whose leave or abandon was asked for since its last join: the server no
    //! longer takes its media requests, and the call's media is on its way down.
    void requireSeatedForMedia(const PartyID &party) const;
    //! The feeds, in the order the client finishes them.
    std::array<SignalSinkGroup *, 6> sinkGroups();

    QPointer<SignalingClient> m_client;
    std::uint64_t m_nextJoinEpoch = 0;
    //! Parties whose leave or abandon was asked for since their last join.
    QSet<PartyID> m_leavingParties;

    SignalSinkTable<RtcPayload> m_rtcOffers;
    SignalSinkTable<ChatSignal> m_chat;
    SignalSinkTable<GameSignal> m_games;
    SignalSinkTable<DrawingSignal> m_drawing;
    SignalSinkTable<ArcadeSignal> m_arcade;
    SignalSinkTable<MusicSignal, PartyID> m_music;
    QHash<PartyID, MusicStatePayload> m_latestMusicStates;
};

} // namespace hv
