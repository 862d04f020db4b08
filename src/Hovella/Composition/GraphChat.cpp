#include "Hovella/Composition/GraphChat.h"

#include "Networking/Rest/APIClient.h"
#include "Platform/ApplicationSupport.h"

namespace hv {

namespace {

// One per user: a launch after a crash clears away what that user's tray left behind. In the app's own data
// folder, where every launch gathers what earlier versions kept elsewhere: a journal in the folder the toolkit names
// after the application was moved out from under the chat at the next launch, which then found nothing to clear.
QString stagingJournalPath(const UserID &viewer)
{
    const QString data = applicationSupportDirectory();
    return data.isEmpty() ? QString()
                          : data + u'/' + QString::fromLatin1(kApplicationDataFolder) + QStringLiteral("/chat/staged-")
                                + viewer.description() + QStringLiteral(".json");
}

} // namespace

GraphChat::GraphChat(SignedInGraphFactories::ChatInputs inputs, ChatSignaling &signaling, Clock &clock)
    : m_api(inputs.api)
{
    auto memberName = [names = inputs.memberName](const UserID &user) -> std::optional<QString> {
        return names ? names(user) : std::nullopt;
    };
    const ChatContext context{inputs.partyID,
                              inputs.viewerID,
                              *m_api,
                              *m_api,
                              signaling,
                              clock,
                              inputs.bearer,
                              inputs.liveTextOnly,
                              m_api->assetHost(),
                              std::move(memberName),
                              ChatResyncPolicy{},
                              stagingJournalPath(inputs.viewerID)};
    m_attachments = std::make_unique<ChatAttachments>(context);
    m_store = std::make_unique<ChatStore>(context, *m_attachments);
}

GraphChat::~GraphChat() = default;

QCoro::Task<void> GraphChat::run(std::stop_token token)
{
    return m_store->run(token);
}

void GraphChat::stop()
{
    m_store->stop();
}

std::function<std::unique_ptr<ChatRunning>(SignedInGraphFactories::ChatInputs)>
GraphChat::factory(ChatSignaling *signaling, std::shared_ptr<Clock> clock)
{
    return [signaling, clock](SignedInGraphFactories::ChatInputs inputs) -> std::unique_ptr<ChatRunning> {
        if (!signaling || !inputs.api) {
            return nullptr;
        }
        return std::make_unique<GraphChat>(std::move(inputs), *signaling, *clock);
    };
}

} // namespace hv
