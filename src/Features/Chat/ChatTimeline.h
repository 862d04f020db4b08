#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "CoreModels/ChatRecords.h"
#include "Features/Chat/ChatAttention.h"
#include "Features/Chat/ChatContext.h"
#include "Features/Chat/ChatRevisions.h"
#include "Features/Chat/ChatStoreError.h"
#include "Networking/Signaling/ChatSignaling.h"

#include <QCoroTask>

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace hv {

//! What a party's chat shows: the visible history and the live messages, with the history loads that keep it whole;
//! what of it asks for the viewer's attention (the unread count, the toast, the cleared notice) is its part
//! `attention`. Lives on the main thread; asynchronous work (the history load) starts there, comes back there and
//! checks a generation before it applies a late result.
//!
//! The list is ordered by revision (ties by the message id's text) and keeps the newest 200. Revisions tell the
//! timeline when it has missed something: a gap in the live stream, a server's request, or too many gaps at once
//! make it load the history again, with backoff.
class ChatTimeline : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isResyncing READ isResyncing NOTIFY isResyncingChanged)
    Q_PROPERTY(QString loadErrorMessage READ loadErrorMessage NOTIFY loadErrorChanged)

public:
    static constexpr int keptMessages = 200;
    //! From this many messages up a history is checked, ordered and cut to the kept ones on a pool thread, so that
    //! a long one does not hold the window; a shorter one is not worth a thread hop.
    static constexpr qsizetype historyKeptInBackgroundFrom = 1000;

    //! What else a party's chat keeps per message, told when the list lets messages go.
    struct Hooks
    {
        //! The list limit pushed a message out.
        std::function<void(const MessageID &)> evicted;
        //! The list changed as a whole: what is kept for a message not in the set goes.
        std::function<void(const QSet<MessageID> &)> reconciled;
        //! A clear was applied (after the list was cut): what is outgoing goes with it.
        std::function<void()> cleared;
    };

    ChatTimeline(ChatContext context, Hooks hooks, QObject *parent = nullptr);
    ~ChatTimeline() override;

    const QList<ChatMessageDTO> &messages() const { return m_messages; }
    //! Replaces the listed copy of `message` (a fresher link); nothing when it is not listed.
    void replaceListed(const ChatMessageDTO &message);
    bool isLoading() const { return m_isLoading; }
    bool isResyncing() const { return m_isResyncing; }
    const std::optional<ChatStoreError> &loadError() const { return m_loadError; }
    //! The sentence of the last failed load; empty when the last load succeeded.
    QString loadErrorMessage() const { return m_loadError ? m_loadError->message() : QString(); }
    //! The unread count, the toast and the cleared notice, each notifying its own change.
    ChatAttention &attention() const { return *m_attention; }

    // Lifecycles: one per run of the live stream.
    std::optional<quint64> activeLifecycleGeneration() const { return m_activeLifecycleGeneration; }
    //! Starts a lifecycle, ending any other.
    quint64 beginLifecycle();
    //! Loads the history of lifecycle `generation`; a chat that is text only has none and is loaded at once.
    void startLoading(quint64 generation);
    //! Ends lifecycle `generation` when it is the active one; true when it was.
    bool endLifecycle(quint64 generation);

    // History resync.
    //! Asks for a history load in lifecycle `generation`; coalesced with a load that is already running.
    void requestResync(quint64 generation);
    void cancelResync();
    //! The chat panel's retry: a fresh history load with no backoff behind it.
    void retryLoading();

    //! Applies one live signal, or the reply to the chat's own send or clear. True when the caller should ask
    //! for a resync (a revision was skipped, or the server asked for it).
    bool applySignal(const ChatSignal &signal);
    //! Applies a signal and asks for the resync it calls for in the active lifecycle.
    void applySignalAndResync(const ChatSignal &signal);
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

private:
    //! How one load of the history ended, when it did not fail.
    enum class ResyncPass {
        //! The task was stopped: it returns without touching the timeline.
        Stopped,
        //! The lifecycle moved on, or the list stands as fresh as was asked: the resync ends.
        Finished,
        //! The snapshot replaced the list, and more was asked meanwhile: load again.
        Applied,
        //! The live state moved on during the load: load again at once.
        Refused,
    };

    QCoro::Task<void> runResync(quint64 generation, quint64 taskGeneration, std::stop_token token);
    //! Fetches the history once and applies it when it may replace the list; a failure (no session, a stale
    //! snapshot, the request's) is thrown for the resync to tell and wait on.
    QCoro::Task<ResyncPass>
    loadHistoryOnce(quint64 generation, quint64 demand, quint64 state, quint64 expected, std::stop_token token);
    void finishResync(quint64 taskGeneration);
    void setResyncing(bool resyncing);
    void setLoadFailed(const ChatStoreError &error);
    void setLoaded();

    //! Whether a snapshot taken at `revision` may replace the list (the rule of applySnapshot).
    bool acceptsSnapshot(quint64 revision, quint64 lifecycleGeneration, quint64 stateGeneration) const;
    //! What a snapshot lists: its messages of `party` that pass the message check, none past `revision` or at or
    //! before `latestClear`, each id and each revision once (the first), in order, the newest `keptMessages`.
    //! Pure, for a pool thread.
    static QList<ChatMessageDTO> keptOfSnapshot(const QList<ChatMessageDTO> &snapshot,
                                                quint64 revision,
                                                quint64 latestClear,
                                                const PartyID &party,
                                                const QString &assetHost);
    //! Replaces the list with `kept` (from keptOfSnapshot) as the snapshot at `revision`.
    void applyKept(QList<ChatMessageDTO> kept, quint64 revision);
    bool applyMessage(const ChatMessageDTO &message);
    bool applyCleared(const ChatClearedPayload &cleared);
    bool noteRevision(quint64 revision);
    static bool messagePrecedes(const ChatMessageDTO &a, const ChatMessageDTO &b);
    void setMessages(QList<ChatMessageDTO> messages);
    void reconcileWithMessages();

    const ChatContext m_context;
    const Hooks m_hooks;
    const std::unique_ptr<ChatAttention> m_attention;

    QList<ChatMessageDTO> m_messages;
    bool m_isLoading = true;
    bool m_isResyncing = false;
    std::optional<ChatStoreError> m_loadError;

    std::unique_ptr<TaskHandle> m_resyncTask;
    quint64 m_lifecycleGeneration = 0;
    std::optional<quint64> m_activeLifecycleGeneration;
    quint64 m_resyncDemandGeneration = 0;
    quint64 m_resyncTaskGeneration = 0;
    quint64 m_stateGeneration = 0;
    ChatRevisions m_revisions;
};

} // namespace hv
