#include "Features/Chat/ChatTimeline.h"

#include "Async/Cancellation.h"
#include "Async/NextTurn.h"
#include "Async/PoolWork.h"
#include "Async/Settled.h"
#include "Async/Sleep.h"
#include "CoreModels/Notifying.h"
#include "Features/Chat/ChatMessageCheck.h"
#include "Features/Chat/Logging.h"
#include "Networking/Rest/ChatAPI.h"

#include <QThreadPool>

#include <algorithm>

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

ChatTimeline::ChatTimeline(ChatContext context, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_context(std::move(context))
    , m_hooks(std::move(hooks))
    , m_attention(std::make_unique<ChatAttention>(m_context))
{ }

// Tasks and timers are stopped by their handles; a stopped task never touches the timeline.
ChatTimeline::~ChatTimeline() = default;

void ChatTimeline::replaceListed(const ChatMessageDTO &message)
{
    const auto found = std::ranges::find(m_messages, message.id, &ChatMessageDTO::id);
    if (found != m_messages.end()) {
        *found = message;
        Q_EMIT messagesChanged();
    }
}

// MARK: Lifecycles

quint64 ChatTimeline::beginLifecycle()
{
    const quint64 generation = ++m_lifecycleGeneration;
    m_activeLifecycleGeneration = generation;
    cancelResync();
    return generation;
}

void ChatTimeline::startLoading(quint64 generation)
{
    if (m_context.liveTextOnly) {
        setLoaded();
    } else {
        requestResync(generation);
    }
}

bool ChatTimeline::endLifecycle(quint64 generation)
{
    if (m_activeLifecycleGeneration != generation) {
        return false;
    }
    m_activeLifecycleGeneration.reset();
    cancelResync();
    return true;
}

void ChatTimeline::retryLoading()
{
    if (m_context.liveTextOnly || !m_activeLifecycleGeneration) {
        return;
    }
    cancelResync();
    requestResync(*m_activeLifecycleGeneration);
}

// MARK: History resync

void ChatTimeline::cancelResync()
{
    ++m_resyncTaskGeneration;
    m_resyncTask.reset();
    setResyncing(false);
}

void ChatTimeline::requestResync(quint64 generation)
{
    if (m_context.liveTextOnly || m_activeLifecycleGeneration != generation) {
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

QCoro::Task<void> ChatTimeline::runResync(quint64 generation, quint64 taskGeneration, std::stop_token token)
{
    // Begins on a later turn, so that whoever asked (often in the middle of applying a signal) has finished first.
    // A stopped task returns without touching the timeline: it may be gone, and whoever stopped it has already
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
        const quint64 expected = std::max(m_revisions.latestObservedRevision(), m_revisions.snapshotRevision());
        auto loading = loadHistoryOnce(generation, demand, state, expected, token);
        auto loaded = co_await settled(loading);
        if (loaded) {
            if (*loaded == ResyncPass::Stopped) {
                co_return;
            }
            if (*loaded == ResyncPass::Finished) {
                break;
            }
            if (*loaded == ResyncPass::Applied) {
                failures = 0;
            }
            continue;
        }
        if (token.stop_requested() || loaded.cancelled()) {
            co_return;
        }
        if (m_activeLifecycleGeneration != generation) {
            break;
        }
        setLoadFailed(ChatStoreError::from(loaded.failure()));
        const Clock::Duration wait = m_context.resyncPolicy.delay(failures++);
        try {
            co_await sleepFor(wait, token, m_context.clock);
        } catch (const CancelledError &) {
            co_return;
        }
        if (token.stop_requested()) {
            co_return;
        }
    }
    finishResync(taskGeneration);
}

QCoro::Task<ChatTimeline::ResyncPass> ChatTimeline::loadHistoryOnce(quint64 generation,
                                                                    quint64 demand,
                                                                    quint64 state,
                                                                    quint64 expected,
                                                                    std::stop_token token)
{
    const std::optional<QString> bearer = m_context.bearerToken();
    if (!bearer) {
        throw ChatStoreError::authenticationRequired();
    }
    ChatHistoryDTO history = co_await m_context.api.partyMessages(m_context.party, *bearer, token);
    if (token.stop_requested()) {
        co_return ResyncPass::Stopped;
    }
    if (m_activeLifecycleGeneration != generation) {
        co_return ResyncPass::Finished;
    }
    if (m_stateGeneration != state) {
        expected = std::max(expected, m_revisions.latestObservedRevision());
    }
    const quint64 latestClear = m_revisions.latestClearRevision();
    if (history.revision < expected || history.revision < latestClear) {
        throw ChatStoreError::staleSnapshot(std::max(expected, latestClear), history.revision);
    }
    const qsizetype received = history.messages.size();
    QList<ChatMessageDTO> kept;
    if (received < historyKeptInBackgroundFrom) {
        kept = keptOfSnapshot(history.messages, history.revision, latestClear, m_context.party, m_context.assetHost);
    } else {
        // The long list goes with the work, and is freed on the pool thread too. A clear that comes
        // meanwhile is applied to what comes back; any other change is judged by the rule below, as
        // if the snapshot had come now.
        auto keeping = runOnPool(
            *QThreadPool::globalInstance(),
            [messages = std::move(history.messages),
             revision = history.revision,
             latestClear,
             party = m_context.party,
             assetHost = m_context.assetHost] {
                return keptOfSnapshot(messages, revision, latestClear, party, assetHost);
            },
            token);
        kept = co_await std::move(keeping);
        if (token.stop_requested()) {
            co_return ResyncPass::Stopped;
        }
        if (m_activeLifecycleGeneration != generation) {
            co_return ResyncPass::Finished;
        }
    }
    if (acceptsSnapshot(history.revision, generation, m_stateGeneration)) {
        applyKept(std::move(kept), history.revision);
        qCInfo(lcChat,
               "history taken revision=%llu received=%lld listed=%lld",
               static_cast<unsigned long long>(history.revision),
               static_cast<long long>(received),
               static_cast<long long>(m_messages.size()));
        setLoaded();
        if (m_resyncDemandGeneration == demand) {
            co_return ResyncPass::Finished;
        }
        co_return ResyncPass::Applied;
    }
    // Refused because the live state moved on during the load: fetch again at once.
    co_return ResyncPass::Refused;
}

void ChatTimeline::finishResync(quint64 taskGeneration)
{
    if (m_resyncTaskGeneration != taskGeneration) {
        return;
    }
    // Releasing the handle asks the running task (this one, about to return) to stop; it does nothing after.
    m_resyncTask.reset();
    setResyncing(false);
}

void ChatTimeline::setResyncing(bool resyncing)
{
    hv::setNotifying(m_isResyncing, resyncing, this, &ChatTimeline::isResyncingChanged);
}

void ChatTimeline::setLoaded()
{
    hv::setNotifying(m_loadError, std::nullopt, this, &ChatTimeline::loadErrorChanged);
    hv::setNotifying(m_isLoading, false, this, &ChatTimeline::isLoadingChanged);
}

void ChatTimeline::setLoadFailed(const ChatStoreError &error)
{
    hv::setNotifying(m_loadError, std::optional(error), this, &ChatTimeline::loadErrorChanged);
    hv::setNotifying(m_isLoading, false, this, &ChatTimeline::isLoadingChanged);
    qCWarning(lcChat).noquote() << "history load failed:" << error.technicalText();
}

// MARK: The message list

bool ChatTimeline::applySignal(const ChatSignal &signal)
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

void ChatTimeline::applySignalAndResync(const ChatSignal &signal)
{
    if (applySignal(signal) && m_activeLifecycleGeneration) {
        requestResync(*m_activeLifecycleGeneration);
    }
}

bool ChatTimeline::applyMessage(const ChatMessageDTO &message)
{
    if (m_context.liveTextOnly && message.kind != u"text"_s) {
        return false;
    }
    if (message.partyID != m_context.party || !ChatMessageCheck::isAcceptableMessage(message, m_context.assetHost)) {
        return false;
    }
    const quint64 revision = message.revision;
    if (m_revisions.isSettled(revision)) {
        return false;
    }
    // The remembered ids also recognise a message that the limit has already cut from the list.
    if (m_revisions.remembers(message.id) || std::ranges::any_of(m_messages, [&](const ChatMessageDTO &listed) {
            return listed.id == message.id;
        })) {
        return false;
    }
    const quint64 contiguousBefore = m_revisions.contiguousRevision();
    if (!noteRevision(revision)) {
        return false;
    }
    m_revisions.remember(message.id);

    // The list is already in order: the new message goes after every message it does not precede, as a stable
    // sort of the list with the message appended would place it.
    const auto position = std::ranges::upper_bound(m_messages, message, &ChatTimeline::messagePrecedes);
    if (position == m_messages.begin() && m_messages.size() >= keptMessages) {
        return ChatRevisions::gapBefore(contiguousBefore, revision); // older than every kept message
    }
    m_messages.insert(position, message);
    // Only the message pushed out of the list can take unread state or the toast with it.
    std::optional<MessageID> evicted;
    if (m_messages.size() > keptMessages) {
        evicted = m_messages.takeFirst().id;
    }
    Q_EMIT messagesChanged();
    if (evicted) {
        if (m_hooks.evicted) {
            m_hooks.evicted(*evicted);
        }
        m_attention->forget(*evicted);
    }

    const bool listed = std::ranges::any_of(m_messages, [&](const ChatMessageDTO &m) {
        return m.id == message.id;
    });
    if (listed) {
        m_attention->noteListed(message);
    }
    return ChatRevisions::gapBefore(contiguousBefore, revision);
}

bool ChatTimeline::noteRevision(quint64 revision)
{
    const ChatRevisions::Noted noted = m_revisions.note(revision);
    if (noted == ChatRevisions::Noted::Ignored) {
        return false;
    }
    ++m_stateGeneration;
    if (noted == ChatRevisions::Noted::Overflowed && m_activeLifecycleGeneration) {
        requestResync(*m_activeLifecycleGeneration);
    }
    return true;
}

bool ChatTimeline::applyCleared(const ChatClearedPayload &cleared)
{
    if (cleared.partyId != m_context.party) {
        return false;
    }
    const quint64 revision = cleared.revision;
    // The reply to the chat's own clear and the same clear on the live stream are applied once.
    if (m_revisions.isSettled(revision)) {
        return false;
    }
    ++m_stateGeneration;
    m_revisions.applyCleared(revision);

    QList<ChatMessageDTO> kept;
    for (const ChatMessageDTO &message : std::as_const(m_messages)) {
        if (message.revision > revision) {
            kept.append(message);
        }
    }
    setMessages(std::move(kept));
    reconcileWithMessages();
    if (m_hooks.cleared) {
        m_hooks.cleared();
    }
    m_attention->showClearedNotice(cleared.clearedByUserId);
    return false;
}

bool ChatTimeline::applySnapshot(const QList<ChatMessageDTO> &snapshot,
                                 quint64 revision,
                                 quint64 lifecycleGeneration,
                                 quint64 stateGeneration)
{
    if (!acceptsSnapshot(revision, lifecycleGeneration, stateGeneration)) {
        return false;
    }
    applyKept(
        keptOfSnapshot(snapshot, revision, m_revisions.latestClearRevision(), m_context.party, m_context.assetHost),
        revision);
    return true;
}

bool ChatTimeline::acceptsSnapshot(quint64 revision, quint64 lifecycleGeneration, quint64 stateGeneration) const
{
    return m_activeLifecycleGeneration == lifecycleGeneration && m_stateGeneration == stateGeneration
           && revision >= m_revisions.snapshotRevision() && revision >= m_revisions.latestObservedRevision()
           && revision >= m_revisions.latestClearRevision();
}

QList<ChatMessageDTO> ChatTimeline::keptOfSnapshot(const QList<ChatMessageDTO> &snapshot,
                                                   quint64 revision,
                                                   quint64 latestClear,
                                                   const PartyID &party,
                                                   const QString &assetHost)
{
    QList<ChatMessageDTO> kept;
    QSet<MessageID> keptIDs;
    QSet<quint64> keptRevisions;
    for (const ChatMessageDTO &message : snapshot) {
        if (message.partyID != party || message.revision > revision || message.revision <= latestClear
            || !ChatMessageCheck::isAcceptableMessage(message, assetHost) || keptIDs.contains(message.id)
            || keptRevisions.contains(message.revision)) {
            continue;
        }
        keptIDs.insert(message.id);
        keptRevisions.insert(message.revision);
        kept.append(message);
    }
    std::ranges::stable_sort(kept, &ChatTimeline::messagePrecedes);
    if (kept.size() > keptMessages) {
        kept.remove(0, kept.size() - keptMessages);
    }
    return kept;
}

void ChatTimeline::applyKept(QList<ChatMessageDTO> kept, quint64 revision)
{
    // A clear that came while the list was worked out elsewhere takes what it covers: the list is in revision
    // order, so what goes is a front part, and the newest kept are those the clear leaves.
    const quint64 latestClear = m_revisions.latestClearRevision();
    kept.removeIf([latestClear](const ChatMessageDTO &message) {
        return message.revision <= latestClear;
    });
    m_revisions.applySnapshot(revision);
    setMessages(std::move(kept));
    for (const ChatMessageDTO &message : std::as_const(m_messages)) {
        m_revisions.remember(message.id);
    }
    ++m_stateGeneration;
    reconcileWithMessages();
}

bool ChatTimeline::messagePrecedes(const ChatMessageDTO &a, const ChatMessageDTO &b)
{
    if (a.revision != b.revision) {
        return a.revision < b.revision;
    }
    return a.id.description() < b.id.description();
}

void ChatTimeline::setMessages(QList<ChatMessageDTO> messages)
{
    hv::setNotifying(m_messages, std::move(messages), this, &ChatTimeline::messagesChanged);
}

void ChatTimeline::reconcileWithMessages()
{
    QSet<MessageID> listed;
    listed.reserve(m_messages.size());
    for (const ChatMessageDTO &message : std::as_const(m_messages)) {
        listed.insert(message.id);
    }
    if (m_hooks.reconciled) {
        m_hooks.reconciled(listed);
    }
    m_attention->keepListed(listed);
}

} // namespace hv

#include "moc_ChatTimeline.cpp"
