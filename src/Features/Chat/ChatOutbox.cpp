#include "Features/Chat/ChatOutbox.h"

#include "Async/Cancellation.h"
#include "Async/NextTurn.h"
#include "Async/Settled.h"
#include "CoreModels/ChatTextValidation.h"
#include "CoreModels/Notifying.h"
#include "Features/Chat/ChatStaging.h"
#include "Features/Chat/ChatTimeline.h"
#include "Networking/Signaling/ChatSignaling.h"

#include <algorithm>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

QString chatTextRefusal(ChatTextValidation::Failure failure)
{
    switch (failure) {
    case ChatTextValidation::Failure::Empty:
        return u"Enter a message first"_s;
    case ChatTextValidation::Failure::ContainsNull:
        return u"Messages cannot contain U+0000"_s;
    case ChatTextValidation::Failure::TooManyUnicodeScalars:
        return u"Messages can contain at most 1,000 Unicode characters"_s;
    case ChatTextValidation::Failure::TooManyUTF8Bytes:
        return u"Messages can use at most 4,000 UTF-8 bytes"_s;
    }
    return u"Enter a message first"_s;
}

} // namespace

ChatOutbox::ChatOutbox(ChatContext context, ChatTimeline &timeline, ChatStaging &staging, QObject *parent)
    : QObject(parent)
    , m_context(std::move(context))
    , m_timeline(timeline)
    , m_staging(staging)
{ }

// The worker is stopped by its handle; a stopped worker never touches the outbox. A send still waiting sees its
// outcome fail with the outbox and returns false.
ChatOutbox::~ChatOutbox() = default;

void ChatOutbox::setDraft(const QString &draft)
{
    hv::setNotifying(m_draft, draft, this, &ChatOutbox::draftChanged);
}

void ChatOutbox::dismissSendError()
{
    setSendError(std::nullopt);
}

void ChatOutbox::refuse(const ChatStoreError &error)
{
    setSendError(error);
}

bool ChatOutbox::canSend(const QString &text) const
{
    if (m_clearing) {
        return false;
    }
    const bool hasText = !ChatTextValidation::normalized(text).isEmpty();
    const bool textValid = hasText && ChatTextValidation::validate(text).hasValue();
    const QList<StagedAttachment> &staged = m_staging.staged();
    if (staged.isEmpty()) {
        return textValid;
    }
    if (!std::ranges::all_of(staged, &StagedAttachment::isReady)) {
        return false;
    }
    return !hasText || textValid;
}

QCoro::Task<bool> ChatOutbox::sendDraft()
{
    if (m_clearing) {
        co_return false;
    }
    co_return co_await send(m_draft);
}

QCoro::Task<bool> ChatOutbox::send(QString text)
{
    if (m_clearing) {
        co_return false;
    }
    const QList<StagedAttachment> staged = m_staging.staged();
    if (!std::ranges::all_of(staged, &StagedAttachment::isReady)) {
        setSendError(ChatStoreError::validation(u"Still uploading\u2026"_s));
        co_return false;
    }
    QString accepted;
    if (!(ChatTextValidation::normalized(text).isEmpty() && !staged.isEmpty())) {
        ChatTextValidation::Result checked = ChatTextValidation::validate(text);
        if (!checked) {
            setSendError(ChatStoreError::validation(chatTextRefusal(checked.error())));
            co_return false;
        }
        accepted = *checked;
    }

    SendPlan plan;
    plan.id = QUuid::createUuid();
    const SignpostInterval userSend = m_signposter->beginInterval("userSend");
    plan.composerSnapshot = m_draft;
    plan.normalizedBody = accepted;
    // A single item carries the text as its caption; otherwise the text is a message of its own, sent last.
    const bool captioned = staged.size() == 1;
    QHash<QUuid, QByteArray> previews;
    QSet<QUuid> planned;
    for (const StagedAttachment &item : staged) {
        if (const auto *ready = std::get_if<StagedAttachment::Ready>(&item.phase)) {
            plan.attachments.append(PlannedAttachment{item.id,
                                                      QUuid::createUuid(),
                                                      item.kind,
                                                      ready->assetID,
                                                      captioned ? accepted : QString(),
                                                      false});
            planned.insert(item.id);
        }
        if (item.preview) {
            previews.insert(item.id, *item.preview);
        }
    }
    if (!accepted.isEmpty() && !captioned) {
        plan.text = PlannedText{QUuid::createUuid(), accepted, false};
    }

    QList<PendingChatSend> rows = m_pendingSends;
    for (const PlannedAttachment &attachment : std::as_const(plan.attachments)) {
        rows.append(PendingChatSend{
            attachment.operationID,
            attachment.kind,
            attachment.body,
            previews.contains(attachment.stageID) ? std::optional(previews.value(attachment.stageID)) : std::nullopt,
            PendingChatSend::Sending{}});
    }
    if (plan.text) {
        rows.append(PendingChatSend{plan.text->operationID,
                                    u"text"_s,
                                    plan.text->body,
                                    std::nullopt,
                                    PendingChatSend::Sending{}});
    }
    setPendingSends(std::move(rows));
    // The list has taken the rows (its models listen directly); the window draws them with its next frame.
    m_signposter->emitEvent("localEcho", userSend);
    auto delivered = std::make_shared<OneShot<bool>>();
    m_userSends.insert(plan.id, UserSend{userSend, delivered});
    // What was typed while an earlier send waited stays in the composer.
    if (m_draft == plan.composerSnapshot) {
        setDraft(QString());
    }
    if (!planned.isEmpty()) {
        m_staging.removeFromTray(planned);
    }
    setSendError(std::nullopt);

    m_sendQueue.append(std::move(plan));
    startSendWorker();
    // The wait holds the outcome's state, not the one-shot: when the outbox goes first, the wait fails.
    auto waiting = delivered->wait();
    delivered.reset();
    try {
        co_return co_await std::move(waiting);
    } catch (const CancelledError &) {
        co_return false;
    }
}

QList<SendPlan> ChatOutbox::unsentPlans() const
{
    QList<SendPlan> unsent = m_sendQueue;
    if (m_inFlightPlan) {
        unsent.append(*m_inFlightPlan);
    }
    unsent.append(m_failedPlans);
    return unsent;
}

QSet<QUuid> ChatOutbox::pendingStageIDs() const
{
    QSet<QUuid> ids;
    for (const SendPlan &plan : unsentPlans()) {
        for (const PlannedAttachment &attachment : plan.attachments) {
            if (!attachment.acknowledged) {
                ids.insert(attachment.stageID);
            }
        }
    }
    return ids;
}

void ChatOutbox::endUserSend(const QUuid &planID, bool acknowledged)
{
    const auto userSend = m_userSends.constFind(planID);
    if (userSend == m_userSends.cend()) {
        return; // a retry: its send was measured up to the failure, and its sender told
    }
    if (acknowledged) {
        m_signposter->emitEvent("acknowledged", userSend->interval);
    }
    m_signposter->endInterval(userSend->interval);
    const std::shared_ptr<OneShot<bool>> delivered = userSend->delivered;
    m_userSends.erase(userSend);
    delivered->resolve(acknowledged);
}

void ChatOutbox::endUserSends(bool delivered)
{
    const QHash<QUuid, UserSend> ending = std::exchange(m_userSends, {});
    for (const UserSend &userSend : ending) {
        m_signposter->endInterval(userSend.interval);
        userSend.delivered->resolve(delivered);
    }
}

void ChatOutbox::failPlan(SendPlan plan, const ChatStoreError &error)
{
    endUserSend(plan.id, false);
    for (const QUuid &id : plan.pendingOperationIDs()) {
        setPendingState(id, PendingChatSend::Failed{error});
    }
    m_failedPlans.append(std::move(plan));
}

void ChatOutbox::setPendingState(const QUuid &operationID, const PendingChatSend::State &state)
{
    const auto row = std::ranges::find(m_pendingSends, operationID, &PendingChatSend::id);
    if (row == m_pendingSends.end()) {
        return;
    }
    row->state = state;
    Q_EMIT pendingSendsChanged();
}

void ChatOutbox::setPendingSends(QList<PendingChatSend> rows)
{
    hv::setNotifying(m_pendingSends, std::move(rows), this, &ChatOutbox::pendingSendsChanged);
}

void ChatOutbox::removePendingRow(const QUuid &operationID)
{
    QList<PendingChatSend> rows = m_pendingSends;
    rows.removeIf([&](const PendingChatSend &row) {
        return row.id == operationID;
    });
    setPendingSends(std::move(rows));
}

void ChatOutbox::setSendError(std::optional<ChatStoreError> error)
{
    hv::setNotifying(m_sendError, std::move(error), this, &ChatOutbox::sendErrorChanged);
}

void ChatOutbox::setSending(bool sending)
{
    hv::setNotifying(m_isSending, sending, this, &ChatOutbox::isSendingChanged);
}

void ChatOutbox::retryFailedSend(QUuid rowID)
{
    if (m_clearing) {
        return;
    }
    const auto failed = std::ranges::find_if(m_failedPlans, [&](const SendPlan &plan) {
        return plan.contains(rowID);
    });
    if (failed == m_failedPlans.end()) {
        return;
    }
    SendPlan plan = *failed;
    m_failedPlans.erase(failed);
    for (const QUuid &id : plan.pendingOperationIDs()) {
        setPendingState(id, PendingChatSend::Sending{});
    }
    setSendError(std::nullopt);
    m_sendQueue.append(std::move(plan));
    startSendWorker();
}

void ChatOutbox::discardPendingSend(QUuid rowID)
{
    removePendingRow(rowID);
    const auto failed = std::ranges::find_if(m_failedPlans, [&](const SendPlan &plan) {
        return plan.contains(rowID);
    });
    if (failed == m_failedPlans.end()) {
        return; // a queued or in-flight plan goes on; only its row is hidden
    }
    SendPlan plan = *failed;
    if (plan.text && plan.text->operationID == rowID) {
        plan.text.reset();
    }
    const auto attachment = std::ranges::find(plan.attachments, rowID, &PlannedAttachment::operationID);
    if (attachment != plan.attachments.end()) {
        const QUuid stageID = attachment->stageID;
        plan.attachments.erase(attachment);
        m_staging.removeStaged(stageID);
    }
    // The discards above may have changed the failed plans; find this one again.
    const auto index = std::ranges::find(m_failedPlans, plan.id, &SendPlan::id);
    if (index == m_failedPlans.end()) {
        return;
    }
    if (plan.pendingOperationIDs().isEmpty()) {
        m_failedPlans.erase(index);
    } else {
        *index = std::move(plan);
    }
}

// MARK: The send worker

void ChatOutbox::startSendWorker()
{
    if (m_sendWorkerTask) {
        return; // the running worker finds the new plans in the queue
    }
    setSending(true);
    const quint64 generation = m_outgoingGeneration;
    m_sendWorkerTask = std::make_unique<TaskHandle>();
    m_sendWorkerTask->start([this, generation](std::stop_token token) {
        return runSendWorker(generation, token);
    });
}

QCoro::Task<void> ChatOutbox::runSendWorker(quint64 generation, std::stop_token token)
{
    // Begins on a later turn so that the sender has stored the handle and finished its own step first. Once the
    // worker is stopped it never touches the outbox: whoever stopped it has already done the bookkeeping.
    co_await nextTurn();
    while (!token.stop_requested() && m_outgoingGeneration == generation && !m_sendQueue.isEmpty()) {
        SendPlan plan = m_sendQueue.takeFirst();
        m_inFlightPlan = plan;
        const SignpostInterval interval = m_signposter->beginInterval("send");
        auto delivering = deliverPlan(plan, generation, token);
        const auto delivered = co_await settled(delivering);
        const std::exception_ptr &failure = delivered.failure();
        if (token.stop_requested()) {
            co_return; // the outbox may be gone already
        }
        m_signposter->endInterval(interval);
        if (m_outgoingGeneration != generation) {
            break;
        }
        m_inFlightPlan.reset();
        if (!failure) {
            endUserSend(plan.id, true);
            continue;
        }
        const ChatStoreError error =
            isCancellation(failure) ? ChatStoreError::cancelled() : ChatStoreError::from(failure);
        failPlan(std::move(plan), error);
        if (error.kind() == ChatStoreError::Kind::Cancelled) {
            break;
        }
    }
    finishSendWorker(generation);
}

// The send worker awaits it at once, and its frame holds the plan.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
QCoro::Task<void> ChatOutbox::deliverPlan(SendPlan &plan, quint64 generation, std::stop_token token)
{
    // One message at a time, attachments in the order they were staged, then the text.
    for (PlannedAttachment &attachment : plan.attachments) {
        if (attachment.acknowledged) {
            continue;
        }
        const ChatMessageDTO reply = co_await m_context.signaling.sendChat(m_context.party,
                                                                           attachment.operationID,
                                                                           attachment.body,
                                                                           attachment.kind,
                                                                           attachment.assetID,
                                                                           token);
        if (token.stop_requested() || m_outgoingGeneration != generation) {
            throw CancelledError();
        }
        attachment.acknowledged = true;
        m_inFlightPlan = plan;
        removePendingRow(attachment.operationID);
        m_staging.forget(attachment.stageID);
        // The reply is the stored message: it enters the list like a live one, and may reveal a gap.
        m_timeline.applySignalAndResync({reply});
    }
    if (plan.text && !plan.text->acknowledged) {
        const ChatMessageDTO reply =
            co_await m_context.signaling.sendChat(m_context.party, plan.text->operationID, plan.text->body, token);
        if (token.stop_requested() || m_outgoingGeneration != generation) {
            throw CancelledError();
        }
        plan.text->acknowledged = true;
        m_inFlightPlan = plan;
        removePendingRow(plan.text->operationID);
        m_timeline.applySignalAndResync({reply});
    }
}

void ChatOutbox::finishSendWorker(quint64 generation)
{
    if (m_outgoingGeneration != generation) {
        return; // the interruption has already reset the worker
    }
    // Releasing the handle stops the running worker (this one, about to return); it does nothing after.
    m_sendWorkerTask.reset();
    setSending(false);
    // A worker stopped by a cancelled request leaves the plans behind it queued: a send that still waits for one
    // wakes a new worker.
    if (std::ranges::any_of(m_sendQueue, [&](const SendPlan &plan) {
            return m_userSends.contains(plan.id);
        })) {
        startSendWorker();
    }
}

// MARK: Interruptions

bool ChatOutbox::interrupt()
{
    if (!m_sendWorkerTask && m_sendQueue.isEmpty() && m_failedPlans.isEmpty()) {
        return false;
    }
    ++m_outgoingGeneration;
    m_sendWorkerTask.reset();
    endUserSends(false);
    if (m_isSending) {
        setSending(false);
        setSendError(ChatStoreError::cancelled());
    }
    if (m_inFlightPlan) {
        m_failedPlans.append(*std::exchange(m_inFlightPlan, std::nullopt));
    }
    m_failedPlans.append(std::exchange(m_sendQueue, {}));
    QList<PendingChatSend> rows = m_pendingSends;
    for (PendingChatSend &row : rows) {
        if (!row.isFailed()) {
            row.state = PendingChatSend::Failed{ChatStoreError::cancelled()};
        }
    }
    setPendingSends(std::move(rows));
    return !m_failedPlans.isEmpty();
}

void ChatOutbox::clearPlans()
{
    m_sendQueue.clear();
    m_failedPlans.clear();
    m_inFlightPlan.reset();
    setPendingSends({});
}

void ChatOutbox::dropAll()
{
    endUserSends(true);
    clearPlans();
}

QSet<QUuid> ChatOutbox::dropAfterClear()
{
    const QList<SendPlan> unsent = unsentPlans();
    ++m_outgoingGeneration;
    m_sendWorkerTask.reset();
    endUserSends(true);
    setSending(false);
    setSendError(std::nullopt);
    clearPlans();
    QSet<QUuid> dropped;
    for (const SendPlan &plan : unsent) {
        for (const PlannedAttachment &attachment : plan.attachments) {
            if (!attachment.acknowledged) {
                dropped.insert(attachment.stageID);
                m_staging.dropPlanned(attachment.stageID);
            }
        }
    }
    return dropped;
}

} // namespace hv

#include "moc_ChatOutbox.cpp"
