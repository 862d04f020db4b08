#pragma once

#include "Async/Clock.h"
#include "CoreModels/ChatRecords.h"
#include "Features/Chat/ChatContext.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace hv {

//! What of a party's chat asks for the viewer while the panel is closed: the unread count, the toast of the newest
//! message and the notice that the chat was cleared, with whether the panel is open. The timeline tells it what
//! arrived and what the list let go; the toast and the notice expire on the chat's clock.
class ChatAttention : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int unread READ unread NOTIFY unreadChanged)
    Q_PROPERTY(QString clearedNotice READ clearedNoticeText NOTIFY clearedNoticeChanged)
    Q_PROPERTY(bool panelOpen READ panelOpen WRITE setPanelOpen NOTIFY panelOpenChanged)

public:
    static constexpr Clock::Duration toastTime = std::chrono::seconds(6);
    static constexpr Clock::Duration clearedNoticeTime = std::chrono::seconds(4);

    explicit ChatAttention(ChatContext context, QObject *parent = nullptr);
    ~ChatAttention() override;

    int unread() const { return m_unread; }
    const std::optional<ChatMessageDTO> &toast() const { return m_toast; }
    const std::optional<QString> &clearedNotice() const { return m_clearedNotice; }
    QString clearedNoticeText() const { return m_clearedNotice.value_or(QString()); }
    bool panelOpen() const { return m_panelOpen; }
    //! Opening the panel (also when it is open already) marks everything read and hides the toast.
    void setPanelOpen(bool open);

    //! A message was listed: unread and toasted while the panel is closed, unless the viewer sent it.
    void noteListed(const ChatMessageDTO &message);
    //! The list let `id` go: it is no longer unread, nor toasted.
    void forget(const MessageID &id);
    //! The list changed as a whole: what is not in `listed` is no longer unread, nor toasted.
    void keepListed(const QSet<MessageID> &listed);
    //! Shows who cleared the chat for a while.
    void showClearedNotice(const std::optional<UserID> &clearedBy);

Q_SIGNALS:
    void unreadChanged();
    void toastChanged();
    void clearedNoticeChanged();
    void panelOpenChanged();

private:
    void hideToast();
    void setUnreadCount();
    void showToast(const ChatMessageDTO &message);

    const ChatContext m_context;
    int m_unread = 0;
    QSet<MessageID> m_unreadIDs;
    std::optional<ChatMessageDTO> m_toast;
    std::optional<QString> m_clearedNotice;
    bool m_panelOpen = false;
    std::unique_ptr<TimerHandle> m_toastExpiry;
    std::unique_ptr<TimerHandle> m_noticeExpiry;
};

} // namespace hv
