#pragma once

#include "Features/Chat/ChatStore.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <qqmlintegration.h>

namespace hv::chatui {

//! The chat's composer: the draft the input edits and whether Send can send it (text, or staged media that is ready,
//! while the chat is not being cleared). The draft lives in the store's outbox, so it outlasts the panel.
class ChatComposer : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the chat panel")
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)

public:
    //! The store outlives the composer.
    explicit ChatComposer(ChatStore *store, QObject *parent = nullptr);

    QString draft() const { return m_store ? m_store->outbox().draft() : QString(); }
    //! Writes the composer's text, cut to what a message may hold.
    void setDraft(const QString &draft);
    bool canSend() const { return m_canSend; }

    //! Return in the input and the send control: sends the draft when the store accepts it, else nothing.
    Q_INVOKABLE void submit();

Q_SIGNALS:
    void draftChanged();
    void canSendChanged();
    //! A draft is about to be sent.
    void submitting();

private:
    void updateCanSend();

    QPointer<ChatStore> m_store;
    bool m_canSend = false;
};

} // namespace hv::chatui
