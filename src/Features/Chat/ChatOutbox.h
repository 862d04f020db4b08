#pragma once

#include "Async/OneShot.h"
#include "Async/TaskHandle.h"
#include "Features/Chat/ChatContext.h"
#include "Features/Chat/ChatStoreError.h"
#include "Features/Chat/ChatStoreRecords.h"
#include "Performance/Signposts.h"

#include <QCoroTask>

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <stop_token>

namespace hv {

class ChatStaging;
class ChatTimeline;

//! What a party's chat sends: the draft, one plan per send (its attachments, then its text) delivered one at a time
//! by a single worker, the rows of what is not yet acknowledged, and the failed plans kept for a retry. Each send
//! awaits its own plan's outcome.
class ChatOutbox : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(bool isSending READ isSending NOTIFY isSendingChanged)
    Q_PROPERTY(QString sendErrorMessage READ sendErrorMessage NOTIFY sendErrorChanged)

public:
    //! `timeline` takes the acknowledged replies; `staging` holds the media the plans carry. Both outlive it.
    ChatOutbox(ChatContext context, ChatTimeline &timeline, ChatStaging &staging, QObject *parent = nullptr);
    ~ChatOutbox() override;

    const QString &draft() const { return m_draft; }
    void setDraft(const QString &draft);
    bool isSending() const { return m_isSending; }
    const std::optional<ChatStoreError> &sendError() const { return m_sendError; }
    QString sendErrorMessage() const { return m_sendError ? m_sendError->message() : QString(); }
    void dismissSendError();
    //! Shows a refusal of something the user asked (a send, an item for the tray).
    void refuse(const ChatStoreError &error);
    //! One row per outgoing message not yet acknowledged, in sending order.
    const QList<PendingChatSend> &pendingSends() const { return m_pendingSends; }
    //! Whether the send button is enabled for `text`: valid text, or ready media with or without it.
    bool canSend(const QString &text) const;
    //! Sends the draft; false while clearing, when refused (`sendError` says why) or when the send failed.
    QCoro::Task<bool> sendDraft();
    //! Plans `text` and the ready media as one send and waits for it: true once every item is acknowledged (or a
    //! clear dropped it), false when refused, failed or interrupted.
    QCoro::Task<bool> send(QString text);
    // Ids are taken by value: a caller may pass one that lives in the outbox's own lists, which these change.
    //! Sends again what a failed plan has not delivered, with the same operation ids.
    void retryFailedSend(QUuid rowID);
    //! Removes a row; an item of a failed plan is dropped with its uploaded asset and local file.
    void discardPendingSend(QUuid rowID);
    //! Where the send intervals go: the process's trace unless replaced (tests read their own recorder).
    void setSignposter(const Signposter &signposter) { m_signposter = &signposter; }

    //! The plans not yet delivered: queued, in flight, failed.
    QList<SendPlan> unsentPlans() const;
    //! The tray items that unsent plans still carry.
    QSet<QUuid> pendingStageIDs() const;
    //! While the chat is being cleared nothing is sent.
    void setClearing(bool clearing) { m_clearing = clearing; }
    //! Stops the worker; what was unsent stays as failed plans. True when there are any.
    bool interrupt();
    //! Drops every plan and row (the lifecycle ended with nothing to keep).
    void dropAll();
    //! Drops what a clear overtook; returns the tray items those plans carried, whose uploads and files go.
    QSet<QUuid> dropAfterClear();

Q_SIGNALS:
    void draftChanged();
    void isSendingChanged();
    void sendErrorChanged();
    void pendingSendsChanged();

private:
    //! Each accepted send, from the user's action: a "userSend" interval marked "localEcho" once its rows are in
    //! the list and "acknowledged" once the server has stored all of it, ended unmarked when the plan fails or is
    //! dropped; and the outcome its `send` awaits. (The worker's "send" interval covers one delivery attempt only:
    //! it starts after the queue and again on a retry.)
    struct UserSend
    {
        SignpostInterval interval;
        std::shared_ptr<OneShot<bool>> delivered;
    };

    void endUserSend(const QUuid &planID, bool acknowledged);
    void endUserSends(bool delivered);
    void failPlan(SendPlan plan, const ChatStoreError &error);
    void setPendingState(const QUuid &operationID, const PendingChatSend::State &state);
    void setPendingSends(QList<PendingChatSend> rows);
    void removePendingRow(const QUuid &operationID);
    void setSendError(std::optional<ChatStoreError> error);
    void setSending(bool sending);
    void startSendWorker();
    QCoro::Task<void> runSendWorker(quint64 generation, std::stop_token token);
    QCoro::Task<void> deliverPlan(SendPlan &plan, quint64 generation, std::stop_token token);
    void finishSendWorker(quint64 generation);
    void clearPlans();

    const ChatContext m_context;
    ChatTimeline &m_timeline;
    ChatStaging &m_staging;

    QString m_draft;
    bool m_isSending = false;
    bool m_clearing = false;
    std::optional<ChatStoreError> m_sendError;
    QList<PendingChatSend> m_pendingSends;
    QList<SendPlan> m_sendQueue;
    QList<SendPlan> m_failedPlans;
    std::optional<SendPlan> m_inFlightPlan;
    std::unique_ptr<TaskHandle> m_sendWorkerTask;
    quint64 m_outgoingGeneration = 0;
    const Signposter *m_signposter = &Signposts::chatSend();
    QHash<QUuid, UserSend> m_userSends;
};

} // namespace hv
