#include "Features/Chat/ChatStore.h"

#include "Async/Cancellation.h"
#include "Async/NextTurn.h"
#include "Async/Sleep.h"
#include "CoreModels/Notifying.h"
#include "Features/Chat/ChatMessageCheck.h"
#include "Features/Chat/Logging.h"

#include <QPointer>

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

// The resync task and the expiry timers are stopped by their handles; a stopped task never touches the store.
ChatStore::~ChatStore() = default;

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

    QList<ChatMessageDTO> updated = m_messages;
    updated.append(message);
    std::ranges::stable_sort(updated, &ChatStore::messagePrecedes);
    if (updated.size() > keptMessages) {
        updated.remove(0, updated.size() - keptMessages);
    }
    setMessages(std::move(updated));
    reconcileWithMessages();

    const bool listed = std::ranges::any_of(m_messages, [&](const ChatMessageDTO &m) {
        return m.id == message.id;
    });
    if (listed && !m_panelOpen && message.senderUserID != m_viewer) {
        m_unreadIDs.insert(message.id);
        setUnreadCount();
        showToast(message);
    }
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
    reconcileWithMessages();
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
