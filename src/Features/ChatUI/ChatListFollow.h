#pragma once

#include <QObject>
#include <QString>
#include <qqmlintegration.h>

namespace hv::chatui {

//! Where the chat list stands against its newest row, and when it should go there. The view reports its geometry
//! (`setScrollGeometry`) and the reader's own scrolling (`setReaderScrolling`) and follows `scrollRequested`; the panel
//! tells it of each new last message and pending send. A reader at the newest message stays there while the content
//! grows, however fast: only their own scrolling takes the list away from the end, and then a new message shows
//! "New messages" instead.
class ChatListFollow : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the chat panel")
    Q_PROPERTY(bool isNearBottom READ isNearBottom NOTIFY isNearBottomChanged)
    Q_PROPERTY(bool showsNewMessages READ showsNewMessages NOTIFY showsNewMessagesChanged)

public:
    //! How close to the end of its content the list must be to count as at the bottom, in points.
    static constexpr double kNearBottomDistance = 64;

    //! The keys of the newest message and pending send the list holds at first (empty for none): the first look at
    //! the list is no arrival, so nothing scrolls for them.
    ChatListFollow(QString lastMessageKey, QString lastPendingKey, QObject *parent = nullptr);

    bool isNearBottom() const { return m_isNearBottom; }
    bool hasNewMessagesBelow() const { return m_hasNewMessagesBelow; }
    bool showsNewMessages() const { return m_hasNewMessagesBelow && !m_lastMessageKey.isEmpty(); }

    //! A new last message (empty: the list is empty), whatever made it so: an arrival, a removal, a new history.
    void setLastMessage(const QString &key);
    //! Rows came or went above while the last message stayed: the end moved, and the view does not always say so.
    void rowsReplacedAbove();
    //! The newest of the viewer's own sends waiting (empty for none); a new one is followed wherever the list is.
    void setLastPending(const QString &key);

    //! "New messages": goes to the message that was last when the control was drawn.
    Q_INVOKABLE void useNewMessages();
    //! The list's scroll geometry, whenever it changes.
    Q_INVOKABLE void setScrollGeometry(double contentHeight, double contentY, double viewHeight);
    //! The reader's hand on the list (a drag, a flick, the wheel, the scroll bar) starts or ends.
    Q_INVOKABLE void setReaderScrolling(bool scrolling);

Q_SIGNALS:
    void isNearBottomChanged();
    void showsNewMessagesChanged();
    //! The list should bring the row with `key` to its bottom edge; `pending` says which list holds it.
    void scrollRequested(const QString &key, bool pending);

private:
    void setNewMessagesBelow(bool below);
    void followToEnd();

    QString m_lastMessageKey;
    QString m_lastPendingKey;
    bool m_isNearBottom = true;
    //! The reader is at the newest message: arrivals and growing rows are followed.
    bool m_following = true;
    bool m_readerScrolling = false;
    //! How far the list's end was below the view at the last report, in points.
    double m_distanceToEnd = 0;
    bool m_hasNewMessagesBelow = false;
};

} // namespace hv::chatui
