/*
 * Turns the chat store's state into the rows, notices and banners the panel shows, and passes the
 * panel's actions back to the store. A store signal calls the update method for its part, which
 * rebuilds that part from the store rather than patching it. Messages and pending sends also feed
 * the list follower, which is told after the rows are in place. Actions that name a row carry its
 * key, and do nothing when the store is gone.
 */
#include "Features/ChatUI/ChatPanelModel.h"

#include "Async/Detach.h"
#include "CoreModels/Notifying.h"
#include "Features/ChatUI/ChatKinds.h"
#include "Features/ChatUI/ChatUiText.h"
#include "Features/ChatUI/PickedMediaFiles.h"

namespace hv::chatui {

using namespace Qt::StringLiterals;

namespace {

// A recorded error wins even when a picture is held. Only an image can be reported as loaded; a
// video stays pending whatever pictures the store has for it.
QString attachmentIdentifier(const ChatStore &store, const ChatMessageDTO &message)
{
    if (store.attachments().errors().contains(message.id)) {
        return u"party.chat.attachment.failed"_s;
    }
    if (message.attachment && message.attachment->kind == u"image"_s
        && store.attachments().images().contains(message.id)) {
        return u"party.chat.attachment.image.loaded"_s;
    }
    return u"party.chat.attachment.pending"_s;
}

ChatKinds::StagedPhase stagedPhase(const StagedAttachment &item)
{
    // Failed is tested first; what is neither failed nor ready counts as uploading.
    if (std::holds_alternative<StagedAttachment::Failed>(item.phase)) {
        return ChatKinds::StagedPhase::Failed;
    }
    return item.isReady() ? ChatKinds::StagedPhase::Ready : ChatKinds::StagedPhase::Uploading;
}

ChatKinds::PendingKind pendingKind(const PendingChatSend &pending)
{
    if (pending.kind == u"text"_s) {
        return ChatKinds::PendingKind::TextSend;
    }
    // A kind that is neither text nor video ends up as an image send.
    return isVideoKind(pending.kind) ? ChatKinds::PendingKind::VideoSend : ChatKinds::PendingKind::ImageSend;
}

QString pendingSymbol(ChatKinds::PendingKind kind)
{
    switch (kind) {
    case ChatKinds::PendingKind::TextSend:
        return {};
    case ChatKinds::PendingKind::ImageSend:
        return u"photo"_s;
    case ChatKinds::PendingKind::VideoSend:
        return u"film"_s;
    }
    return {};
}

QImage decodedPreview(const std::optional<QByteArray> &data)
{
    return data ? QImage::fromData(*data) : QImage();
}

//! The pending list's key of the newest send waiting; empty for none.
QString lastPendingKey(const ChatOutbox &outbox)
{
    // The key must be written just as updatePending() writes its row keys, or a scroll request
    // would name a row the list does not hold.
    return outbox.pendingSends().isEmpty() ? QString()
                                           : outbox.pendingSends().constLast().id.toString(QUuid::WithoutBraces);
}

} // namespace

// The order of setup matters: the follower needs the last keys, and updateMessages() uses the
// follower. The role names of the three lists stand in the same order as the values the update
// methods append, so a role added here needs its value at the same position there.
ChatPanelModel::ChatPanelModel(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_store(m_deps.store)
    , m_messages({"messageID",
                  "senderName",
                  "body",
                  "showSender",
                  "isOutgoing",
                  "hasAttachment",
                  "isVideo",
                  "bubbleWidth",
                  "bubbleHeight",
                  "accessibilityLabel",
                  "placeholder",
                  "image",
                  "attachmentFailed",
                  "attachmentIdentifier",
                  "attachmentLabel"},
                 "identifier",
                 u"party.chat.row."_s)
    , m_pending({"body", "kind", "isFailed", "preview", "placeholderSymbol", "accessibilityLabel"})
    , m_staged({"stageID", "kind", "preview", "hasPreview", "phase", "symbol", "accessibilityLabel", "cacheKey"},
               "identifier",
               u"party.chat.staged."_s)
{
    Q_ASSERT(m_store && m_deps.clock);
    m_attachments = new ChatBubbleAttachments(m_deps.store, *m_deps.clock, m_deps.players, this);
    m_composer = new ChatComposer(m_deps.store, this);
    // A message sent closes the recents strip it may have come from.
    connect(m_composer, &ChatComposer::submitting, this, &ChatPanelModel::hideRecents);
    ChatStore *store = m_store;
    ChatTimeline *timeline = &store->timeline();
    ChatOutbox *outbox = &store->outbox();
    ChatStaging *staging = &store->staging();
    connect(timeline, &ChatTimeline::messagesChanged, this, &ChatPanelModel::updateMessages);
    // Pictures and errors are part of the message rows, so an attachment change rebuilds them too.
    connect(&store->attachments(), &ChatAttachments::changed, this, &ChatPanelModel::updateMessages);
    connect(outbox, &ChatOutbox::pendingSendsChanged, this, &ChatPanelModel::updatePending);
    connect(staging, &ChatStaging::stagedChanged, this, &ChatPanelModel::updateStaged);
    for (auto changed : {&ChatTimeline::isLoadingChanged, &ChatTimeline::loadErrorChanged}) {
        connect(timeline, changed, this, &ChatPanelModel::updateListState);
    }
    connect(&timeline->attention(), &ChatAttention::clearedNoticeChanged, this, &ChatPanelModel::updateListState);
    connect(timeline, &ChatTimeline::isLoadingChanged, this, &ChatPanelModel::updateAnimateArrivals);
    connect(outbox, &ChatOutbox::sendErrorChanged, this, &ChatPanelModel::updateBanners);
    connect(staging, &ChatStaging::mediaErrorChanged, this, &ChatPanelModel::updateBanners);

    // The first look at the list is not an arrival: no scrolling, no "New messages".
    if (!store->timeline().messages().isEmpty()) {
        m_firstMessageID = store->timeline().messages().constFirst().id;
        m_lastMessageID = store->timeline().messages().constLast().id;
    }
    // With the ids set above, the updateMessages() call below finds the last message unchanged and
    // returns early. Left unset, they would make it treat that message as new.
    m_follow = new ChatListFollow(m_lastMessageID ? m_lastMessageID->description() : QString(),
                                  lastPendingKey(store->outbox()),
                                  this);
    updateMessages();
    updatePending();
    updateStaged();
    updateAnimateArrivals();
    updateBanners();
}

ChatPanelModel::~ChatPanelModel() = default;

void ChatPanelModel::updateListState()
{
    ChatListStateView state;
    if (m_store) {
        const ChatTimeline &timeline = m_store->timeline();
        // Loading shows just for an empty list; with rows on screen a reload gives no sign here,
        // and a load error stays visible.
        state.showsLoading = timeline.isLoading() && timeline.messages().isEmpty();
        state.loadError = state.showsLoading ? QString() : timeline.loadErrorMessage();
        state.clearedNotice = timeline.attention().clearedNoticeText();
    }
    hv::setNotifying(m_listState, std::move(state), this, &ChatPanelModel::listStateChanged);
}

void ChatPanelModel::updateBanners()
{
    ChatBannersView banners;
    if (m_store) {
        banners.sendError = m_store->outbox().sendErrorMessage();
        banners.mediaError = m_store->staging().mediaErrorMessage();
    }
    hv::setNotifying(m_banners, std::move(banners), this, &ChatPanelModel::bannersChanged);
}

void ChatPanelModel::updateAnimateArrivals()
{
    // Goes one way: the flag turns on once no load is running, and a later load does not turn it
    // off.
    if (m_store && !m_store->timeline().isLoading()) {
        hv::setNotifying(m_animateArrivals, true, this, &ChatPanelModel::animateArrivalsChanged);
    }
}

void ChatPanelModel::updateMessages()
{
    if (!m_store) {
        return;
    }
    const ChatStore &store = *m_store;
    const QList<ChatMessageDTO> &messages = store.timeline().messages();
    QList<KeyedListModel::Row> rows;
    rows.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const ChatMessageDTO &message = messages[i];
        const QSizeF bubble = attachmentBubbleSize(message);
        const bool failed = store.attachments().errors().contains(message.id);
        // The key is the text form of the message id, the same string ChatBubbleAttachments
        // compares to find a message. The sender shows at the start of a run: senders A, A, B give
        // true, false, true.
        rows.append({message.id.description(),
                     {message.id.description(),
                      message.senderDisplayName,
                      message.body,
                      i == 0 || messages[i - 1].senderUserID != message.senderUserID,
                      message.senderUserID == m_deps.viewer,
                      message.attachment.has_value(),
                      message.attachment && isVideoKind(message.attachment->kind),
                      bubble.width(),
                      bubble.height(),
                      messageAccessibilityLabel(message),
                      store.attachments().placeholders().value(message.id),
                      store.attachments().images().value(message.id),
                      failed,
                      attachmentIdentifier(store, message),
                      failed ? u"Attachment failed. Retry download"_s : u"Open attachment"_s}});
    }
    // The rows go in before the follower is told, so the row it asks the view to scroll to is
    // already in the model.
    m_messages.setRows(std::move(rows));
    updateListState();

    std::optional<MessageID> first;
    std::optional<MessageID> last;
    if (!messages.isEmpty()) {
        first = messages.constFirst().id;
        last = messages.constLast().id;
    }
    // exchange() stores the new first id and hands back the old one for the comparison. If older
    // messages load and the ids go from 5 to 9 into 2 to 9, the first differs while the last stays
    // 9, so the follower hears that the end moved and nothing is announced.
    const bool replacedAbove = std::exchange(m_firstMessageID, first) != first;
    if (last == m_lastMessageID) {
        // Rows that came or went above move the end too.
        if (replacedAbove) {
            m_follow->rowsReplacedAbove();
        }
        return;
    }
    // Must run before m_lastMessageID is overwritten, as the old value marks where the arrivals
    // begin.
    announceArrivals(messages, m_lastMessageID);
    m_lastMessageID = last;
    m_follow->setLastMessage(last ? last->description() : QString());
}

void ChatPanelModel::updatePending()
{
    if (!m_store) {
        return;
    }
    QList<KeyedListModel::Row> rows;
    for (const PendingChatSend &pending : m_store->outbox().pendingSends()) {
        const ChatKinds::PendingKind kind = pendingKind(pending);
        rows.append({pending.id.toString(QUuid::WithoutBraces),
                     {pending.body,
                      static_cast<int>(kind),
                      pending.isFailed(),
                      decodedPreview(pending.previewImageData),
                      pendingSymbol(kind),
                      pendingAccessibilityLabel(pending)}});
    }
    m_pending.setRows(std::move(rows));
    // The follower ignores a key it already has, so a change to a waiting send does not scroll the
    // list.
    m_follow->setLastPending(lastPendingKey(m_store->outbox()));
}

void ChatPanelModel::updateStaged()
{
    if (!m_store) {
        return;
    }
    QList<KeyedListModel::Row> rows;
    const QList<StagedAttachment> &staged = m_store->staging().staged();
    for (qsizetype i = 0; i < staged.size(); ++i) {
        const StagedAttachment &item = staged[i];
        // Upper case, unlike the pending keys. Reading the key back into a QUuid ignores case, so
        // removeStaged() and tapStaged() still match.
        const QString id = item.id.toString(QUuid::WithoutBraces).toUpper();
        // An absent preview and an empty one look the same to the row: empty bytes, with
        // hasPreview false.
        rows.append({id,
                     {id,
                      item.kind,
                      item.preview.value_or(QByteArray()),
                      item.preview.has_value() && !item.preview->isEmpty(),
                      static_cast<int>(stagedPhase(item)),
                      isVideoKind(item.kind) ? u"film"_s : u"photo"_s,
                      stagedAccessibilityLabel(item, int(i)),
                      QString(u"staged-"_s + id)}});
    }
    m_staged.setRows(std::move(rows));
}

void ChatPanelModel::announceArrivals(const QList<ChatMessageDTO> &messages,
                                      const std::optional<MessageID> &previousLast)
{
    // Only messages after the one that was newest: a first load or a replaced history brings no arrivals.
    if (!previousLast) {
        return;
    }
    // Stays at the end when the old last message is no longer in the list, so a replaced history
    // announces nothing.
    qsizetype after = messages.size();
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        if (messages[i].id == *previousLast) {
            after = i + 1;
            break;
        }
    }
    constexpr qsizetype kSpokenAtMost = 3;
    QStringList spoken;
    // Walks back from the newest and prepends, so the newest three are kept but spoken oldest
    // first. The viewer's own messages take no place: with arrivals at 5 to 9 and 8 being the
    // viewer's, 6, 7 and 9 are spoken.
    for (qsizetype i = messages.size() - 1; i >= after && spoken.size() < kSpokenAtMost; --i) {
        if (messages[i].senderUserID != m_deps.viewer) {
            spoken.prepend(messageAccessibilityLabel(messages[i]));
        }
    }
    if (!spoken.isEmpty()) {
        Q_EMIT arrived(spoken.join(u"\n"_s));
    }
}

void ChatPanelModel::retryLoading()
{
    if (!m_store || m_store->liveTextOnly()) {
        return;
    }
    // Without an active generation no resync is asked for. With one, the earlier resync is
    // cancelled before the new request goes in.
    if (const auto generation = m_store->timeline().activeLifecycleGeneration()) {
        m_store->timeline().cancelResync();
        m_store->timeline().requestResync(*generation);
    }
}

void ChatPanelModel::dismissSendError()
{
    if (m_store) {
        m_store->outbox().dismissSendError();
    }
}

void ChatPanelModel::dismissMediaError()
{
    if (m_store) {
        m_store->staging().dismissMediaError();
    }
}

// Returns a copy, so callers may hold it while the store changes its list. It is empty when the
// store is gone, which lets callers that got a send use m_store without a check of their own.
std::optional<PendingChatSend> ChatPanelModel::pendingForKey(const QString &key) const
{
    if (!m_store) {
        return std::nullopt;
    }
    const QUuid id(key);
    for (const PendingChatSend &pending : m_store->outbox().pendingSends()) {
        if (pending.id == id) {
            return pending;
        }
    }
    return std::nullopt;
}

void ChatPanelModel::retryPending(const QString &key)
{
    if (const auto pending = pendingForKey(key); pending && pending->isFailed()) {
        m_store->outbox().retryFailedSend(pending->id);
    }
}

void ChatPanelModel::discardPending(const QString &key)
{
    // Unlike a retry, this takes a send whether or not it has failed.
    if (const auto pending = pendingForKey(key)) {
        m_store->outbox().discardPendingSend(pending->id);
    }
}

void ChatPanelModel::removeStaged(const QString &key)
{
    if (m_store) {
        m_store->staging().removeStaged(QUuid(key));
    }
}

void ChatPanelModel::tapStaged(const QString &key)
{
    if (!m_store) {
        return;
    }
    const QUuid id(key);
    for (const StagedAttachment &item : m_store->staging().staged()) {
        if (item.id == id && std::holds_alternative<StagedAttachment::Failed>(item.phase)) {
            m_store->staging().retryStagedUpload(id);
            // Leaves the loop at once, as the retry may change the list being walked.
            return;
        }
    }
}

void ChatPanelModel::toggleRecents()
{
    if (m_recents) {
        hideRecents();
        return;
    }
    // A fresh strip each time it shows, which reads the permission and loads.
    m_recents = std::make_unique<RecentsStripModel>(m_store, m_deps.recents);
    Q_EMIT showRecentsChanged();
}

void ChatPanelModel::hideRecents()
{
    if (!m_recents) {
        return;
    }
    // The view lets go of the strip on this turn; it is deleted on a later one.
    RecentsStripModel *recents = m_recents.release();
    // The pointer is already empty here, so a listener that calls back finds the strip closed and
    // cannot delete it twice.
    Q_EMIT showRecentsChanged();
    recents->deleteLater();
}

void ChatPanelModel::stageFiles(const QList<QUrl> &urls)
{
    // Files are dropped without a message when the panel was set up without attaching.
    if (m_store && m_deps.allowAttach) {
        stagePickedFiles(*m_store, urls);
    }
}

} // namespace hv::chatui

#include "moc_ChatPanelModel.cpp"
