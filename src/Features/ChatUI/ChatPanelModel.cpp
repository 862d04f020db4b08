#include "Features/ChatUI/ChatPanelModel.h"

#include "Async/Detach.h"
#include "CoreModels/ChatTextValidation.h"
#include "CoreModels/Notifying.h"
#include "Features/ChatUI/ChatKinds.h"
#include "Features/ChatUI/ChatUiText.h"
#include "Features/ChatUI/PickedMediaFiles.h"

namespace hv::chatui {

using namespace Qt::StringLiterals;

namespace {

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

} // namespace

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
    ChatStore *store = m_store;
    ChatTimeline *timeline = &store->timeline();
    ChatOutbox *outbox = &store->outbox();
    ChatStaging *staging = &store->staging();
    connect(timeline, &ChatTimeline::messagesChanged, this, &ChatPanelModel::updateMessages);
    connect(&store->attachments(), &ChatAttachments::changed, this, &ChatPanelModel::updateMessages);
    connect(outbox, &ChatOutbox::pendingSendsChanged, this, &ChatPanelModel::updatePending);
    connect(staging, &ChatStaging::stagedChanged, this, &ChatPanelModel::updateStaged);
    connect(staging, &ChatStaging::stagedChanged, this, &ChatPanelModel::updateCanSend);
    connect(store, &ChatStore::isClearingChanged, this, &ChatPanelModel::updateCanSend);
    connect(outbox, &ChatOutbox::draftChanged, this, [this] {
        updateCanSend();
        Q_EMIT draftChanged();
    });
    for (auto changed :
         {&ChatTimeline::isLoadingChanged, &ChatTimeline::loadErrorChanged, &ChatTimeline::clearedNoticeChanged}) {
        connect(timeline, changed, this, &ChatPanelModel::listStateChanged);
    }
    connect(timeline, &ChatTimeline::isLoadingChanged, this, &ChatPanelModel::updateAnimateArrivals);
    connect(outbox, &ChatOutbox::sendErrorChanged, this, &ChatPanelModel::bannersChanged);
    connect(staging, &ChatStaging::mediaErrorChanged, this, &ChatPanelModel::bannersChanged);

    // The first look at the list is not an arrival: no scrolling, no "New messages".
    if (!store->timeline().messages().isEmpty()) {
        m_firstMessageID = store->timeline().messages().constFirst().id;
        m_lastMessageID = store->timeline().messages().constLast().id;
    }
    if (!store->outbox().pendingSends().isEmpty()) {
        m_lastPendingID = store->outbox().pendingSends().constLast().id;
    }
    updateMessages();
    updatePending();
    updateStaged();
    updateCanSend();
    updateAnimateArrivals();
}

ChatPanelModel::~ChatPanelModel() = default;

bool ChatPanelModel::showsLoading() const
{
    return m_store && m_store->timeline().isLoading() && m_store->timeline().messages().isEmpty();
}

QString ChatPanelModel::loadError() const
{
    return m_store && !showsLoading() ? m_store->timeline().loadErrorMessage() : QString();
}

QString ChatPanelModel::clearedNotice() const
{
    return m_store ? m_store->timeline().clearedNoticeText() : QString();
}

void ChatPanelModel::setDraft(const QString &draft)
{
    if (m_store) {
        // Text beyond what a message may hold is cut as it is typed or pasted, without a word.
        m_store->outbox().setDraft(ChatTextValidation::clamped(draft));
    }
}

void ChatPanelModel::updateCanSend()
{
    hv::setNotifying(m_canSend,
                     m_store && m_store->outbox().canSend(m_store->outbox().draft()),
                     this,
                     &ChatPanelModel::canSendChanged);
}

void ChatPanelModel::updateAnimateArrivals()
{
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
    m_messages.setRows(std::move(rows));
    Q_EMIT listStateChanged();

    std::optional<MessageID> first;
    std::optional<MessageID> last;
    if (!messages.isEmpty()) {
        first = messages.constFirst().id;
        last = messages.constLast().id;
    }
    const bool replacedAbove = std::exchange(m_firstMessageID, first) != first;
    if (last == m_lastMessageID) {
        // Rows that came or went above move the end too, and the view does not always say so: a reader at the newest
        // is kept there.
        if (replacedAbove && m_following && last) {
            Q_EMIT scrollRequested(last->description(), false);
        }
        return;
    }
    announceArrivals(messages, m_lastMessageID);
    m_lastMessageID = last;
    // A new last message, whatever made it so (an arrival, a removal, a new history): follow it when the list is at
    // its end, else say that something waits below.
    if (!last) {
        Q_EMIT showsNewMessagesChanged();
        return;
    }
    if (m_following) {
        Q_EMIT scrollRequested(last->description(), false);
    } else {
        setNewMessagesBelow(true);
    }
    Q_EMIT showsNewMessagesChanged();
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

    std::optional<QUuid> last;
    if (!m_store->outbox().pendingSends().isEmpty()) {
        last = m_store->outbox().pendingSends().constLast().id;
    }
    if (last == m_lastPendingID) {
        return;
    }
    m_lastPendingID = last;
    // The viewer's own send is followed wherever the list is.
    if (last) {
        Q_EMIT scrollRequested(last->toString(QUuid::WithoutBraces), true);
    }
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
        const QString id = item.id.toString(QUuid::WithoutBraces).toUpper();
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
    qsizetype after = messages.size();
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        if (messages[i].id == *previousLast) {
            after = i + 1;
            break;
        }
    }
    constexpr qsizetype kSpokenAtMost = 3;
    QStringList spoken;
    for (qsizetype i = messages.size() - 1; i >= after && spoken.size() < kSpokenAtMost; --i) {
        if (messages[i].senderUserID != m_deps.viewer) {
            spoken.prepend(messageAccessibilityLabel(messages[i]));
        }
    }
    if (!spoken.isEmpty()) {
        Q_EMIT arrived(spoken.join(u"\n"_s));
    }
}

void ChatPanelModel::setNewMessagesBelow(bool below)
{
    if (m_hasNewMessagesBelow != below) {
        m_hasNewMessagesBelow = below;
        Q_EMIT showsNewMessagesChanged();
    }
}

void ChatPanelModel::submit()
{
    if (!m_store || !m_store->outbox().canSend(m_store->outbox().draft())) {
        return;
    }
    hideRecents();
    // Not awaited, not kept: the store clears the draft as it takes it, so a second submit finds nothing to send.
    detach(m_store->outbox().sendDraft());
}

void ChatPanelModel::retryLoading()
{
    if (!m_store || m_store->liveTextOnly()) {
        return;
    }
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
    Q_EMIT showRecentsChanged();
    recents->deleteLater();
}

std::optional<ChatMessageDTO> ChatPanelModel::messageForKey(const QString &key) const
{
    if (!m_store) {
        return std::nullopt;
    }
    for (const ChatMessageDTO &message : m_store->timeline().messages()) {
        if (message.id.description() == key) {
            return message;
        }
    }
    return std::nullopt;
}

void ChatPanelModel::loadAttachment(const QString &messageKey)
{
    if (const auto message = messageForKey(messageKey)) {
        detach(m_store->attachments().loadAttachment(*message));
    }
}

void ChatPanelModel::tapAttachment(const QString &messageKey)
{
    const auto message = messageForKey(messageKey);
    if (!message) {
        return;
    }
    // A failed download is retried, never opened; once the error is gone the next tap opens it.
    if (m_store->attachments().errors().contains(message->id)) {
        m_store->attachments().retryAttachment(*message);
        return;
    }
    m_viewer = std::make_unique<AttachmentViewerModel>(m_store,
                                                       *message,
                                                       m_deps.players ? m_deps.players() : nullptr,
                                                       *m_deps.clock);
    Q_EMIT viewerChanged();
}

void ChatPanelModel::closeViewer()
{
    if (!m_viewer) {
        return;
    }
    // The view lets go of the viewer on this turn; it is deleted on a later one.
    AttachmentViewerModel *viewer = m_viewer.release();
    Q_EMIT viewerChanged();
    viewer->deleteLater();
}

void ChatPanelModel::useNewMessages()
{
    m_following = true;
    if (m_lastMessageID) {
        Q_EMIT scrollRequested(m_lastMessageID->description(), false);
    }
    setNewMessagesBelow(false);
}

void ChatPanelModel::setScrollGeometry(double contentHeight, double contentY, double viewHeight)
{
    const double distance = contentHeight - (contentY + viewHeight);
    const bool near = distance <= kNearBottomDistance;
    const bool fellBehind = distance > m_distanceToEnd + 0.5;
    m_distanceToEnd = distance;
    if (hv::setNotifying(m_isNearBottom, near, this, &ChatPanelModel::isNearBottomChanged) && near) {
        setNewMessagesBelow(false);
    }
    if (near) {
        m_following = true;
    } else if (m_readerScrolling) {
        m_following = false;
    } else if (m_following && fellBehind) {
        // The end moved away from a reader who was at it (rows came in faster than the list went after them, grew,
        // or were replaced above, or the view shrank): the list goes on to the end rather than leave them stranded.
        followToEnd();
    }
}

void ChatPanelModel::setReaderScrolling(bool scrolling)
{
    m_readerScrolling = scrolling;
    if (!scrolling && !m_isNearBottom) {
        m_following = false;
    }
}

void ChatPanelModel::followToEnd()
{
    if (m_store && !m_store->outbox().pendingSends().isEmpty()) {
        Q_EMIT scrollRequested(m_store->outbox().pendingSends().constLast().id.toString(QUuid::WithoutBraces), true);
    } else if (m_lastMessageID) {
        Q_EMIT scrollRequested(m_lastMessageID->description(), false);
    }
}

void ChatPanelModel::stageFiles(const QList<QUrl> &urls)
{
    if (m_store && m_deps.allowAttach) {
        stagePickedFiles(*m_store, urls);
    }
}

} // namespace hv::chatui

#include "moc_ChatPanelModel.cpp"
