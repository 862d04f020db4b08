#include "Features/ChatUI/ChatListFollow.h"

#include "CoreModels/Notifying.h"

namespace hv::chatui {

ChatListFollow::ChatListFollow(QString lastMessageKey, QString lastPendingKey, QObject *parent)
    : QObject(parent)
    , m_lastMessageKey(std::move(lastMessageKey))
    , m_lastPendingKey(std::move(lastPendingKey))
{ }

void ChatListFollow::setLastMessage(const QString &key)
{
    m_lastMessageKey = key;
    if (key.isEmpty()) {
        Q_EMIT showsNewMessagesChanged();
        return;
    }
    // Followed when the list is at its end, else something waits below.
    if (m_following) {
        Q_EMIT scrollRequested(key, false);
    } else {
        setNewMessagesBelow(true);
    }
    Q_EMIT showsNewMessagesChanged();
}

void ChatListFollow::rowsReplacedAbove()
{
    // A reader at the newest is kept there.
    if (m_following && !m_lastMessageKey.isEmpty()) {
        Q_EMIT scrollRequested(m_lastMessageKey, false);
    }
}

void ChatListFollow::setLastPending(const QString &key)
{
    if (key == m_lastPendingKey) {
        return;
    }
    m_lastPendingKey = key;
    if (!key.isEmpty()) {
        Q_EMIT scrollRequested(key, true);
    }
}

void ChatListFollow::setNewMessagesBelow(bool below)
{
    if (m_hasNewMessagesBelow != below) {
        m_hasNewMessagesBelow = below;
        Q_EMIT showsNewMessagesChanged();
    }
}

void ChatListFollow::useNewMessages()
{
    m_following = true;
    if (!m_lastMessageKey.isEmpty()) {
        Q_EMIT scrollRequested(m_lastMessageKey, false);
    }
    setNewMessagesBelow(false);
}

void ChatListFollow::setScrollGeometry(double contentHeight, double contentY, double viewHeight)
{
    const double distance = contentHeight - (contentY + viewHeight);
    const bool near = distance <= kNearBottomDistance;
    const bool fellBehind = distance > m_distanceToEnd + 0.5;
    m_distanceToEnd = distance;
    if (hv::setNotifying(m_isNearBottom, near, this, &ChatListFollow::isNearBottomChanged) && near) {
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

void ChatListFollow::setReaderScrolling(bool scrolling)
{
    m_readerScrolling = scrolling;
    if (!scrolling && !m_isNearBottom) {
        m_following = false;
    }
}

void ChatListFollow::followToEnd()
{
    if (!m_lastPendingKey.isEmpty()) {
        Q_EMIT scrollRequested(m_lastPendingKey, true);
    } else if (!m_lastMessageKey.isEmpty()) {
        Q_EMIT scrollRequested(m_lastMessageKey, false);
    }
}

} // namespace hv::chatui

#include "moc_ChatListFollow.cpp"
