/*
 * Ties the timeline, the staging tray, the outbox and the attachments into one chat. A lifecycle
 * takes a generation number from the timeline, feeds it live signals until the stream ends, and
 * then shuts down media work and settles what is unsent. A clear asks the signaling layer first
 * and applies the answer through the timeline, whose hook comes back here to empty the attachments
 * and the outbox. Both are coroutines, so after a wait they check that the store still exists and
 * that their generation is still the current one.
 */
#include "Features/Chat/ChatStore.h"

#include "Async/Cancellation.h"
#include "Async/Settled.h"
#include "CoreModels/Notifying.h"
#include "Networking/Signaling/ChatSignaling.h"

#include <QPointer>

#include <algorithm>

namespace hv {

// The members are built in the order the class declares them: the outbox holds on to the timeline
// and the staging tray, so it comes last and is destroyed first. Reordering the declarations would
// break this.
ChatStore::ChatStore(ChatContext context, ChatAttachments &attachments, QObject *parent)
    : QObject(parent)
    , m_context(std::move(context))
    , m_attachments(attachments)
    , m_timeline(std::make_unique<ChatTimeline>(m_context,
                                                ChatTimeline::Hooks{
                                                    [this](const MessageID &id) {
                                                        m_attachments.forget(id);
                                                    },
                                                    [this](const QSet<MessageID> &listed) {
                                                        m_attachments.prune(listed);
                                                    },
                                                    [this] {
                                                        // This reaches m_outbox, which is created after the
                                                        // timeline, so the hook must not fire while the
                                                        // timeline is being constructed.
                                                        applyCleared();
                                                    },
                                                }))
    , m_staging(std::make_unique<ChatStaging>(m_context))
    , m_outbox(std::make_unique<ChatOutbox>(m_context, *m_timeline, *m_staging))
{
    connect(&m_attachments, &ChatAttachments::refreshed, m_timeline.get(), &ChatTimeline::replaceListed);
    connect(m_staging.get(), &ChatStaging::refused, m_outbox.get(), &ChatOutbox::refuse);
}

// The parts stop their own tasks; the attachments stay with their owner, which outlives the store.
ChatStore::~ChatStore() = default;

void ChatStore::setAcceptsMediaWork(bool accepts)
{
    // Both parts are switched before the store's own property, so a listener to its change finds
    // them already in step.
    m_staging->setAcceptsMediaWork(accepts);
    m_attachments.setAcceptsMediaWork(accepts);
    hv::setNotifying(m_acceptsMediaWork, accepts, this, &ChatStore::acceptsMediaWorkChanged);
}

std::optional<ChatVideoSource> ChatStore::videoSource(const ChatMessageDTO &message) const
{
    const QList<ChatMessageDTO> &messages = m_timeline->messages();
    const auto listed = std::ranges::find(messages, message.id, &ChatMessageDTO::id);
    // The listed copy wins only while it still has an attachment; otherwise the record passed in
    // is used.
    return m_attachments.videoSource(listed != messages.end() && listed->attachment ? *listed : message);
}

// MARK: Lifecycle

QCoro::Task<void> ChatStore::run(std::stop_token token)
{
    const quint64 generation = m_timeline->beginLifecycle();
    setAcceptsMediaWork(true);
    // The live stream is obtained before the history load starts.
    AsyncChannel<ChatSignal> stream = m_context.signaling.chatSignals();
    QPointer<ChatStore> self(this);
    // A stop or another run may already have overtaken this generation. Then nothing is loaded and
    // the closing endLifecycle call is all that remains.
    if (!token.stop_requested() && m_timeline->activeLifecycleGeneration() == generation) {
        m_timeline->startLoading(generation);
        for (;;) {
            std::optional<ChatSignal> signal;
            try {
                signal = co_await stream.next(token);
            } catch (const CancelledError &) {
                // A cancelled wait is treated like the end of the stream, so both leave through
                // the same break below.
                signal.reset();
            }
            // The owner may have released the store while the stream waited.
            if (!self) {
                co_return;
            }
            // The generation is compared after the wait, so a signal that arrives once another
            // lifecycle has begun is dropped and not applied twice.
            if (!signal || token.stop_requested() || m_timeline->activeLifecycleGeneration() != generation) {
                break;
            }
            if (signal->kind() == ChatSignal::Kind::ResyncRequired) {
                m_timeline->requestResync(generation);
                continue;
            }
            m_timeline->applySignalAndResync(*signal);
        }
    }
    // If another run took over, this generation is no longer active and the call leaves the newer
    // lifecycle alone.
    endLifecycle(generation);
}

void ChatStore::stop()
{
    const std::optional<quint64> active = m_timeline->activeLifecycleGeneration();
    if (!active) {
        m_timeline->cancelResync();
        setAcceptsMediaWork(false);
        return;
    }
    // The run coroutine may still be waiting on its stream; it notices the change when it next
    // wakes.
    endLifecycle(*active);
}

void ChatStore::endLifecycle(quint64 generation)
{
    // Both stop and the end of run come here for the same generation; only the first gets past
    // this check, so the clean-up is done once.
    if (!m_timeline->endLifecycle(generation)) {
        return;
    }
    setAcceptsMediaWork(false);
    m_staging->cancelImports();
    m_attachments.cancelRenders(); // running downloads go on
    // Unsent work stays as failed plans for a later lifecycle; the media it still needs stay with it.
    if (m_outbox->interrupt()) {
        m_staging->discardAllBut(m_outbox->pendingStageIDs());
    } else {
        m_staging->discardAllBut({});
        m_outbox->dropAll();
    }
}

// MARK: Clearing

void ChatStore::applyCleared()
{
    m_attachments.clear();
    m_outbox->dropAfterClear();
}

QCoro::Task<bool> ChatStore::clearChat(std::stop_token token)
{
    // A refusal returns before any state changes, so an earlier clear error stays as it was.
    if (m_context.liveTextOnly || m_isClearing || m_outbox->isSending()) {
        co_return false;
    }
    // Only a successful clear resets the id, so a retry after a failure or a cancellation sends
    // the same one.
    if (!m_pendingClearOperationID) {
        m_pendingClearOperationID = QUuid::createUuid();
    }
    const QUuid operationID = *m_pendingClearOperationID;
    setClearing(true);
    setClearError(std::nullopt);
    const quint64 clearGeneration = ++m_clearGeneration;
    const quint64 mutationGeneration = ++m_mutationGeneration;
    // Taken before the wait and later united with what dropAfterClear returns: an item survives if
    // either set names it.
    QSet<QUuid> keeping = m_outbox->pendingStageIDs();

    QPointer<ChatStore> self(this);
    auto clearing = m_context.signaling.clearChat(m_context.party, operationID, token);
    // The outcome comes back as a value instead of an exception, so the check that the store still
    // exists runs before any member is touched.
    const auto cleared = co_await settled(clearing);
    if (!self) {
        co_return false;
    }
    const std::exception_ptr &failure = cleared.failure();
    // Cancellation is tested before failure and before success. Even if the server's answer
    // arrived, a stopped token means that it is not applied here, the call returns false and the
    // operation id is kept.
    if (token.stop_requested() || cleared.cancelled()) {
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
    // The answer goes through the same path as a signal from the live stream, so the timeline
    // handles both alike.
    m_timeline->applySignalAndResync({*cleared});
    setClearError(std::nullopt);
    if (m_pendingClearOperationID == operationID) {
        m_pendingClearOperationID.reset();
    }
    keeping.unite(m_outbox->dropAfterClear());
    m_staging->discardAllBut(keeping);
    m_outbox->dropAll();
    finishClear(clearGeneration);
    co_return true;
}

void ChatStore::finishClear(quint64 clearGeneration)
{
    // An overtaken clear must not lower the flag while a newer one is still running.
    if (m_clearGeneration == clearGeneration) {
        setClearing(false);
    }
}

void ChatStore::setClearing(bool clearing)
{
    m_outbox->setClearing(clearing);
    hv::setNotifying(m_isClearing, clearing, this, &ChatStore::isClearingChanged);
}

void ChatStore::setClearError(std::optional<ChatStoreError> error)
{
    hv::setNotifying(m_clearError, std::move(error), this, &ChatStore::clearErrorChanged);
}

} // namespace hv

#include "moc_ChatStore.cpp"
