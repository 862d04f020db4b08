#pragma once

#include "Async/Clock.h"
#include "DesignSystem/KeyedListModel.h"
#include "Features/Chat/ChatStore.h"
#include "Features/ChatUI/AttachmentViewerModel.h"
#include "Features/ChatUI/ChatBubbleAttachments.h"
#include "Features/ChatUI/ChatComposer.h"
#include "Features/ChatUI/ChatListFollow.h"
#include "Features/ChatUI/ChatThumbnails.h"
#include "Features/ChatUI/RecentsStripModel.h"

#include <QObject>
#include <QPointer>
#include <qqmlintegration.h>

#include <memory>
#include <optional>

namespace hv::chatui {

//! What the list says of its history, in place of or over the rows.
struct ChatListStateView
{
    Q_GADGET
    QML_VALUE_TYPE(chatListStateView)

    Q_PROPERTY(bool showsLoading MEMBER showsLoading)
    Q_PROPERTY(QString loadError MEMBER loadError)
    Q_PROPERTY(QString clearedNotice MEMBER clearedNotice)

public:
    //! The history is loading and nothing is there to show meanwhile.
    bool showsLoading = false;
    //! Why the history did not load; empty while it loads or when it did.
    QString loadError;
    QString clearedNotice;

    bool operator==(const ChatListStateView &) const = default;
};

//! The banners over the composer: a send or an attachment that failed. Empty when there is nothing to say.
struct ChatBannersView
{
    Q_GADGET
    QML_VALUE_TYPE(chatBannersView)

    Q_PROPERTY(QString sendError MEMBER sendError)
    Q_PROPERTY(QString mediaError MEMBER mediaError)

public:
    QString sendError;
    QString mediaError;

    bool operator==(const ChatBannersView &) const = default;
};

//! The in-call chat of one party: the rows, banners, tray and composer (`composer`) the panel draws, all derived from
//! the party's chat store, and the controls' calls into it. Its own state is the panel's view state: whether the
//! recents strip shows, the bubbles' attachments and the open viewer (`attachments`), and where the list stands against
//! its newest row (`follow`, a ChatListFollow the panel tells of each new last message and send).
class ChatPanelModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the chat surface of the in-call screen")
    Q_PROPERTY(hv::KeyedListModel *messages READ messages CONSTANT)
    Q_PROPERTY(hv::KeyedListModel *pending READ pending CONSTANT)
    Q_PROPERTY(hv::KeyedListModel *staged READ staged CONSTANT)
    Q_PROPERTY(hv::chatui::ThumbnailCache *thumbnails READ thumbnails CONSTANT)
    Q_PROPERTY(hv::chatui::ChatListStateView listState READ listState NOTIFY listStateChanged)
    Q_PROPERTY(hv::chatui::ChatBannersView banners READ banners NOTIFY bannersChanged)
    Q_PROPERTY(hv::chatui::ChatComposer *composer READ composer CONSTANT)
    Q_PROPERTY(bool allowAttach READ allowAttach CONSTANT)
    Q_PROPERTY(bool showRecents READ showRecents NOTIFY showRecentsChanged)
    Q_PROPERTY(hv::chatui::RecentsStripModel *recents READ recents NOTIFY showRecentsChanged)
    Q_PROPERTY(hv::chatui::ChatListFollow *follow READ follow CONSTANT)
    Q_PROPERTY(bool animateArrivals READ animateArrivals NOTIFY animateArrivalsChanged)
    Q_PROPERTY(hv::chatui::ChatBubbleAttachments *attachments READ attachments CONSTANT)

public:
    struct Dependencies
    {
        ChatStore *store = nullptr; // required; outlives the panel
        UserID viewer;
        bool allowAttach = true;
        Clock *clock = nullptr; // required; outlives the panel
        AttachmentViewerModel::PlayerFactory players; // none: videos show their error
        RecentsStripModel::Dependencies recents; // the library and its permission; none: "All" only
        ThumbnailCache *thumbnails = nullptr; // the app's decoded thumbnails; none: decoded each time
    };

    explicit ChatPanelModel(Dependencies dependencies, QObject *parent = nullptr);
    ~ChatPanelModel() override;

    KeyedListModel *messages() { return &m_messages; }
    KeyedListModel *pending() { return &m_pending; }
    KeyedListModel *staged() { return &m_staged; }
    ThumbnailCache *thumbnails() const { return m_deps.thumbnails; }
    const ChatListStateView &listState() const { return m_listState; }
    const ChatBannersView &banners() const { return m_banners; }
    //! The draft and Send.
    ChatComposer *composer() const { return m_composer; }
    bool allowAttach() const { return m_deps.allowAttach; }
    bool showRecents() const { return m_recents != nullptr; }
    RecentsStripModel *recents() const { return m_recents.get(); }
    //! The list's scrolling against its newest row, and "New messages".
    ChatListFollow *follow() const { return m_follow; }
    bool animateArrivals() const { return m_animateArrivals; }
    //! The bubbles' attachments and the viewer.
    ChatBubbleAttachments *attachments() const { return m_attachments; }

    // ---- controls ----
    Q_INVOKABLE void retryLoading();
    Q_INVOKABLE void dismissSendError();
    Q_INVOKABLE void dismissMediaError();
    Q_INVOKABLE void retryPending(const QString &key);
    Q_INVOKABLE void discardPending(const QString &key);
    Q_INVOKABLE void removeStaged(const QString &key);
    //! A tap on a tray item: retries a failed upload, else nothing.
    Q_INVOKABLE void tapStaged(const QString &key);
    Q_INVOKABLE void toggleRecents();
    //! Files dropped on the panel or picked in the file chooser.
    Q_INVOKABLE void stageFiles(const QList<QUrl> &urls);

Q_SIGNALS:
    void listStateChanged();
    void bannersChanged();
    void showRecentsChanged();
    void animateArrivalsChanged();
    //! Messages of other members came after the newest one the list held, as a screen reader reads them ("Ben:
    //! See you there"; of several that come at once, the newest three, oldest first). Not for a history that loads or
    //! is replaced.
    void arrived(const QString &sentence);

private:
    void updateMessages();
    void updatePending();
    void updateStaged();
    void updateListState();
    void updateBanners();
    void updateAnimateArrivals();
    void announceArrivals(const QList<ChatMessageDTO> &messages, const std::optional<MessageID> &previousLast);
    void hideRecents();
    std::optional<PendingChatSend> pendingForKey(const QString &key) const;

    Dependencies m_deps;
    QPointer<ChatStore> m_store;
    KeyedListModel m_messages;
    KeyedListModel m_pending;
    KeyedListModel m_staged;
    ChatListStateView m_listState;
    ChatBannersView m_banners;
    bool m_animateArrivals = false;
    std::optional<MessageID> m_firstMessageID;
    std::optional<MessageID> m_lastMessageID;
    ChatListFollow *m_follow = nullptr;
    std::unique_ptr<RecentsStripModel> m_recents;
    ChatBubbleAttachments *m_attachments = nullptr;
    ChatComposer *m_composer = nullptr;
};

} // namespace hv::chatui
