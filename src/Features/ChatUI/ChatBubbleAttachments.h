#pragma once

#include "Async/Clock.h"
#include "Features/Chat/ChatStore.h"
#include "Features/ChatUI/AttachmentViewerModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <qqmlintegration.h>

#include <memory>
#include <optional>

namespace hv::chatui {

//! The attachments of the chat list's bubbles: each brought from the store as its bubble comes on screen, a tap that
//! retries a failed download or opens the viewer, and the viewer while it is open. A fresh viewer, with a new player,
//! each time one opens.
class ChatBubbleAttachments : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the chat panel")
    Q_PROPERTY(hv::chatui::AttachmentViewerModel *viewer READ viewer NOTIFY viewerChanged)

public:
    //! The store and the clock outlive the attachments; `players` may be empty, when videos show their error.
    ChatBubbleAttachments(ChatStore *store,
                          Clock &clock,
                          AttachmentViewerModel::PlayerFactory players,
                          QObject *parent = nullptr);
    ~ChatBubbleAttachments() override;

    AttachmentViewerModel *viewer() const { return m_viewer.get(); }

    //! A bubble came on screen: the store brings its picture.
    Q_INVOKABLE void load(const QString &messageKey);
    //! A tap on a bubble: retries a failed download, else opens the viewer.
    Q_INVOKABLE void tap(const QString &messageKey);
    Q_INVOKABLE void closeViewer();

Q_SIGNALS:
    void viewerChanged();

private:
    std::optional<ChatMessageDTO> messageForKey(const QString &key) const;

    QPointer<ChatStore> m_store;
    Clock &m_clock;
    AttachmentViewerModel::PlayerFactory m_players;
    std::unique_ptr<AttachmentViewerModel> m_viewer;
};

} // namespace hv::chatui
