#pragma once

#include "Async/Clock.h"
#include "Features/Chat/ChatStore.h"
#include "Hovella/Composition/SignedInGraph.h"

#include <memory>

namespace hv {

//! One party's chat store as the signed-in graph runs it: the party's call state starts it when a screen shows the
//! party and keeps it while the party stays among the recent ones, so the chat keeps counting unread messages
//! between screens.
class GraphChat final : public ChatRunning
{
public:
    GraphChat(SignedInGraphFactories::ChatInputs inputs, ChatSignaling &signaling, Clock &clock);
    ~GraphChat() override;

    QCoro::Task<void> run(std::stop_token token) override;
    void stop() override;
    ChatStore *store() override { return m_store.get(); }

    //! The graph's chat factory over the process's chat signaling and clock, both outliving every graph.
    static std::function<std::unique_ptr<ChatRunning>(SignedInGraphFactories::ChatInputs)>
    factory(ChatSignaling *signaling, std::shared_ptr<Clock> clock);

private:
    std::shared_ptr<APIClient> m_api; // the store's REST client; kept alive as long as the store
    // The attachments and their caches are the graph's: made before the store and released after it.
    std::unique_ptr<ChatAttachments> m_attachments;
    std::unique_ptr<ChatStore> m_store;
};

} // namespace hv
