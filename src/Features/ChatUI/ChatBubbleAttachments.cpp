#include "Features/ChatUI/ChatBubbleAttachments.h"

#include "Async/Detach.h"

namespace hv::chatui {

ChatBubbleAttachments::ChatBubbleAttachments(ChatStore *store,
                                             Clock &clock,
                                             AttachmentViewerModel::PlayerFactory players,
                                             QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_clock(clock)
    , m_players(std::move(players))
{ }

ChatBubbleAttachments::~ChatBubbleAttachments() = default;

std::optional<ChatMessageDTO> ChatBubbleAttachments::messageForKey(const QString &key) const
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

void ChatBubbleAttachments::load(const QString &messageKey)
{
    if (const auto message = messageForKey(messageKey)) {
        detach(m_store->attachments().loadAttachment(*message));
    }
}

void ChatBubbleAttachments::tap(const QString &messageKey)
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
    m_viewer = std::make_unique<AttachmentViewerModel>(m_store, *message, m_players ? m_players() : nullptr, m_clock);
    Q_EMIT viewerChanged();
}

void ChatBubbleAttachments::closeViewer()
{
    if (!m_viewer) {
        return;
    }
    // The view lets go of the viewer on this turn; it is deleted on a later one.
    AttachmentViewerModel *viewer = m_viewer.release();
    Q_EMIT viewerChanged();
    viewer->deleteLater();
}

} // namespace hv::chatui

#include "moc_ChatBubbleAttachments.cpp"
