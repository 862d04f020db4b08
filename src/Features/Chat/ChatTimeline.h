#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "CoreModels/ChatRecords.h"
#include "Features/Chat/ChatStoreError.h"
#include "Features/Chat/ChatStoreRecords.h"
#include "Networking/Rest/ChatAPI.h"
#include "Networking/Signaling/ChatSignaling.h"
#include "Performance/Signposts.h"

#include <QCoroTask>

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

namespace hv {

//! Where the attachment viewer streams a video from, and the capability token it sends as
//! "Authorization: Bearer <capability>" with every request of its player (BearerVideoPlayer).
struct ChatVideoSource
{
    QUrl url;
    QString capability;

    bool operator==(const ChatVideoSource &) const = default;
};

//! How long a failing history load waits before it tries again: `baseDelay`, doubled after every consecutive
//! failure up to `maximumDelay`.
struct ChatResyncPolicy
{
    Clock::Duration baseDelay = std::chrono::milliseconds(250);
    Clock::Duration maximumDelay = std::chrono::seconds(5);

    //! The wait after `failures` consecutive failures (0: the first).
    Clock::Duration delay(int failures) const;
};

//! The chat of one party: the visible history and the live messages, the unread count, the toast and the notice
//! that the chat was cleared. Everything lives on the main thread; asynchronous work (the history load, the
//! expiry of the toast and the notice) starts there, comes back there and checks a generation before it applies
//! a late result.
//!
//! The list is ordered by revision (ties by the message id's text) and keeps the newest 200. Revisions tell the
//! store when it has missed something: a gap in the live stream, a server's request, or too many gaps at once
//! make it load the history again, with backoff.
class ChatStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isResyncing READ isResyncing NOTIFY isResyncingChanged)
    Q_PROPERTY(QString loadErrorMessage READ loadErrorMessage NOTIFY loadErrorChanged)
    Q_PROPERTY(int unread READ unread NOTIFY unreadChanged)
    Q_PROPERTY(QString clearedNotice READ clearedNoticeText NOTIFY clearedNoticeChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(bool panelOpen READ panelOpen WRITE setPanelOpen NOTIFY panelOpenChanged)
    Q_PROPERTY(bool isSending READ isSending NOTIFY isSendingChanged)
    Q_PROPERTY(bool isClearing READ isClearing NOTIFY isClearingChanged)
    Q_PROPERTY(QString sendErrorMessage READ sendErrorMessage NOTIFY sendErrorChanged)
    Q_PROPERTY(QString clearErrorMessage READ clearErrorMessage NOTIFY clearErrorChanged)
    Q_PROPERTY(QString mediaErrorMessage READ mediaErrorMessage NOTIFY mediaErrorChanged)

public:
    static constexpr int keptMessages = 200;
    static constexpr int rememberedMessages = 400;
    static constexpr int pendingRevisionLimit = 256;
    static constexpr Clock::Duration toastTime = std::chrono::seconds(6);
    static constexpr Clock::Duration clearedNoticeTime = std::chrono::seconds(4);

    using BearerProvider = std::function<std::optional<QString>()>;
    using MemberName = std::function<std::optional<QString>(const UserID &)>;

    //! Starts nothing: the owner calls `run` for each lifecycle. `api`, `signaling` and `clock` must outlive the
    //! store. `bearer` is asked for the access token at each load; `memberName` names the member who cleared
    //! the chat. `assetHost` is the one host besides the API server that attachments may come from.
    ChatStore(PartyID party,
              UserID viewer,
              ChatAPI &api,
              ChatSignaling &signaling,
              BearerProvider bearer,
              bool liveTextOnly,
              ChatResyncPolicy resyncPolicy,
              Clock &clock,
              MemberName memberName,
              QString assetHost,
              QObject *parent = nullptr);
    ~ChatStore() override;

    const PartyID &party() const { return m_party; }
    bool liveTextOnly() const { return m_liveTextOnly; }

    // The views' state.
    const QList<ChatMessageDTO> &messages() const { return m_messages; }
    bool isLoading() const { return m_isLoading; }
    bool isResyncing() const { return m_isResyncing; }
    const std::optional<ChatStoreError> &loadError() const { return m_loadError; }
    //! The sentence of the last failed load; empty when the last load succeeded.
    QString loadErrorMessage() const { return m_loadError ? m_loadError->message() : QString(); }
    int unread() const { return m_unread; }
    const std::optional<ChatMessageDTO> &toast() const { return m_toast; }
    const std::optional<QString> &clearedNotice() const { return m_clearedNotice; }
    QString clearedNoticeText() const { return m_clearedNotice.value_or(QString()); }
    const QString &draft() const { return m_draft; }
    void setDraft(const QString &draft);
    bool panelOpen() const { return m_panelOpen; }
    //! Opening the panel (also when it is open already) marks everything read and hides the toast.
    void setPanelOpen(bool open);
    bool acceptsMediaWork() const { return m_acceptsMediaWork; }
    void setAcceptsMediaWork(bool accepts);
    std::optional<quint64> activeLifecycleGeneration() const { return m_activeLifecycleGeneration; }

    // Sending.
    bool isSending() const { return m_isSending; }
    bool isClearing() const { return m_isClearing; }
    const std::optional<ChatStoreError> &sendError() const { return m_sendError; }
    QString sendErrorMessage() const { return m_sendError ? m_sendError->message() : QString(); }
    void dismissSendError();
    //! One row per outgoing message not yet acknowledged, in sending order.
    const QList<PendingChatSend> &pendingSends() const { return m_pendingSends; }
    //! The media in the composer tray.
    const QList<StagedAttachment> &staged() const { return m_staged; }
    //! Whether the send button is enabled for `text`: valid text, or ready media with or without it.
    bool canSend(const QString &text) const;
    //! Sends the draft; false while clearing, when refused (`sendError` says why) or when the send failed.
    QCoro::Task<bool> sendDraft();
    //! Plans `text` and the ready media as one send and waits for it: true once every item is acknowledged (or a
    //! clear dropped it), false when refused, failed or interrupted.
    QCoro::Task<bool> send(QString text);
    // Ids are taken by value: a caller may pass one that lives in the store's own lists, which these change.
    //! Sends again what a failed plan has not delivered, with the same operation ids.
    void retryFailedSend(QUuid rowID);
    //! Removes a row; an item of a failed plan is dropped with its uploaded asset and local file.
    void discardPendingSend(QUuid rowID);
    //! Where the send intervals go: the process's trace unless replaced (tests read their own recorder).
    void setSignposter(const Signposter &signposter) { m_signposter = &signposter; }

    // Media staging and upload.
    static constexpr int maxStagedItems = 4;
    static constexpr qint64 maxImageBytes = 26'214'400;
    static constexpr qint64 maxVideoBytes = 209'715'200;
    static constexpr qint64 maxStagedBytes = 262'144'000;
    static constexpr qint64 maxPreviewBytes = 1'048'576;
    static constexpr int uploadPartConcurrency = 3;
    //! Exports a picked item into a file of at most the given bytes; the file is the store's once returned.
    using MediaImport = std::function<QCoro::Task<ChatMediaSelection>(qint64 byteLimit, std::stop_token)>;

    const std::optional<ChatStoreError> &mediaError() const { return m_mediaError; }
    QString mediaErrorMessage() const { return m_mediaError ? m_mediaError->message() : QString(); }
    void dismissMediaError();
    //! Reserves a tray slot and bytes for a picked item and starts its import; false (with `mediaError`) when the
    //! tray or the budget is full or the kind unsupported.
    bool stageMedia(const QString &kind, std::optional<qint64> byteHint, MediaImport import);
    //! Stages bytes already in memory through a temporary file of the store's own.
    void stageData(const QByteArray &bytes,
                   const QString &kind,
                   const QString &mime,
                   std::optional<qint64> width,
                   std::optional<qint64> height,
                   std::optional<QByteArray> preview);
    //! Removes a tray item: its upload stops, its declared asset is deleted and its file removed.
    void removeStaged(QUuid stageID);
    //! Uploads a failed tray item again.
    void retryStagedUpload(QUuid stageID);
    //! The plans not yet delivered: queued, in flight, failed.
    QList<SendPlan> unsentPlans() const;

    // Attachment download and caches.
    static constexpr qint64 maxDownloadBytes = 26'214'400;
    static constexpr qint64 dataCacheBudget = 52'428'800;
    static constexpr qint64 imageCacheBudget = 100'663'296;
    static constexpr int renderSide = 2048;
    static constexpr int placeholderSide = 32;

    //! Downloaded bytes, rendered images, blurhash placeholders and per-message error lines of image attachments.
    const QHash<MessageID, QByteArray> &attachmentData() const { return m_attachmentData; }
    qint64 attachmentCacheBytes() const { return m_attachmentCacheBytes; }
    const QHash<MessageID, QImage> &attachmentImages() const { return m_attachmentImages; }
    qint64 attachmentImageCacheBytes() const { return m_attachmentImageCacheBytes; }
    const QHash<MessageID, QImage> &attachmentPlaceholders() const { return m_attachmentPlaceholders; }
    const QHash<MessageID, QString> &attachmentErrors() const { return m_attachmentErrors; }
    //! Brings a message's image to the screen: its placeholder first, then the bytes (downloaded once, with one
    //! link refresh from the history), then the image rendered off the main thread. Never fails.
    QCoro::Task<void> loadAttachment(ChatMessageDTO message, std::stop_token token = {});
    //! Forgets the message's bytes, image and error (not its placeholder) and loads it again.
    void retryAttachment(const ChatMessageDTO &message);
    //! The message's attachment as the history holds it now, with a fresh link; the listed copy is replaced.
    QCoro::Task<std::optional<ChatAttachmentDTO>> refreshedAttachment(ChatMessageDTO message);

    // Video attachments are streamed by the viewer, never downloaded by the store.
    //! The source of a message's video as the listed copy (else the given record) holds it; none when there is no
    //! attachment or its address is not trusted. No network.
    std::optional<ChatVideoSource> videoSource(const ChatMessageDTO &message) const;
    //! A fresh source from the history; none, with "Couldn't load video", when it cannot be had.
    QCoro::Task<std::optional<ChatVideoSource>> loadVideoSource(ChatMessageDTO message);
    //! The viewer's player failed: the message shows "Couldn't load video".
    void reportVideoFailure(const MessageID &id);

    // Clearing.
    const std::optional<ChatStoreError> &clearError() const { return m_clearError; }
    QString clearErrorMessage() const { return m_clearError ? m_clearError->message() : QString(); }
    //! Clears the chat for everybody: true once the server confirmed it and the store applied it. Refused while
    //! sending or clearing and in live-text-only mode. A failed request keeps its operation id for the next.
    QCoro::Task<bool> clearChat(std::stop_token token = {});

    // Lifecycle.
    //! One lifecycle: loads the history and applies the live chat until the stream ends, the task is stopped or
    //! another `run` takes over; then ends the lifecycle. The owner runs it in a task and stops that task after
    //! `stop`.
    QCoro::Task<void> run(std::stop_token token);
    //! Ends the running lifecycle; on an idle store, stops a resync and refuses media work.
    void stop();
    //! Ends lifecycle `generation` when it is the active one.
    void endLifecycle(quint64 generation);
    //! The chat panel's retry: a fresh history load with no backoff behind it.
    void retryLoading();

    // History resync.
    //! Asks for a history load in lifecycle `generation`; coalesced with a load that is already running.
    void requestResync(quint64 generation);
    void cancelResync();

    // The message list.
    //! Applies one live signal, or the reply to the store's own send or clear. True when the caller should ask
    //! for a resync (a revision was skipped, or the server asked for it).
    bool applySignal(const ChatSignal &signal);
    //! Replaces the list with a history snapshot taken at `revision`, unless lifecycle `lifecycleGeneration`
    //! has ended or the live state moved past `stateGeneration` or the revision since. True when applied.
    bool applySnapshot(const QList<ChatMessageDTO> &snapshot,
                       quint64 revision,
                       quint64 lifecycleGeneration,
                       quint64 stateGeneration);
    quint64 stateGeneration() const { return m_stateGeneration; }

Q_SIGNALS:
    void messagesChanged();
    void isLoadingChanged();
    void isResyncingChanged();
    void loadErrorChanged();
    void unreadChanged();
    void toastChanged();
    void clearedNoticeChanged();
    void draftChanged();
    void panelOpenChanged();
    void acceptsMediaWorkChanged();
    void isSendingChanged();
    void isClearingChanged();
    void sendErrorChanged();
    void pendingSendsChanged();
    void stagedChanged();
    void clearErrorChanged();
    void mediaErrorChanged();
    //! Any of the attachment maps changed.
    void attachmentsChanged();

private:
    QCoro::Task<void> runResync(quint64 generation, quint64 taskGeneration, std::stop_token token);
    void finishResync(quint64 taskGeneration);
    void setResyncing(bool resyncing);
    void setLoadFailed(const ChatStoreError &error);

    void endUserSend(const QUuid &planID, bool acknowledged);
    void endUserSends();
    void failPlan(SendPlan plan, const ChatStoreError &error);
    void setPendingState(const QUuid &operationID, const PendingChatSend::State &state);
    void setPendingSends(QList<PendingChatSend> rows);
    void setSendError(std::optional<ChatStoreError> error);
    void setSending(bool sending);
    void discardDeclaredAsset(QUuid stageID);
    void forgetStagedItem(QUuid stageID);
    void startSendWorker();
    QCoro::Task<void> runSendWorker(quint64 generation, std::stop_token token);
    QCoro::Task<void> deliverPlan(SendPlan &plan, quint64 generation, std::stop_token token);
    void acknowledge(const ChatMessageDTO &reply, const QUuid &operationID);
    void applyAcknowledgedReply(const ChatMessageDTO &reply);
    void finishSendWorker(quint64 generation);
    bool isUnsent(const QUuid &planID) const;
    QCoro::Task<void> runMediaSelection(QUuid importID, MediaImport import, qint64 reserved, std::stop_token token);
    void finishMediaSelection(const QUuid &importID);
    void stageFile(const QString &filePath,
                   const QString &kind,
                   const QString &mime,
                   std::optional<qint64> width,
                   std::optional<qint64> height,
                   std::optional<QByteArray> preview);
    qint64 committedStagingBytes() const;
    void setMediaError(std::optional<ChatStoreError> error);
    void startUpload(const QUuid &stageID, const QString &kind, std::optional<StagedPayload> payload);
    QCoro::Task<void> runUpload(QUuid stageID, QString kind, StagedPayload payload, std::stop_token token);
    QCoro::Task<bool>
    reuseDeclaredAsset(QUuid stageID, QString kind, StagedPayload payload, QString bearer, std::stop_token token);
    void setStagedPhase(const QUuid &stageID, StagedAttachment::Phase phase);
    QCoro::Task<void> fetchAttachmentData(ChatMessageDTO message, std::stop_token token);
    void cacheAttachmentData(const QByteArray &bytes, const MessageID &id);
    void cacheAttachmentImage(const QImage &image, const MessageID &id);
    void forgetAttachmentData(const MessageID &id);
    void forgetAttachmentImage(const MessageID &id);
    void cancelAttachmentRender(const MessageID &id);
    void cancelAttachmentRenders();
    void pruneAttachmentState(const QSet<MessageID> &keeping);
    void clearAttachmentState();
    void finishClear(quint64 clearGeneration);
    void setClearError(std::optional<ChatStoreError> error);
    QSet<QUuid> pendingStageIDs() const;
    bool interruptOutgoing();
    void discardStaged(const QSet<QUuid> &keeping, bool preservingOutgoing);
    QSet<QUuid> failOutgoingAfterClear();
    void releasePayload(QUuid stageID);

    bool applyMessage(const ChatMessageDTO &message);
    bool applyCleared(const ChatClearedPayload &cleared);
    bool noteRevision(quint64 revision);
    void advanceContiguousRevision();
    void rememberMessageID(const MessageID &id);
    //! Whether a message at `revision` skipped one after `contiguousBefore`, the contiguous point before it.
    static bool gapBefore(quint64 contiguousBefore, quint64 revision);
    static bool messagePrecedes(const ChatMessageDTO &a, const ChatMessageDTO &b);
    void setMessages(QList<ChatMessageDTO> messages);
    void reconcileWithMessages();
    void setUnreadCount();
    void showToast(const ChatMessageDTO &message);
    void showClearedNotice(const std::optional<UserID> &clearedBy);

    const PartyID m_party;
    const UserID m_viewer;
    ChatAPI &m_api;
    ChatSignaling &m_signaling;
    const BearerProvider m_bearer;
    const bool m_liveTextOnly;
    const ChatResyncPolicy m_resyncPolicy;
    Clock &m_clock;
    const MemberName m_memberName;
    const QString m_assetHost;

    QList<ChatMessageDTO> m_messages;
    bool m_isLoading = true;
    bool m_isResyncing = false;
    std::optional<ChatStoreError> m_loadError;
    int m_unread = 0;
    std::optional<ChatMessageDTO> m_toast;
    std::optional<QString> m_clearedNotice;
    QString m_draft;
    bool m_panelOpen = false;
    bool m_acceptsMediaWork = true;

    std::unique_ptr<TimerHandle> m_toastExpiry;
    std::unique_ptr<TimerHandle> m_noticeExpiry;
    std::unique_ptr<TaskHandle> m_resyncTask;
    quint64 m_lifecycleGeneration = 0;
    std::optional<quint64> m_activeLifecycleGeneration;
    quint64 m_resyncDemandGeneration = 0;
    quint64 m_resyncTaskGeneration = 0;
    quint64 m_stateGeneration = 0;
    quint64 m_snapshotRevision = 0;
    quint64 m_latestClearRevision = 0;
    quint64 m_latestObservedRevision = 0;
    quint64 m_contiguousRevision = 0;
    QSet<quint64> m_pendingRevisions;
    QSet<MessageID> m_rememberedMessageIDs;
    QList<MessageID> m_rememberedMessageOrder;
    QSet<MessageID> m_unreadIDs;

    bool m_isSending = false;
    bool m_isClearing = false;
    std::optional<ChatStoreError> m_sendError;
    QList<PendingChatSend> m_pendingSends;
    QList<StagedAttachment> m_staged;
    QHash<QUuid, StagedPayload> m_stagedPayloads;
    QHash<QUuid, CreateAssetResponseDTO> m_declaredAssets;
    QList<SendPlan> m_sendQueue;
    QList<SendPlan> m_failedPlans;
    std::optional<SendPlan> m_inFlightPlan;
    std::unique_ptr<TaskHandle> m_sendWorkerTask;
    quint64 m_outgoingGeneration = 0;
    // Each accepted send, from the user's action: a "userSend" interval marked "localEcho" once its rows are in the
    // list and "acknowledged" once the server has stored all of it; ended unmarked when the plan fails or is dropped.
    // (The worker's "send" interval covers one delivery attempt only: it starts after the queue and again on a retry.)
    const Signposter *m_signposter = &Signposts::chatSend();
    QHash<QUuid, SignpostInterval> m_userSends;
    std::optional<ChatStoreError> m_clearError;
    std::optional<QUuid> m_pendingClearOperationID;
    quint64 m_clearGeneration = 0;
    quint64 m_mutationGeneration = 0;
    std::optional<ChatStoreError> m_mediaError;
    QHash<QUuid, MediaReservation> m_mediaReservations;
    std::map<QUuid, std::unique_ptr<TaskHandle>> m_mediaSelectionTasks;
    std::map<QUuid, std::unique_ptr<TaskHandle>> m_uploadTasks;

    QHash<MessageID, QByteArray> m_attachmentData;
    QList<MessageID> m_attachmentCacheOrder;
    qint64 m_attachmentCacheBytes = 0;
    QHash<MessageID, QImage> m_attachmentImages;
    QList<MessageID> m_attachmentImageCacheOrder;
    qint64 m_attachmentImageCacheBytes = 0;
    QHash<MessageID, QImage> m_attachmentPlaceholders;
    QHash<MessageID, QString> m_attachmentErrors;
    QSet<MessageID> m_attachmentFetches;
    //! The cancel flag of the render running for a message; the render checks it before its work.
    QHash<MessageID, std::shared_ptr<std::atomic<bool>>> m_attachmentRenderTasks;
    QHash<MessageID, QUuid> m_attachmentRenderGenerations;
};

} // namespace hv
