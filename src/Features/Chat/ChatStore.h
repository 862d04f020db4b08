#pragma once

#include "Features/Chat/ChatAttachments.h"
#include "Features/Chat/ChatContext.h"
#include "Features/Chat/ChatOutbox.h"
#include "Features/Chat/ChatStaging.h"
#include "Features/Chat/ChatStoreError.h"
#include "Features/Chat/ChatTimeline.h"

#include <QCoroTask>

#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <stop_token>

namespace hv {

//! The chat of one party, in its parts: the timeline (what the list shows, kept whole by history loads), the outbox
//! (sends), the staging tray (media and their uploads) and the attachments (downloads and their caches, made and
//! kept by whoever builds the store). The store runs their lifecycles and clears the chat. Everything lives on the
//! main thread.
class ChatStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isClearing READ isClearing NOTIFY isClearingChanged)
    Q_PROPERTY(QString clearErrorMessage READ clearErrorMessage NOTIFY clearErrorChanged)

public:
    //! Starts nothing: the owner calls `run` for each lifecycle. `attachments` (over the same context) outlives
    //! the store.
    ChatStore(ChatContext context, ChatAttachments &attachments, QObject *parent = nullptr);
    ~ChatStore() override;

    const PartyID &party() const { return m_context.party; }
    bool liveTextOnly() const { return m_context.liveTextOnly; }

    ChatTimeline &timeline() const { return *m_timeline; }
    ChatOutbox &outbox() const { return *m_outbox; }
    ChatStaging &staging() const { return *m_staging; }
    ChatAttachments &attachments() const { return m_attachments; }

    bool acceptsMediaWork() const { return m_acceptsMediaWork; }

    //! The source of a message's video as the listed copy (else the given record) holds it; none when there is no
    //! attachment or its address is not trusted. No network.
    std::optional<ChatVideoSource> videoSource(const ChatMessageDTO &message) const;

    // Clearing.
    bool isClearing() const { return m_isClearing; }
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

Q_SIGNALS:
    void acceptsMediaWorkChanged();
    void isClearingChanged();
    void clearErrorChanged();

private:
    void setAcceptsMediaWork(bool accepts);
    void applyCleared();
    void finishClear(quint64 clearGeneration);
    void setClearing(bool clearing);
    void setClearError(std::optional<ChatStoreError> error);

    const ChatContext m_context;
    ChatAttachments &m_attachments;
    std::unique_ptr<ChatTimeline> m_timeline;
    std::unique_ptr<ChatStaging> m_staging;
    std::unique_ptr<ChatOutbox> m_outbox;

    bool m_acceptsMediaWork = true;
    bool m_isClearing = false;
    std::optional<ChatStoreError> m_clearError;
    std::optional<QUuid> m_pendingClearOperationID;
    quint64 m_clearGeneration = 0;
    quint64 m_mutationGeneration = 0;
};

} // namespace hv
