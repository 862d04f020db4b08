#include "Features/Chat/ChatStore.h"

#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Async/NextTurn.h"
#include "Async/OneShot.h"
#include "Async/Sleep.h"
#include "CoreModels/ChatTextValidation.h"
#include "CoreModels/Notifying.h"
#include "Features/Chat/ChatMessageCheck.h"
#include "Features/Chat/Logging.h"
#include "Performance/Signposts.h"
#include "Photos/Blurhash.h"
#include "Photos/DetachedWork.h"
#include "Photos/ImageCoding.h"
#include "Photos/PhotoLibraryRecords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>

#include <algorithm>
#include <limits>

namespace hv {

using namespace Qt::StringLiterals;

Clock::Duration ChatResyncPolicy::delay(int failures) const
{
    Clock::Duration delay = baseDelay;
    // Sixteen doublings reach any sensible cap; the bound keeps the doubling from overflowing.
    for (int k = std::min(failures, 16); k > 0; --k) {
        delay = 2 * delay > maximumDelay ? maximumDelay : 2 * delay;
    }
    return std::min(delay, maximumDelay);
}

ChatStore::ChatStore(PartyID party,
                     UserID viewer,
                     ChatAPI &api,
                     ChatSignaling &signaling,
                     BearerProvider bearer,
                     bool liveTextOnly,
                     ChatResyncPolicy resyncPolicy,
                     Clock &clock,
                     MemberName memberName,
                     QString assetHost,
                     QObject *parent)
    : QObject(parent)
    , m_party(std::move(party))
    , m_viewer(std::move(viewer))
    , m_api(api)
    , m_signaling(signaling)
    , m_bearer(std::move(bearer))
    , m_liveTextOnly(liveTextOnly)
    , m_resyncPolicy(resyncPolicy)
    , m_clock(clock)
    , m_memberName(std::move(memberName))
    , m_assetHost(std::move(assetHost))
{ }

// Tasks and timers are stopped by their handles; a stopped task never touches the store. Staged files are the
// store's own and go with it.
ChatStore::~ChatStore()
{
    for (const StagedPayload &payload : std::as_const(m_stagedPayloads)) {
        QFile::remove(payload.filePath);
    }
}

void ChatStore::setDraft(const QString &draft)
{
    hv::setNotifying(m_draft, draft, this, &ChatStore::draftChanged);
}

void ChatStore::setPanelOpen(bool open)
{
    hv::setNotifying(m_panelOpen, open, this, &ChatStore::panelOpenChanged);
    // Runs on every assignment: opening an open panel still marks what arrived meanwhile as read.
    if (m_panelOpen) {
        m_unreadIDs.clear();
        setUnreadCount();
        m_toastExpiry.reset();
        hv::setNotifying(m_toast, std::nullopt, this, &ChatStore::toastChanged);
    }
}

void ChatStore::setAcceptsMediaWork(bool accepts)
{
    hv::setNotifying(m_acceptsMediaWork, accepts, this, &ChatStore::acceptsMediaWorkChanged);
}

// MARK: Lifecycle

QCoro::Task<void> ChatStore::run(std::stop_token token)
{
    const quint64 generation = ++m_lifecycleGeneration;
    m_activeLifecycleGeneration = generation;
    setAcceptsMediaWork(true);
    cancelResync();
    AsyncChannel<ChatSignal> stream = m_signaling.chatSignals();
    QPointer<ChatStore> self(this);
    if (!token.stop_requested() && m_activeLifecycleGeneration == generation) {
        if (m_liveTextOnly) {
            hv::setNotifying(m_isLoading, false, this, &ChatStore::isLoadingChanged);
            hv::setNotifying(m_loadError, std::nullopt, this, &ChatStore::loadErrorChanged);
        } else {
            requestResync(generation);
        }
        for (;;) {
            std::optional<ChatSignal> signal;
            try {
                signal = co_await stream.next(token);
            } catch (const CancelledError &) {
                signal.reset();
            }
            // The owner may have released the store while the stream waited.
            if (!self) {
                co_return;
            }
            if (!signal || token.stop_requested() || m_activeLifecycleGeneration != generation) {
                break;
            }
            if (signal->kind() == ChatSignal::Kind::ResyncRequired) {
                requestResync(generation);
                continue;
            }
            if (applySignal(*signal) && m_activeLifecycleGeneration) {
                requestResync(*m_activeLifecycleGeneration);
            }
        }
    }
    endLifecycle(generation);
}

void ChatStore::stop()
{
    if (!m_activeLifecycleGeneration) {
        cancelResync();
        setAcceptsMediaWork(false);
        return;
    }
    endLifecycle(*m_activeLifecycleGeneration);
}

void ChatStore::endLifecycle(quint64 generation)
{
    if (m_activeLifecycleGeneration != generation) {
        return;
    }
    m_activeLifecycleGeneration.reset();
    cancelResync();
    setAcceptsMediaWork(false);
    m_mediaSelectionTasks.clear(); // releasing the handles stops the imports
    m_mediaReservations.clear();
    cancelAttachmentRenders(); // running downloads go on
    // Unsent work stays as failed plans for a later lifecycle; the media it still needs stay with it.
    if (interruptOutgoing()) {
        const QSet<QUuid> keeping = pendingStageIDs();
        discardStaged(keeping, true);
    } else {
        discardStaged({}, false);
    }
}

void ChatStore::retryLoading()
{
    if (m_liveTextOnly || !m_activeLifecycleGeneration) {
        return;
    }
    cancelResync();
    requestResync(*m_activeLifecycleGeneration);
}

// MARK: History resync

void ChatStore::cancelResync()
{
    ++m_resyncTaskGeneration;
    m_resyncTask.reset();
    setResyncing(false);
}

void ChatStore::requestResync(quint64 generation)
{
    if (m_liveTextOnly || m_activeLifecycleGeneration != generation) {
        return;
    }
    ++m_resyncDemandGeneration;
    if (m_resyncTask) {
        return; // the running task sees the raised demand and loads once more
    }
    const quint64 taskGeneration = ++m_resyncTaskGeneration;
    m_resyncTask = std::make_unique<TaskHandle>();
    m_resyncTask->start([this, generation, taskGeneration](std::stop_token token) {
        return runResync(generation, taskGeneration, token);
    });
}

QCoro::Task<void> ChatStore::runResync(quint64 generation, quint64 taskGeneration, std::stop_token token)
{
    // Begins on a later turn, so that whoever asked (often in the middle of applying a signal) has finished first.
    // A stopped task returns without touching the store: it may be gone, and whoever stopped it has already
    // done the bookkeeping.
    co_await nextTurn();
    if (token.stop_requested()) {
        co_return;
    }
    setResyncing(true);
    int failures = 0;
    while (m_activeLifecycleGeneration == generation) {
        const quint64 demand = m_resyncDemandGeneration;
        const quint64 state = m_stateGeneration;
        quint64 expected = std::max(m_latestObservedRevision, m_snapshotRevision);
        std::exception_ptr failure;
        try {
            const std::optional<QString> bearer = m_bearer();
            if (!bearer) {
                throw ChatStoreError::authenticationRequired();
            }
            const ChatHistoryDTO history = co_await m_api.partyMessages(m_party, *bearer, token);
            if (token.stop_requested()) {
                co_return;
            }
            if (m_activeLifecycleGeneration != generation) {
                break;
            }
            if (m_stateGeneration != state) {
                expected = std::max(expected, m_latestObservedRevision);
            }
            if (history.revision < expected || history.revision < m_latestClearRevision) {
                throw ChatStoreError::staleSnapshot(std::max(expected, m_latestClearRevision), history.revision);
            }
            if (applySnapshot(history.messages, history.revision, generation, m_stateGeneration)) {
                hv::setNotifying(m_loadError, std::nullopt, this, &ChatStore::loadErrorChanged);
                hv::setNotifying(m_isLoading, false, this, &ChatStore::isLoadingChanged);
                if (m_resyncDemandGeneration == demand) {
                    break;
                }
                failures = 0;
            }
            // Refused because the live state moved on during the load: fetch again at once.
            continue;
        } catch (...) {
            failure = std::current_exception();
        }
        if (token.stop_requested() || isCancellation(failure)) {
            co_return;
        }
        if (m_activeLifecycleGeneration != generation) {
            break;
        }
        setLoadFailed(ChatStoreError::from(failure));
        const Clock::Duration wait = m_resyncPolicy.delay(failures++);
        try {
            co_await sleepFor(wait, token, m_clock);
        } catch (const CancelledError &) {
            co_return;
        }
        if (token.stop_requested()) {
            co_return;
        }
    }
    finishResync(taskGeneration);
}

void ChatStore::finishResync(quint64 taskGeneration)
{
    if (m_resyncTaskGeneration != taskGeneration) {
        return;
    }
    // Releasing the handle asks the running task (this one, about to return) to stop; it does nothing after.
    m_resyncTask.reset();
    setResyncing(false);
}

void ChatStore::setResyncing(bool resyncing)
{
    hv::setNotifying(m_isResyncing, resyncing, this, &ChatStore::isResyncingChanged);
}

void ChatStore::setLoadFailed(const ChatStoreError &error)
{
    hv::setNotifying(m_loadError, std::optional(error), this, &ChatStore::loadErrorChanged);
    hv::setNotifying(m_isLoading, false, this, &ChatStore::isLoadingChanged);
    qCWarning(lcChat).noquote() << "history load failed:" << error.message();
}

// MARK: Sending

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

// The graph's API port outlives the store's tasks.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
QCoro::Task<void> deleteOrphanChatAsset(ChatAPI &api, AssetID asset, QString bearer)
{
    try {
        co_await api.removeAsset(asset, bearer);
    } catch (...) {
        qCWarning(lcChat).noquote() << "orphan cleanup failed:"
                                    << ChatStoreError::from(std::current_exception()).message();
    }
}

} // namespace

void ChatStore::dismissSendError()
{
    setSendError(std::nullopt);
}

bool ChatStore::canSend(const QString &text) const
{
    if (m_isClearing) {
        return false;
    }
    const bool hasText = !ChatTextValidation::normalized(text).isEmpty();
    const bool textValid = hasText && ChatTextValidation::validate(text).hasValue();
    if (m_staged.isEmpty()) {
        return textValid;
    }
    if (!std::ranges::all_of(m_staged, &StagedAttachment::isReady)) {
        return false;
    }
    return !hasText || textValid;
}

QCoro::Task<bool> ChatStore::sendDraft()
{
    if (m_isClearing) {
        co_return false;
    }
    co_return co_await send(m_draft);
}

QCoro::Task<bool> ChatStore::send(QString text)
{
    if (m_isClearing) {
        co_return false;
    }
    if (!std::ranges::all_of(m_staged, &StagedAttachment::isReady)) {
        setSendError(ChatStoreError::validation(u"Still uploading\u2026"_s));
        co_return false;
    }
    QString accepted;
    if (!(ChatTextValidation::normalized(text).isEmpty() && !m_staged.isEmpty())) {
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
    const bool captioned = m_staged.size() == 1;
    QHash<QUuid, QByteArray> previews;
    for (const StagedAttachment &item : std::as_const(m_staged)) {
        if (const auto *ready = std::get_if<StagedAttachment::Ready>(&item.phase)) {
            plan.attachments.append(PlannedAttachment{item.id,
                                                      QUuid::createUuid(),
                                                      item.kind,
                                                      ready->assetID,
                                                      captioned ? accepted : QString(),
                                                      false});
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
    m_userSends.insert(plan.id, userSend);
    // What was typed while an earlier send waited stays in the composer.
    if (m_draft == plan.composerSnapshot) {
        setDraft(QString());
    }
    if (!plan.attachments.isEmpty()) {
        QList<StagedAttachment> tray;
        for (const StagedAttachment &item : std::as_const(m_staged)) {
            if (!std::ranges::any_of(plan.attachments, [&](const PlannedAttachment &a) {
                    return a.stageID == item.id;
                })) {
                tray.append(item);
            }
        }
        hv::setNotifying(m_staged, std::move(tray), this, &ChatStore::stagedChanged);
    }
    setSendError(std::nullopt);

    const quint64 generation = m_outgoingGeneration;
    const QUuid planID = plan.id;
    m_sendQueue.append(std::move(plan));
    QPointer<ChatStore> self(this);
    while (m_outgoingGeneration == generation
           && (std::ranges::any_of(m_sendQueue,
                                   [&](const SendPlan &p) {
                                       return p.id == planID;
                                   })
               || (m_inFlightPlan && m_inFlightPlan->id == planID))) {
        startSendWorker();
        if (!m_sendWorkerTask) {
            break;
        }
        co_await m_sendWorkerTask->join();
        if (!self) {
            co_return false;
        }
    }
    co_return !isUnsent(planID);
}

bool ChatStore::isUnsent(const QUuid &planID) const
{
    const auto samePlan = [&](const SendPlan &plan) {
        return plan.id == planID;
    };
    return std::ranges::any_of(m_sendQueue, samePlan) || std::ranges::any_of(m_failedPlans, samePlan)
           || (m_inFlightPlan && m_inFlightPlan->id == planID);
}

void ChatStore::endUserSend(const QUuid &planID, bool acknowledged)
{
    const auto userSend = m_userSends.constFind(planID);
    if (userSend == m_userSends.cend()) {
        return; // a retry: its send was measured up to the failure
    }
    if (acknowledged) {
        m_signposter->emitEvent("acknowledged", *userSend);
    }
    m_signposter->endInterval(*userSend);
    m_userSends.erase(userSend);
}

void ChatStore::endUserSends()
{
    for (const SignpostInterval &userSend : std::as_const(m_userSends)) {
        m_signposter->endInterval(userSend);
    }
    m_userSends.clear();
}

void ChatStore::failPlan(SendPlan plan, const ChatStoreError &error)
{
    endUserSend(plan.id, false);
    for (const QUuid &id : plan.pendingOperationIDs()) {
        setPendingState(id, PendingChatSend::Failed{error});
    }
    m_failedPlans.append(std::move(plan));
}

void ChatStore::setPendingState(const QUuid &operationID, const PendingChatSend::State &state)
{
    const auto row = std::ranges::find(m_pendingSends, operationID, &PendingChatSend::id);
    if (row == m_pendingSends.end()) {
        return;
    }
    row->state = state;
    Q_EMIT pendingSendsChanged();
}

void ChatStore::setPendingSends(QList<PendingChatSend> rows)
{
    hv::setNotifying(m_pendingSends, std::move(rows), this, &ChatStore::pendingSendsChanged);
}

void ChatStore::setSendError(std::optional<ChatStoreError> error)
{
    hv::setNotifying(m_sendError, std::move(error), this, &ChatStore::sendErrorChanged);
}

void ChatStore::setSending(bool sending)
{
    hv::setNotifying(m_isSending, sending, this, &ChatStore::isSendingChanged);
}

void ChatStore::retryFailedSend(QUuid rowID)
{
    if (m_isClearing) {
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

void ChatStore::discardPendingSend(QUuid rowID)
{
    QList<PendingChatSend> rows = m_pendingSends;
    rows.removeIf([&](const PendingChatSend &row) {
        return row.id == rowID;
    });
    setPendingSends(std::move(rows));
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
        discardDeclaredAsset(stageID);
        forgetStagedItem(stageID);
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

void ChatStore::discardDeclaredAsset(QUuid stageID)
{
    const auto declared = m_declaredAssets.constFind(stageID);
    if (declared == m_declaredAssets.cend()) {
        return;
    }
    const std::optional<QString> bearer = m_bearer();
    if (!bearer) {
        return; // the record stays; the asset stays on the server
    }
    const AssetID asset = declared->asset.id;
    m_declaredAssets.erase(declared);
    detach(deleteOrphanChatAsset(m_api, asset, *bearer));
}

void ChatStore::forgetStagedItem(QUuid stageID)
{
    QList<StagedAttachment> tray = m_staged;
    tray.removeIf([&](const StagedAttachment &item) {
        return item.id == stageID;
    });
    hv::setNotifying(m_staged, std::move(tray), this, &ChatStore::stagedChanged);
    releasePayload(stageID);
    m_uploadTasks.erase(stageID);
    m_declaredAssets.remove(stageID);
}

void ChatStore::releasePayload(QUuid stageID)
{
    const auto payload = m_stagedPayloads.constFind(stageID);
    if (payload == m_stagedPayloads.cend()) {
        return;
    }
    // A file that cannot be removed stays; nothing else depends on it any more.
    QFile::remove(payload->filePath);
    m_stagedPayloads.erase(payload);
}

// MARK: The send worker

void ChatStore::startSendWorker()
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

QCoro::Task<void> ChatStore::runSendWorker(quint64 generation, std::stop_token token)
{
    // Begins on a later turn so that the sender has stored the handle and finished its own step first. Once the
    // worker is stopped it never touches the store: whoever stopped it has already done the bookkeeping.
    co_await nextTurn();
    while (!token.stop_requested() && m_outgoingGeneration == generation && !m_sendQueue.isEmpty()) {
        SendPlan plan = m_sendQueue.takeFirst();
        m_inFlightPlan = plan;
        const SignpostInterval interval = m_signposter->beginInterval("send");
        std::exception_ptr failure;
        try {
            co_await deliverPlan(plan, generation, token);
        } catch (...) {
            failure = std::current_exception();
        }
        if (token.stop_requested()) {
            co_return; // the store may be gone already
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
QCoro::Task<void> ChatStore::deliverPlan(SendPlan &plan, quint64 generation, std::stop_token token)
{
    // One message at a time, attachments in the order they were staged, then the text.
    for (PlannedAttachment &attachment : plan.attachments) {
        if (attachment.acknowledged) {
            continue;
        }
        const ChatMessageDTO reply = co_await m_signaling.sendChat(m_party,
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
        acknowledge(reply, attachment.operationID);
        forgetStagedItem(attachment.stageID);
        applyAcknowledgedReply(reply);
    }
    if (plan.text && !plan.text->acknowledged) {
        const ChatMessageDTO reply =
            co_await m_signaling.sendChat(m_party, plan.text->operationID, plan.text->body, token);
        if (token.stop_requested() || m_outgoingGeneration != generation) {
            throw CancelledError();
        }
        plan.text->acknowledged = true;
        m_inFlightPlan = plan;
        acknowledge(reply, plan.text->operationID);
        applyAcknowledgedReply(reply);
    }
}

void ChatStore::acknowledge(const ChatMessageDTO &, const QUuid &operationID)
{
    QList<PendingChatSend> rows = m_pendingSends;
    rows.removeIf([&](const PendingChatSend &row) {
        return row.id == operationID;
    });
    setPendingSends(std::move(rows));
}

void ChatStore::applyAcknowledgedReply(const ChatMessageDTO &reply)
{
    // The reply is the stored message: it enters the list like a live one, and may reveal a gap.
    if (applySignal({reply}) && m_activeLifecycleGeneration) {
        requestResync(*m_activeLifecycleGeneration);
    }
}

void ChatStore::finishSendWorker(quint64 generation)
{
    if (m_outgoingGeneration != generation) {
        return; // the interruption has already reset the worker
    }
    // Releasing the handle stops the running worker (this one, about to return); it does nothing after.
    m_sendWorkerTask.reset();
    setSending(false);
}

// MARK: Media staging

namespace {

ChatStoreError chatMediaRefusal(const QString &text)
{
    return ChatStoreError::validation(text);
}

bool isChatMediaTooLarge(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const LibraryFetchError &fetch) {
        return fetch.kind() == LibraryFetchError::Kind::TooLarge;
    } catch (...) {
        return false;
    }
}

//! The size of a regular file; none when it cannot be read or is no regular file.
std::optional<qint64> regularFileSize(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        return std::nullopt;
    }
    return info.size();
}

QString uploadFailureText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIFailure &failure) {
        switch (failure.kind()) {
        case APIFailure::Kind::Transport:
            return u"Can't reach the server"_s;
        case APIFailure::Kind::Status:
            return u"Upload failed (HTTP %1)"_s.arg(failure.httpStatus());
        case APIFailure::Kind::Decoding:
            return u"Unexpected server response"_s;
        }
    } catch (const ChatStoreError &chat) {
        return chat.message();
    } catch (...) { }
    return ChatStoreError::from(error).message();
}

bool assetMatches(const AssetDTO &asset,
                  const CreateAssetResponseDTO &declared,
                  const StagedPayload &payload,
                  const QString &kind)
{
    return asset.id == declared.asset.id && asset.state == u"ready"_s && asset.kind == kind
           && asset.mime == payload.mime && asset.bytes == payload.byteCount;
}

//! The 4 by 3 hash of a 64-pixel thumbnail, from the preview when there is one (even one that does not decode),
//! else from the file.
std::optional<QString> stagedBlurhash(const std::optional<QByteArray> &preview, const std::optional<QString> &file)
{
    constexpr int side = 64;
    std::optional<QImage> thumbnail;
    if (preview) {
        thumbnail = photos::decodeImageData(*preview, side);
    } else if (file) {
        thumbnail = photos::decodeImageFile(*file, side);
    }
    if (!thumbnail) {
        return std::nullopt;
    }
    return Blurhash::encode(*thumbnail, 4, 3);
}

} // namespace

void ChatStore::dismissMediaError()
{
    setMediaError(std::nullopt);
}

void ChatStore::setMediaError(std::optional<ChatStoreError> error)
{
    hv::setNotifying(m_mediaError, std::move(error), this, &ChatStore::mediaErrorChanged);
}

qint64 ChatStore::committedStagingBytes() const
{
    qint64 total = 0;
    for (const StagedPayload &payload : m_stagedPayloads) {
        total += payload.byteCount;
    }
    for (const MediaReservation &reservation : m_mediaReservations) {
        total += reservation.byteCount;
    }
    return total;
}

bool ChatStore::stageMedia(const QString &kind, std::optional<qint64> byteHint, MediaImport import)
{
    const QString tooMany = u"Attach at most %1 items"_s.arg(maxStagedItems);
    if (m_liveTextOnly || !m_acceptsMediaWork || m_staged.size() + m_mediaReservations.size() > maxStagedItems - 1) {
        setMediaError(chatMediaRefusal(tooMany));
        return false;
    }
    qint64 cap = 0;
    if (kind == u"image"_s) {
        cap = maxImageBytes;
    } else if (kind == u"video"_s) {
        cap = maxVideoBytes;
    } else {
        setMediaError(chatMediaRefusal(u"Unsupported attachment"_s));
        return false;
    }
    const qint64 remaining = maxStagedBytes - committedStagingBytes();
    if (remaining < 1) {
        setMediaError(chatMediaRefusal(u"Attachments can total at most 250 MB"_s));
        return false;
    }
    const qint64 wanted = byteHint ? std::min(cap, std::max<qint64>(*byteHint, 1)) : cap;
    const qint64 reserved = std::min(remaining, wanted);
    const QUuid importID = QUuid::createUuid();
    m_mediaReservations.insert(importID, MediaReservation{kind, reserved});
    setMediaError(std::nullopt);
    auto &task = m_mediaSelectionTasks[importID];
    task = std::make_unique<TaskHandle>();
    task->start([this, importID, import = std::move(import), reserved](std::stop_token token) {
        return runMediaSelection(importID, import, reserved, token);
    });
    return true;
}

QCoro::Task<void>
ChatStore::runMediaSelection(QUuid importID, MediaImport import, qint64 reserved, std::stop_token token)
{
    co_await nextTurn();
    if (token.stop_requested()) {
        co_return;
    }
    std::exception_ptr failure;
    std::optional<ChatMediaSelection> selection;
    try {
        selection = co_await import(reserved, token);
    } catch (...) {
        failure = std::current_exception();
    }
    // A stopped import never touches the store (it may be gone); a file it still returned is deleted.
    if (selection && (token.stop_requested() || !m_acceptsMediaWork)) {
        QFile::remove(selection->filePath);
        if (!token.stop_requested()) {
            finishMediaSelection(importID);
        }
        co_return;
    }
    if (token.stop_requested()) {
        co_return;
    }
    if (selection) {
        const std::optional<qint64> size =
            selection->byteCount ? selection->byteCount : regularFileSize(selection->filePath);
        if (!size) {
            failure = std::make_exception_ptr(LibraryFetchError(LibraryFetchError::Kind::Unreadable));
        } else if (*size >= 1 && *size <= reserved) {
            m_mediaReservations.remove(importID);
            stageFile(selection->filePath,
                      selection->kind,
                      selection->mime,
                      selection->width,
                      selection->height,
                      selection->preview);
        } else {
            QFile::remove(selection->filePath);
            failure = std::make_exception_ptr(LibraryFetchError(LibraryFetchError::Kind::TooLarge));
        }
    }
    if (failure && !isCancellation(failure) && m_acceptsMediaWork) {
        setMediaError(ChatStoreError::other(isChatMediaTooLarge(failure) ? u"That attachment is too large"_s
                                                                         : u"Couldn't load that photo or video"_s));
    }
    finishMediaSelection(importID);
}

void ChatStore::finishMediaSelection(const QUuid &importID)
{
    m_mediaReservations.remove(importID);
    // The handle of the running import (this one, about to return) goes; releasing it stops nothing more.
    m_mediaSelectionTasks.erase(importID);
}

void ChatStore::stageFile(const QString &filePath,
                          const QString &kind,
                          const QString &mime,
                          std::optional<qint64> width,
                          std::optional<qint64> height,
                          std::optional<QByteArray> preview)
{
    if (m_liveTextOnly || !m_acceptsMediaWork) {
        QFile::remove(filePath);
        return;
    }
    if (m_staged.size() > maxStagedItems - 1) {
        setSendError(chatMediaRefusal(u"Attach at most %1 items"_s.arg(maxStagedItems)));
        QFile::remove(filePath);
        return;
    }
    const std::optional<qint64> size = regularFileSize(filePath);
    if (!size) {
        QFile::remove(filePath);
        setMediaError(chatMediaRefusal(u"Couldn't read the selected attachment"_s));
        return;
    }
    // The dimensions are held to the receivers' check too: a message that every receiver drops, the sender's own
    // list included once its row is acknowledged, would vanish without a word.
    const bool typeAccepted =
        ((kind == u"image"_s && (mime == u"image/jpeg"_s || mime == u"image/png"_s) && *size <= maxImageBytes)
         || (kind == u"video"_s && (mime == u"video/mp4"_s || mime == u"video/quicktime"_s) && *size <= maxVideoBytes))
        && ChatMessageCheck::hasAcceptableDimensions(kind == u"image"_s, width, height);
    if (m_staged.size() + m_mediaReservations.size() > maxStagedItems - 1 || !typeAccepted || *size < 1
        || committedStagingBytes() + *size > maxStagedBytes) {
        setSendError(chatMediaRefusal(u"Unsupported or oversized attachment"_s));
        QFile::remove(filePath);
        return;
    }
    if (preview && preview->size() > maxPreviewBytes) {
        preview.reset();
    }
    const QUuid stageID = QUuid::createUuid();
    QList<StagedAttachment> tray = m_staged;
    tray.append(StagedAttachment{stageID, kind, preview, StagedAttachment::Uploading{}});
    hv::setNotifying(m_staged, std::move(tray), this, &ChatStore::stagedChanged);
    m_stagedPayloads.insert(stageID, StagedPayload{QUuid::createUuid(), filePath, *size, mime, width, height});
    setMediaError(std::nullopt);
    startUpload(stageID, kind, std::nullopt);
}

void ChatStore::stageData(const QByteArray &bytes,
                          const QString &kind,
                          const QString &mime,
                          std::optional<qint64> width,
                          std::optional<qint64> height,
                          std::optional<QByteArray> preview)
{
    if (m_liveTextOnly || !m_acceptsMediaWork) {
        return;
    }
    const QString path =
        QDir::temp().filePath(u"hovella-chat-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        QFile::remove(path);
        setMediaError(ChatStoreError::other(u"Couldn't prepare the attachment"_s));
        return;
    }
    stageFile(path, kind, mime, width, height, std::move(preview));
}

void ChatStore::removeStaged(QUuid stageID)
{
    if (const auto task = m_uploadTasks.find(stageID); task != m_uploadTasks.end()) {
        task->second->cancel();
    }
    discardDeclaredAsset(stageID);
    forgetStagedItem(stageID);
}

void ChatStore::retryStagedUpload(QUuid stageID)
{
    const auto item = std::ranges::find(m_staged, stageID, &StagedAttachment::id);
    if (item == m_staged.end() || !std::holds_alternative<StagedAttachment::Failed>(item->phase)
        || !m_stagedPayloads.contains(stageID)) {
        return;
    }
    setStagedPhase(stageID, StagedAttachment::Uploading{});
    startUpload(stageID, item->kind, m_stagedPayloads.value(stageID));
}

QList<SendPlan> ChatStore::unsentPlans() const
{
    QList<SendPlan> unsent = m_sendQueue;
    if (m_inFlightPlan) {
        unsent.append(*m_inFlightPlan);
    }
    unsent.append(m_failedPlans);
    return unsent;
}

// MARK: Attachment upload

void ChatStore::setStagedPhase(const QUuid &stageID, StagedAttachment::Phase phase)
{
    const auto item = std::ranges::find(m_staged, stageID, &StagedAttachment::id);
    if (item == m_staged.end()) {
        return; // a late result for an item that left the tray
    }
    item->phase = std::move(phase);
    Q_EMIT stagedChanged();
}

void ChatStore::startUpload(const QUuid &stageID, const QString &kind, std::optional<StagedPayload> payload)
{
    if (!payload) {
        const auto stored = m_stagedPayloads.constFind(stageID);
        if (stored == m_stagedPayloads.cend()) {
            return;
        }
        payload = *stored;
    }
    // A retry starts only from a failed item, whose earlier task has ended.
    auto &task = m_uploadTasks[stageID];
    task = std::make_unique<TaskHandle>();
    task->start([this, stageID, kind, payload = *payload](std::stop_token token) {
        return runUpload(stageID, kind, payload, token);
    });
}

QCoro::Task<void> ChatStore::runUpload(QUuid stageID, QString kind, StagedPayload payload, std::stop_token token)
{
    co_await nextTurn();
    if (token.stop_requested()) {
        co_return;
    }
    const std::optional<QString> bearer = m_bearer();
    if (!bearer) {
        setStagedPhase(stageID, StagedAttachment::Failed{u"Not signed in"_s});
        co_return;
    }
    std::optional<QByteArray> preview;
    if (const auto item = std::ranges::find(m_staged, stageID, &StagedAttachment::id); item != m_staged.end()) {
        preview = item->preview;
    }
    // A video gets a hash only from its preview (the export's poster).
    const std::optional<QString> file = kind == u"image"_s && !preview ? std::optional(payload.filePath) : std::nullopt;

    std::exception_ptr failure;
    try {
        // Decoding runs on a worker thread. The work is handed to the pool here rather than through a coroutine
        // parameter: GCC 12 can destroy a coroutine's by-value lambda argument twice.
        auto hashed = std::make_shared<OneShot<std::optional<QString>>>();
        photos::workPool(photos::WorkPriority::UserInitiated).start([hashed, preview, file] {
            hashed->resolve(stagedBlurhash(preview, file));
        });
        const std::optional<QString> blurhash = co_await hashed->wait(token);
        throwIfCancelled(token);
        if (co_await reuseDeclaredAsset(stageID, kind, payload, *bearer, token)) {
            co_return;
        }
        throwIfCancelled(token);
        // A named body: GCC 12 can destroy a braced temporary inside a co_await expression twice.
        const CreateAssetBody
            body{payload.declarationID, kind, payload.mime, payload.byteCount, blurhash, payload.width, payload.height};
        const CreateAssetResponseDTO declared = co_await m_api.createAsset(body, *bearer, token);
        if (const auto recorded = m_declaredAssets.constFind(stageID);
            recorded != m_declaredAssets.cend() && recorded->asset.id != declared.asset.id) {
            throw ChatStoreError::unexpectedResponse();
        }
        m_declaredAssets.insert(stageID, declared);
        throwIfCancelled(token);
        std::optional<AssetDTO> uploaded;
        std::exception_ptr uploadFailure;
        try {
            uploaded = co_await m_api.uploadAssetFile(payload.filePath,
                                                      declared,
                                                      kind,
                                                      payload.mime,
                                                      uploadPartConcurrency,
                                                      token);
        } catch (...) {
            uploadFailure = std::current_exception();
        }
        if (uploadFailure) {
            throwIfCancelled(token);
            // The upload may have completed on the server although its answer was lost.
            std::optional<AssetDTO> stored;
            try {
                stored = co_await m_api.assetMeta(declared.asset.id, *bearer, token);
            } catch (...) { }
            throwIfCancelled(token);
            if (stored && assetMatches(*stored, declared, payload, kind)) {
                setStagedPhase(stageID, StagedAttachment::Ready{stored->id});
                co_return;
            }
            std::rethrow_exception(uploadFailure);
        }
        throwIfCancelled(token);
        if (!assetMatches(*uploaded, declared, payload, kind)) {
            throw ChatStoreError::unexpectedResponse();
        }
        setStagedPhase(stageID, StagedAttachment::Ready{uploaded->id});
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Cancelled by removing the item or ending the lifecycle: the store may be gone, and whoever cancelled has
    // released the declaration already.
    if (token.stop_requested()) {
        co_return;
    }
    if (isCancellation(failure)) {
        discardDeclaredAsset(stageID);
        co_return;
    }
    setStagedPhase(stageID, StagedAttachment::Failed{uploadFailureText(failure)});
}

QCoro::Task<bool>
ChatStore::reuseDeclaredAsset(QUuid stageID, QString kind, StagedPayload payload, QString bearer, std::stop_token token)
{
    const auto recorded = m_declaredAssets.constFind(stageID);
    if (recorded == m_declaredAssets.cend()) {
        co_return false;
    }
    const CreateAssetResponseDTO declared = *recorded;
    AssetDTO stored;
    try {
        stored = co_await m_api.assetMeta(declared.asset.id, bearer, token);
    } catch (const APIFailure &failure) {
        if (failure.kind() == APIFailure::Kind::Status && failure.httpStatus() == 404) {
            throwIfCancelled(token);
            m_declaredAssets.remove(stageID);
            co_return false;
        }
        throw;
    }
    throwIfCancelled(token);
    if (assetMatches(stored, declared, payload, kind)) {
        setStagedPhase(stageID, StagedAttachment::Ready{stored.id});
        co_return true;
    }
    if (stored.id == declared.asset.id && stored.state != u"ready"_s && stored.kind == kind
        && stored.mime == payload.mime) {
        co_return false; // declared again under the same declaration id, and uploaded again
    }
    co_await m_api.removeAsset(declared.asset.id, bearer, token);
    throwIfCancelled(token);
    if (const auto still = m_declaredAssets.constFind(stageID);
        still != m_declaredAssets.cend() && still->asset.id == declared.asset.id) {
        m_declaredAssets.remove(stageID);
    }
    co_return false;
}

// MARK: Attachment download and caches

namespace {

qint64 chatImageCost(const QImage &image)
{
    return qint64(image.bytesPerLine()) * image.height();
}

bool isRefreshableDownloadFailure(const std::exception_ptr &error)
{
    // A cancellation is not worth a history request: nobody waits for the result (a mended fault).
    if (isCancellation(error)) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const APIFailure &failure) {
        return failure.kind() == APIFailure::Kind::Status
               && (failure.httpStatus() == 401 || failure.httpStatus() == 403);
    } catch (...) {
        return true;
    }
}

} // namespace

QCoro::Task<void> ChatStore::loadAttachment(ChatMessageDTO message, std::stop_token token)
{
    if (m_liveTextOnly || !message.attachment || message.attachment->kind != u"image"_s
        || m_attachmentImages.contains(message.id)) {
        co_return;
    }
    const MessageID id = message.id;
    QPointer<ChatStore> self(this);
    if (!m_attachmentPlaceholders.contains(id) && message.attachment->blurhash) {
        auto decoded = std::make_shared<OneShot<std::optional<QImage>>>();
        photos::workPool(photos::WorkPriority::Utility).start([decoded, hash = *message.attachment->blurhash] {
            decoded->resolve(Blurhash::decode(hash, placeholderSide, placeholderSide, 1.0));
        });
        const std::optional<QImage> placeholder = co_await decoded->wait();
        if (!self || token.stop_requested() || !m_acceptsMediaWork) {
            co_return;
        }
        if (placeholder) {
            m_attachmentPlaceholders.insert(id, *placeholder);
            Q_EMIT attachmentsChanged();
        }
    }
    if (!m_attachmentData.contains(id)) {
        co_await fetchAttachmentData(message, token);
        if (!self) {
            co_return;
        }
    }
    if (token.stop_requested() || !m_acceptsMediaWork || !m_attachmentData.contains(id)
        || m_attachmentImages.contains(id)) {
        co_return;
    }
    if (m_attachmentRenderTasks.contains(id)) {
        co_return; // the running render stores its own outcome
    }
    const QUuid generation = QUuid::createUuid();
    m_attachmentRenderGenerations.insert(id, generation);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    m_attachmentRenderTasks.insert(id, cancelled);
    auto rendered = std::make_shared<OneShot<std::optional<QImage>>>();
    photos::workPool(photos::WorkPriority::UserInitiated)
        .start([rendered, cancelled, bytes = m_attachmentData.value(id)] {
            // Decoded here, at most 2048 pixels on the longer side with the orientation applied.
            rendered->resolve(cancelled->load() ? std::nullopt : photos::decodeImageData(bytes, renderSide));
        });
    const std::optional<QImage> image = co_await rendered->wait();
    if (!self || m_attachmentRenderGenerations.value(id) != generation) {
        co_return; // cancelled or overtaken meanwhile
    }
    m_attachmentRenderTasks.remove(id);
    m_attachmentRenderGenerations.remove(id);
    if (!m_acceptsMediaWork) {
        co_return;
    }
    if (!image) {
        m_attachmentErrors.insert(id, u"Couldn't display attachment"_s);
    } else {
        cacheAttachmentImage(*image, id);
        m_attachmentErrors.remove(id);
    }
    Q_EMIT attachmentsChanged();
}

QCoro::Task<void> ChatStore::fetchAttachmentData(ChatMessageDTO message, std::stop_token token)
{
    if (m_liveTextOnly || !message.attachment || message.attachment->kind != u"image"_s
        || m_attachmentData.contains(message.id) || m_attachmentFetches.contains(message.id)) {
        co_return;
    }
    const MessageID id = message.id;
    m_attachmentFetches.insert(id);
    QPointer<ChatStore> self(this);
    std::optional<QByteArray> bytes;
    std::exception_ptr failure;
    try {
        bytes =
            co_await m_api.downloadAssetBlob(message.attachment->downloadURL, message.attachment->downloadToken, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self && isRefreshableDownloadFailure(failure)) {
        // The link's token may have expired: ask the history for a fresh one, once.
        try {
            const std::optional<ChatAttachmentDTO> fresh = co_await refreshedAttachment(message);
            if (fresh && self) {
                try {
                    bytes = co_await m_api.downloadAssetBlob(fresh->downloadURL, fresh->downloadToken, token);
                    failure = nullptr;
                } catch (...) {
                    failure = std::current_exception();
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!self) {
        co_return;
    }
    if (!failure && bytes) {
        if (bytes->size() > maxDownloadBytes) {
            failure = std::make_exception_ptr(ChatStoreError::validation(u"Downloaded attachment is too large"_s));
        } else if (token.stop_requested()) {
            failure = std::make_exception_ptr(CancelledError());
        } else if (m_acceptsMediaWork) {
            cacheAttachmentData(*bytes, id);
            m_attachmentErrors.remove(id);
            Q_EMIT attachmentsChanged();
        }
    }
    if (failure && !token.stop_requested() && m_acceptsMediaWork) {
        m_attachmentErrors.insert(id, u"Couldn't download attachment"_s);
        Q_EMIT attachmentsChanged();
        qCWarning(lcChat).noquote() << "attachment fetch failed:" << ChatStoreError::from(failure).message();
    }
    m_attachmentFetches.remove(id);
}

QCoro::Task<std::optional<ChatAttachmentDTO>> ChatStore::refreshedAttachment(ChatMessageDTO message)
{
    const std::optional<QString> bearer = m_bearer();
    if (!message.attachment || !bearer) {
        throw ChatStoreError::authenticationRequired();
    }
    QPointer<ChatStore> self(this);
    const ChatHistoryDTO history = co_await m_api.partyMessages(m_party, *bearer);
    if (!self) {
        throw CancelledError();
    }
    const auto found = std::ranges::find_if(history.messages, [&](const ChatMessageDTO &candidate) {
        return candidate.id == message.id && candidate.attachment
               && candidate.attachment->assetID == message.attachment->assetID;
    });
    if (found == history.messages.end()) {
        co_return std::nullopt;
    }
    const auto listed = std::ranges::find(m_messages, message.id, &ChatMessageDTO::id);
    if (listed != m_messages.end()) {
        *listed = *found;
        Q_EMIT messagesChanged();
    }
    co_return found->attachment;
}

void ChatStore::retryAttachment(const ChatMessageDTO &message)
{
    cancelAttachmentRender(message.id);
    forgetAttachmentData(message.id);
    forgetAttachmentImage(message.id);
    m_attachmentErrors.remove(message.id);
    Q_EMIT attachmentsChanged();
    detach(loadAttachment(message));
}

void ChatStore::forgetAttachmentData(const MessageID &id)
{
    const auto entry = m_attachmentData.constFind(id);
    if (entry == m_attachmentData.cend()) {
        return;
    }
    m_attachmentCacheBytes -= entry->size();
    m_attachmentData.erase(entry);
    m_attachmentCacheOrder.removeAll(id);
}

void ChatStore::cacheAttachmentData(const QByteArray &bytes, const MessageID &id)
{
    forgetAttachmentData(id);
    if (bytes.size() > dataCacheBudget) {
        return;
    }
    // Evicted in storing order: reading an entry does not protect it.
    while (m_attachmentCacheBytes + bytes.size() > dataCacheBudget && !m_attachmentCacheOrder.isEmpty()) {
        const MessageID oldest = m_attachmentCacheOrder.takeFirst();
        m_attachmentCacheBytes -= m_attachmentData.take(oldest).size();
    }
    m_attachmentData.insert(id, bytes);
    m_attachmentCacheOrder.append(id);
    m_attachmentCacheBytes += bytes.size();
}

void ChatStore::cacheAttachmentImage(const QImage &image, const MessageID &id)
{
    forgetAttachmentImage(id);
    const qint64 cost = chatImageCost(image);
    if (cost > imageCacheBudget) {
        return; // the placeholder stays
    }
    while (m_attachmentImageCacheBytes + cost > imageCacheBudget && !m_attachmentImageCacheOrder.isEmpty()) {
        forgetAttachmentImage(m_attachmentImageCacheOrder.first());
    }
    m_attachmentImages.insert(id, image);
    m_attachmentImageCacheOrder.append(id);
    m_attachmentImageCacheBytes += cost;
}

void ChatStore::forgetAttachmentImage(const MessageID &id)
{
    if (const auto entry = m_attachmentImages.constFind(id); entry != m_attachmentImages.cend()) {
        m_attachmentImageCacheBytes -= chatImageCost(*entry);
        m_attachmentImages.erase(entry);
    }
    m_attachmentImageCacheOrder.removeAll(id);
}

void ChatStore::cancelAttachmentRender(const MessageID &id)
{
    if (const auto task = m_attachmentRenderTasks.take(id)) {
        task->store(true);
    }
    m_attachmentRenderGenerations.remove(id);
}

void ChatStore::cancelAttachmentRenders()
{
    for (const auto &task : std::as_const(m_attachmentRenderTasks)) {
        task->store(true);
    }
    m_attachmentRenderTasks.clear();
    m_attachmentRenderGenerations.clear();
}

void ChatStore::pruneAttachmentState(const QSet<MessageID> &keeping)
{
    const QList<MessageID> stored = m_attachmentCacheOrder;
    for (const MessageID &id : stored) {
        if (!keeping.contains(id)) {
            forgetAttachmentData(id);
        }
    }
    const QList<MessageID> rendering = m_attachmentRenderTasks.keys();
    for (const MessageID &id : rendering) {
        if (!keeping.contains(id)) {
            cancelAttachmentRender(id);
        }
    }
    const QList<MessageID> shown = m_attachmentImages.keys();
    for (const MessageID &id : shown) {
        if (!keeping.contains(id)) {
            forgetAttachmentImage(id);
        }
    }
    m_attachmentPlaceholders.removeIf([&](const auto &entry) {
        return !keeping.contains(entry.key());
    });
    m_attachmentErrors.removeIf([&](const auto &entry) {
        return !keeping.contains(entry.key());
    });
    Q_EMIT attachmentsChanged();
}

void ChatStore::clearAttachmentState()
{
    m_attachmentData.clear();
    m_attachmentImages.clear();
    m_attachmentPlaceholders.clear();
    m_attachmentErrors.clear();
    cancelAttachmentRenders();
    m_attachmentCacheOrder.clear();
    m_attachmentImageCacheOrder.clear();
    m_attachmentCacheBytes = 0;
    m_attachmentImageCacheBytes = 0;
    Q_EMIT attachmentsChanged();
}

// MARK: Video attachments

std::optional<ChatVideoSource> ChatStore::videoSource(const ChatMessageDTO &message) const
{
    std::optional<ChatAttachmentDTO> attachment;
    const auto listed = std::ranges::find(m_messages, message.id, &ChatMessageDTO::id);
    if (listed != m_messages.end() && listed->attachment) {
        attachment = listed->attachment;
    } else {
        attachment = message.attachment;
    }
    if (!attachment) {
        return std::nullopt;
    }
    const std::optional<QUrl> url = m_api.assetURL(attachment->downloadURL);
    if (!url) {
        return std::nullopt;
    }
    return ChatVideoSource{*url, attachment->downloadToken};
}

QCoro::Task<std::optional<ChatVideoSource>> ChatStore::loadVideoSource(ChatMessageDTO message)
{
    QPointer<ChatStore> self(this);
    std::optional<ChatAttachmentDTO> fresh;
    bool failed = false;
    try {
        fresh = co_await refreshedAttachment(message);
    } catch (...) {
        failed = true;
    }
    if (!self) {
        co_return std::nullopt;
    }
    const std::optional<QUrl> url = !failed && fresh ? m_api.assetURL(fresh->downloadURL) : std::nullopt;
    if (!url) {
        reportVideoFailure(message.id);
        co_return std::nullopt;
    }
    if (m_attachmentErrors.remove(message.id)) {
        Q_EMIT attachmentsChanged();
    }
    co_return ChatVideoSource{*url, fresh->downloadToken};
}

void ChatStore::reportVideoFailure(const MessageID &id)
{
    m_attachmentErrors.insert(id, u"Couldn't load video"_s);
    Q_EMIT attachmentsChanged();
}

// MARK: Clearing

QCoro::Task<bool> ChatStore::clearChat(std::stop_token token)
{
    if (m_liveTextOnly || m_isClearing || m_isSending) {
        co_return false;
    }
    if (!m_pendingClearOperationID) {
        m_pendingClearOperationID = QUuid::createUuid();
    }
    const QUuid operationID = *m_pendingClearOperationID;
    hv::setNotifying(m_isClearing, true, this, &ChatStore::isClearingChanged);
    setClearError(std::nullopt);
    const quint64 clearGeneration = ++m_clearGeneration;
    const quint64 mutationGeneration = ++m_mutationGeneration;
    QSet<QUuid> keeping = pendingStageIDs();

    QPointer<ChatStore> self(this);
    std::optional<ChatClearedPayload> cleared;
    std::exception_ptr failure;
    try {
        cleared = co_await m_signaling.clearChat(m_party, operationID, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return false;
    }
    if (token.stop_requested() || isCancellation(failure)) {
        if (m_clearGeneration == clearGeneration) {
            setClearError(ChatStoreError::cancelled());
        }
        finishClear(clearGeneration);
        co_return false;
    }
    if (failure) {
        if (m_clearGeneration == clearGeneration && m_mutationGeneration == mutationGeneration) {
            setClearError(ChatStoreError::from(failure));
        }
        finishClear(clearGeneration);
        co_return false;
    }
    if (m_clearGeneration != clearGeneration || m_mutationGeneration != mutationGeneration) {
        finishClear(clearGeneration);
        co_return false;
    }
    if (applySignal({*cleared}) && m_activeLifecycleGeneration) {
        requestResync(*m_activeLifecycleGeneration);
    }
    setClearError(std::nullopt);
    if (m_pendingClearOperationID == operationID) {
        m_pendingClearOperationID.reset();
    }
    keeping.unite(failOutgoingAfterClear());
    discardStaged(keeping, false);
    finishClear(clearGeneration);
    co_return true;
}

void ChatStore::finishClear(quint64 clearGeneration)
{
    if (m_clearGeneration == clearGeneration) {
        hv::setNotifying(m_isClearing, false, this, &ChatStore::isClearingChanged);
    }
}

void ChatStore::setClearError(std::optional<ChatStoreError> error)
{
    hv::setNotifying(m_clearError, std::move(error), this, &ChatStore::clearErrorChanged);
}

QSet<QUuid> ChatStore::pendingStageIDs() const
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

bool ChatStore::interruptOutgoing()
{
    if (!m_sendWorkerTask && m_sendQueue.isEmpty() && m_failedPlans.isEmpty()) {
        return false;
    }
    ++m_outgoingGeneration;
    m_sendWorkerTask.reset();
    endUserSends();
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

void ChatStore::discardStaged(const QSet<QUuid> &keeping, bool preservingOutgoing)
{
    for (const StagedAttachment &item : std::as_const(m_staged)) {
        if (!keeping.contains(item.id)) {
            m_uploadTasks.erase(item.id); // releasing the handle stops the upload
            discardDeclaredAsset(item.id);
        }
    }
    QList<StagedAttachment> tray;
    for (const StagedAttachment &item : std::as_const(m_staged)) {
        if (keeping.contains(item.id)) {
            tray.append(item);
        }
    }
    hv::setNotifying(m_staged, std::move(tray), this, &ChatStore::stagedChanged);
    // Every released payload's file goes, whether or not its item was still in the tray: a file of a dropped
    // plan would otherwise stay behind in the temporary folder.
    for (const QUuid &stageID : m_stagedPayloads.keys()) {
        if (!keeping.contains(stageID)) {
            releasePayload(stageID);
        }
    }
    m_declaredAssets.removeIf([&](const auto &entry) {
        return !keeping.contains(entry.key());
    });
    if (!preservingOutgoing) {
        endUserSends();
        m_sendQueue.clear();
        m_failedPlans.clear();
        m_inFlightPlan.reset();
        setPendingSends({});
    }
}

QSet<QUuid> ChatStore::failOutgoingAfterClear()
{
    const QList<SendPlan> unsent = unsentPlans();
    ++m_outgoingGeneration;
    m_sendWorkerTask.reset();
    endUserSends();
    setSending(false);
    setSendError(std::nullopt);
    m_sendQueue.clear();
    m_failedPlans.clear();
    m_inFlightPlan.reset();
    setPendingSends({});
    QSet<QUuid> dropped;
    for (const SendPlan &plan : std::as_const(unsent)) {
        for (const PlannedAttachment &attachment : plan.attachments) {
            if (!attachment.acknowledged) {
                dropped.insert(attachment.stageID);
                if (const auto task = m_uploadTasks.find(attachment.stageID); task != m_uploadTasks.end()) {
                    task->second->cancel();
                }
                discardDeclaredAsset(attachment.stageID);
                // No plan or tray item refers to the payload any more: its file would only hold the budget.
                if (!std::ranges::any_of(m_staged, [&](const StagedAttachment &i) {
                        return i.id == attachment.stageID;
                    })) {
                    releasePayload(attachment.stageID);
                }
            }
        }
    }
    return dropped;
}

// MARK: The message list

bool ChatStore::applySignal(const ChatSignal &signal)
{
    switch (signal.kind()) {
    case ChatSignal::Kind::ResyncRequired:
        return true;
    case ChatSignal::Kind::Message:
        return applyMessage(std::get<ChatMessageDTO>(signal.value));
    case ChatSignal::Kind::Cleared:
        return applyCleared(std::get<ChatClearedPayload>(signal.value));
    }
    return false;
}

bool ChatStore::applyMessage(const ChatMessageDTO &message)
{
    if (m_liveTextOnly && message.kind != u"text"_s) {
        return false;
    }
    if (message.partyID != m_party || !ChatMessageCheck::isAcceptableMessage(message, m_assetHost)) {
        return false;
    }
    const quint64 revision = message.revision;
    if (revision <= m_snapshotRevision || revision <= m_latestClearRevision) {
        return false;
    }
    // The remembered ids also recognise a message that the limit has already cut from the list.
    if (m_rememberedMessageIDs.contains(message.id)
        || std::ranges::any_of(m_messages, [&](const ChatMessageDTO &listed) {
               return listed.id == message.id;
           })) {
        return false;
    }
    const quint64 contiguousBefore = m_contiguousRevision;
    if (!noteRevision(revision)) {
        return false;
    }
    rememberMessageID(message.id);

    // The list is already in order: the new message goes after every message it does not precede, as a stable
    // sort of the list with the message appended would place it.
    const auto position = std::ranges::upper_bound(m_messages, message, &ChatStore::messagePrecedes);
    if (position == m_messages.begin() && m_messages.size() >= keptMessages) {
        return gapBefore(contiguousBefore, revision); // older than every kept message: remembered, not shown
    }
    m_messages.insert(position, message);
    // Only the message pushed out of the list can take unread state or the toast with it.
    std::optional<MessageID> evicted;
    if (m_messages.size() > keptMessages) {
        evicted = m_messages.takeFirst().id;
    }
    Q_EMIT messagesChanged();
    if (evicted) {
        forgetAttachmentData(*evicted);
        cancelAttachmentRender(*evicted);
        forgetAttachmentImage(*evicted);
        m_attachmentPlaceholders.remove(*evicted);
        m_attachmentErrors.remove(*evicted);
        m_unreadIDs.remove(*evicted);
        setUnreadCount();
        if (m_toast && m_toast->id == *evicted) {
            m_toastExpiry.reset();
            m_toast.reset();
            Q_EMIT toastChanged();
        }
    }

    const bool listed = std::ranges::any_of(m_messages, [&](const ChatMessageDTO &m) {
        return m.id == message.id;
    });
    if (listed && !m_panelOpen && message.senderUserID != m_viewer) {
        m_unreadIDs.insert(message.id);
        setUnreadCount();
        showToast(message);
    }
    return gapBefore(contiguousBefore, revision);
}

bool ChatStore::gapBefore(quint64 contiguousBefore, quint64 revision)
{
    return contiguousBefore != std::numeric_limits<quint64>::max() && contiguousBefore + 1 < revision;
}

bool ChatStore::applyCleared(const ChatClearedPayload &cleared)
{
    if (cleared.partyId != m_party) {
        return false;
    }
    const quint64 revision = cleared.revision;
    // The reply to the store's own clear and the same clear on the live stream are applied once.
    if (revision <= m_snapshotRevision || revision <= m_latestClearRevision) {
        return false;
    }
    ++m_stateGeneration;
    m_latestObservedRevision = std::max(m_latestObservedRevision, revision);
    m_latestClearRevision = revision;
    m_contiguousRevision = std::max(m_contiguousRevision, revision);
    m_pendingRevisions.removeIf([revision](quint64 pending) {
        return pending <= revision;
    });

    QList<ChatMessageDTO> kept;
    for (const ChatMessageDTO &message : std::as_const(m_messages)) {
        if (message.revision > revision) {
            kept.append(message);
        }
    }
    setMessages(std::move(kept));
    clearAttachmentState();
    reconcileWithMessages();
    failOutgoingAfterClear();
    showClearedNotice(cleared.clearedByUserId);
    return false;
}

bool ChatStore::applySnapshot(const QList<ChatMessageDTO> &snapshot,
                              quint64 revision,
                              quint64 lifecycleGeneration,
                              quint64 stateGeneration)
{
    if (m_activeLifecycleGeneration != lifecycleGeneration || m_stateGeneration != stateGeneration
        || revision < m_snapshotRevision || revision < m_latestObservedRevision || revision < m_latestClearRevision) {
        return false;
    }
    QList<ChatMessageDTO> kept;
    QSet<MessageID> keptIDs;
    QSet<quint64> keptRevisions;
    for (const ChatMessageDTO &message : snapshot) {
        if (message.partyID != m_party || message.revision > revision || message.revision <= m_latestClearRevision
            || !ChatMessageCheck::isAcceptableMessage(message, m_assetHost) || keptIDs.contains(message.id)
            || keptRevisions.contains(message.revision)) {
            continue;
        }
        keptIDs.insert(message.id);
        keptRevisions.insert(message.revision);
        kept.append(message);
    }
    m_snapshotRevision = revision;
    m_contiguousRevision = revision;
    m_latestObservedRevision = std::max(m_latestObservedRevision, revision);
    // A pending revision + 1 stays pending until the next live revision moves the contiguous point.
    m_pendingRevisions.removeIf([revision](quint64 pending) {
        return pending <= revision;
    });

    std::ranges::stable_sort(kept, &ChatStore::messagePrecedes);
    if (kept.size() > keptMessages) {
        kept.remove(0, kept.size() - keptMessages);
    }
    setMessages(std::move(kept));
    for (const ChatMessageDTO &message : std::as_const(m_messages)) {
        rememberMessageID(message.id);
    }
    ++m_stateGeneration;
    reconcileWithMessages();
    return true;
}

bool ChatStore::noteRevision(quint64 revision)
{
    if (revision <= m_contiguousRevision || m_pendingRevisions.contains(revision)) {
        return false;
    }
    ++m_stateGeneration;
    m_latestObservedRevision = std::max(m_latestObservedRevision, revision);
    m_pendingRevisions.insert(revision);
    advanceContiguousRevision();
    if (m_pendingRevisions.size() > pendingRevisionLimit) {
        // Too many holes to wait for: a snapshot closes them all.
        m_pendingRevisions.clear();
        if (m_activeLifecycleGeneration) {
            requestResync(*m_activeLifecycleGeneration);
        }
    }
    return true;
}

void ChatStore::advanceContiguousRevision()
{
    while (m_contiguousRevision != std::numeric_limits<quint64>::max()
           && m_pendingRevisions.remove(m_contiguousRevision + 1)) {
        ++m_contiguousRevision;
    }
}

void ChatStore::rememberMessageID(const MessageID &id)
{
    if (m_rememberedMessageIDs.contains(id)) {
        return;
    }
    m_rememberedMessageIDs.insert(id);
    m_rememberedMessageOrder.append(id);
    while (m_rememberedMessageOrder.size() > rememberedMessages) {
        m_rememberedMessageIDs.remove(m_rememberedMessageOrder.takeFirst());
    }
}

bool ChatStore::messagePrecedes(const ChatMessageDTO &a, const ChatMessageDTO &b)
{
    if (a.revision != b.revision) {
        return a.revision < b.revision;
    }
    return a.id.description() < b.id.description();
}

void ChatStore::setMessages(QList<ChatMessageDTO> messages)
{
    hv::setNotifying(m_messages, std::move(messages), this, &ChatStore::messagesChanged);
}

void ChatStore::reconcileWithMessages()
{
    QSet<MessageID> listed;
    listed.reserve(m_messages.size());
    for (const ChatMessageDTO &message : std::as_const(m_messages)) {
        listed.insert(message.id);
    }
    pruneAttachmentState(listed);
    m_unreadIDs.intersect(listed);
    setUnreadCount();
    if (m_toast && !listed.contains(m_toast->id)) {
        m_toastExpiry.reset();
        m_toast.reset();
        Q_EMIT toastChanged();
    }
}

void ChatStore::setUnreadCount()
{
    hv::setNotifying(m_unread, int(m_unreadIDs.size()), this, &ChatStore::unreadChanged);
}

void ChatStore::showToast(const ChatMessageDTO &message)
{
    hv::setNotifying(m_toast, std::optional(message), this, &ChatStore::toastChanged);
    // A newer toast restarts the time; one that something else removed or replaced is left alone.
    m_toastExpiry = m_clock.schedule(m_clock.now() + toastTime, [this, id = message.id] {
        if (m_toast && m_toast->id == id) {
            m_toast.reset();
            Q_EMIT toastChanged();
        }
    });
}

void ChatStore::showClearedNotice(const std::optional<UserID> &clearedBy)
{
    QString text;
    if (clearedBy == m_viewer) {
        text = u"You cleared the chat"_s;
    } else {
        const std::optional<QString> name = clearedBy && m_memberName ? m_memberName(*clearedBy) : std::nullopt;
        text = name.value_or(u"Someone"_s) + u" cleared the chat"_s;
    }
    hv::setNotifying(m_clearedNotice, std::optional(text), this, &ChatStore::clearedNoticeChanged);
    m_noticeExpiry = m_clock.schedule(m_clock.now() + clearedNoticeTime, [this] {
        hv::setNotifying(m_clearedNotice, std::nullopt, this, &ChatStore::clearedNoticeChanged);
    });
}

} // namespace hv

#include "moc_ChatStore.cpp"
