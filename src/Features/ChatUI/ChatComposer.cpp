#include "Features/ChatUI/ChatComposer.h"

#include "Async/Detach.h"
#include "CoreModels/ChatTextValidation.h"
#include "CoreModels/Notifying.h"

namespace hv::chatui {

ChatComposer::ChatComposer(ChatStore *store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
    Q_ASSERT(store);
    connect(&store->staging(), &ChatStaging::stagedChanged, this, &ChatComposer::updateCanSend);
    connect(store, &ChatStore::isClearingChanged, this, &ChatComposer::updateCanSend);
    connect(&store->outbox(), &ChatOutbox::draftChanged, this, [this] {
        updateCanSend();
        Q_EMIT draftChanged();
    });
    updateCanSend();
}

void ChatComposer::setDraft(const QString &draft)
{
    if (m_store) {
        // Text beyond what a message may hold is cut as it is typed or pasted, without a word.
        m_store->outbox().setDraft(ChatTextValidation::clamped(draft));
    }
}

void ChatComposer::updateCanSend()
{
    hv::setNotifying(m_canSend,
                     m_store && m_store->outbox().canSend(m_store->outbox().draft()),
                     this,
                     &ChatComposer::canSendChanged);
}

void ChatComposer::submit()
{
    if (!m_store || !m_store->outbox().canSend(m_store->outbox().draft())) {
        return;
    }
    Q_EMIT submitting();
    // Not awaited, not kept: the store clears the draft as it takes it, so a second submit finds nothing to send.
    detach(m_store->outbox().sendDraft());
}

} // namespace hv::chatui

#include "moc_ChatComposer.cpp"
