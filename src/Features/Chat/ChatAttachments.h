#pragma once

#include "CoreModels/ChatRecords.h"
#include "Features/Chat/ChatContext.h"

#include <QCoroTask>

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>

namespace hv {

//! A party's chat attachments as the list shows them: downloaded bytes and rendered images within their budgets,
//! blurhash placeholders and a line for each message whose attachment failed. Videos are streamed by the viewer,
//! never downloaded here. Lives on the main thread; made by whoever builds the chat, which outlives its store.
class ChatAttachments : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 maxDownloadBytes = 26'214'400;
    static constexpr qint64 dataCacheBudget = 52'428'800;
    static constexpr qint64 imageCacheBudget = 100'663'296;
    static constexpr int renderSide = 2048;
    static constexpr int placeholderSide = 32;

    explicit ChatAttachments(ChatContext context, QObject *parent = nullptr);
    ~ChatAttachments() override;

    //! Downloaded bytes and rendered images of image attachments, blurhash placeholders of images and videos (a
    //! video's comes from the poster its sender made), and per-message error lines.
    const QHash<MessageID, QByteArray> &data() const { return m_data; }
    qint64 cacheBytes() const { return m_dataBytes; }
    const QHash<MessageID, QImage> &images() const { return m_images; }
    qint64 imageCacheBytes() const { return m_imageBytes; }
    const QHash<MessageID, QImage> &placeholders() const { return m_placeholders; }
    const QHash<MessageID, QString> &errors() const { return m_errors; }
    //! Off, late results are dropped and nothing new is kept (the chat's lifecycle ended).
    void setAcceptsMediaWork(bool accepts) { m_acceptsMediaWork = accepts; }

    //! Brings a message's image to the screen: its placeholder first, then the bytes (downloaded once, with one
    //! link refresh from the history), then the image rendered off the main thread. A video gets its placeholder
    //! only. Never fails.
    QCoro::Task<void> loadAttachment(ChatMessageDTO message, std::stop_token token = {});
    //! Forgets the message's bytes, image and error (not its placeholder) and loads it again.
    void retryAttachment(const ChatMessageDTO &message);
    //! The message's attachment as the history holds it now, with a fresh link (told by `refreshed`).
    QCoro::Task<std::optional<ChatAttachmentDTO>> refreshedAttachment(ChatMessageDTO message);

    //! The source of `message`'s video; none when it has no attachment or its address is not trusted. No network.
    std::optional<ChatVideoSource> videoSource(const ChatMessageDTO &message) const;
    //! A fresh source from the history; none, with "Couldn't load video", when it cannot be had.
    QCoro::Task<std::optional<ChatVideoSource>> loadVideoSource(ChatMessageDTO message);
    //! The viewer's player failed: the message shows "Couldn't load video".
    void reportVideoFailure(const MessageID &id);

    //! Everything kept for a message goes (the list let it go).
    void forget(const MessageID &id);
    //! Everything kept for a message not in `keeping` goes.
    void prune(const QSet<MessageID> &keeping);
    //! Everything goes (the chat was cleared).
    void clear();
    //! The renders running are dropped; downloads go on.
    void cancelRenders();

Q_SIGNALS:
    //! Any of the attachment maps changed.
    void changed();
    //! The history holds a fresher copy of a message (a new link): the list takes it.
    void refreshed(const ChatMessageDTO &message);

private:
    QCoro::Task<void> fetchData(ChatMessageDTO message, std::stop_token token);
    void cacheData(const QByteArray &bytes, const MessageID &id);
    void cacheImage(const QImage &image, const MessageID &id);
    void forgetData(const MessageID &id);
    void forgetImage(const MessageID &id);
    void cancelRender(const MessageID &id);

    const ChatContext m_context;
    bool m_acceptsMediaWork = true;

    QHash<MessageID, QByteArray> m_data;
    QList<MessageID> m_dataOrder;
    qint64 m_dataBytes = 0;
    QHash<MessageID, QImage> m_images;
    QList<MessageID> m_imageOrder;
    qint64 m_imageBytes = 0;
    QHash<MessageID, QImage> m_placeholders;
    QHash<MessageID, QString> m_errors;
    QSet<MessageID> m_fetches;
    //! The cancel flag of the render running for a message; the render checks it before its work.
    QHash<MessageID, std::shared_ptr<std::atomic<bool>>> m_renderTasks;
    QHash<MessageID, QUuid> m_renderGenerations;
};

} // namespace hv
