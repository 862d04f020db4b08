#include "Features/Chat/ChatAttention.h"

#include "CoreModels/Notifying.h"

namespace hv {

using namespace Qt::StringLiterals;

ChatAttention::ChatAttention(ChatContext context, QObject *parent)
    : QObject(parent)
    , m_context(std::move(context))
{ }

// The expiry timers are stopped by their handles.
ChatAttention::~ChatAttention() = default;

void ChatAttention::setPanelOpen(bool open)
{
    hv::setNotifying(m_panelOpen, open, this, &ChatAttention::panelOpenChanged);
    // Runs on every assignment: opening an open panel still marks what arrived meanwhile as read.
    if (m_panelOpen) {
        m_unreadIDs.clear();
        setUnreadCount();
        m_toastExpiry.reset();
        hv::setNotifying(m_toast, std::nullopt, this, &ChatAttention::toastChanged);
    }
}

void ChatAttention::noteListed(const ChatMessageDTO &message)
{
    if (m_panelOpen || message.senderUserID == m_context.viewer) {
        return;
    }
    m_unreadIDs.insert(message.id);
    setUnreadCount();
    showToast(message);
}

void ChatAttention::forget(const MessageID &id)
{
    m_unreadIDs.remove(id);
    setUnreadCount();
    if (m_toast && m_toast->id == id) {
        hideToast();
    }
}

void ChatAttention::keepListed(const QSet<MessageID> &listed)
{
    m_unreadIDs.intersect(listed);
    setUnreadCount();
    if (m_toast && !listed.contains(m_toast->id)) {
        hideToast();
    }
}

void ChatAttention::hideToast()
{
    m_toastExpiry.reset();
    m_toast.reset();
    Q_EMIT toastChanged();
}

void ChatAttention::setUnreadCount()
{
    hv::setNotifying(m_unread, int(m_unreadIDs.size()), this, &ChatAttention::unreadChanged);
}

void ChatAttention::showToast(const ChatMessageDTO &message)
{
    hv::setNotifying(m_toast, std::optional(message), this, &ChatAttention::toastChanged);
    // A newer toast restarts the time; one that something else removed or replaced is left alone.
    m_toastExpiry = m_context.clock.schedule(m_context.clock.now() + toastTime, [this, id = message.id] {
        if (m_toast && m_toast->id == id) {
            m_toast.reset();
            Q_EMIT toastChanged();
        }
    });
}

void ChatAttention::showClearedNotice(const std::optional<UserID> &clearedBy)
{
    QString text;
    if (clearedBy == m_context.viewer) {
        text = u"You cleared the chat"_s;
    } else {
        const std::optional<QString> name =
            clearedBy && m_context.memberName ? m_context.memberName(*clearedBy) : std::nullopt;
        text = name.value_or(u"Someone"_s) + u" cleared the chat"_s;
    }
    hv::setNotifying(m_clearedNotice, std::optional(text), this, &ChatAttention::clearedNoticeChanged);
    m_noticeExpiry = m_context.clock.schedule(m_context.clock.now() + clearedNoticeTime, [this] {
        hv::setNotifying(m_clearedNotice, std::nullopt, this, &ChatAttention::clearedNoticeChanged);
    });
}

} // namespace hv

#include "moc_ChatAttention.cpp"
