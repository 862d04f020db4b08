#pragma once

#include "Async/TaskHandle.h"
#include "Async/VirtualClock.h"
#include "Features/Chat/ChatStore.h"
#include "Features/Chat/FakeChatPorts.h"
#include "support/Settle.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <memory>

namespace hv::test {

//! While it lives, the temporary folder of this process is a private one: the chat store's staged files go there, so
//! a neighbour test that checks the shared temporary folder for left-behind files never sees them.
class PrivateTemporaryFolder
{
public:
    PrivateTemporaryFolder()
        : m_previous(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", m_folder.path().toLocal8Bit());
    }
    ~PrivateTemporaryFolder()
    {
        if (m_previous.isEmpty()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", m_previous);
        }
    }
    PrivateTemporaryFolder(const PrivateTemporaryFolder &) = delete;
    PrivateTemporaryFolder &operator=(const PrivateTemporaryFolder &) = delete;

private:
    QByteArray m_previous;
    QTemporaryDir m_folder;
};

//! A real chat store of one party over fake ports on a virtual clock, for the chat views' tests: `start` runs it
//! and answers its first history load.
struct FakeChatStoreRig
{
    FakeChatStoreRig()
        : attachments(std::make_unique<ChatAttachments>(context()))
        , store(std::make_unique<ChatStore>(context(), *attachments))
    { }

    ChatContext context()
    {
        return ChatContext{party,
                           viewer,
                           api,
                           api,
                           signaling,
                           clock,
                           [] {
                               return std::optional(QStringLiteral("access"));
                           },
                           false,
                           QString(),
                           [](const UserID &) {
                               return std::optional(QStringLiteral("Ann"));
                           },
                           ChatResyncPolicy{},
                           QString()};
    }

    ~FakeChatStoreRig()
    {
        running.cancel();
        handleWaitingEvents();
    }

    void start(QList<ChatMessageDTO> messages = {}, quint64 revision = 0)
    {
        running.start([this](std::stop_token stop) {
            return store->run(stop);
        });
        handleWaitingEvents();
        api.loads.back()->resolve(ChatHistoryDTO{std::move(messages), revision});
        handleWaitingEvents();
    }

    PrivateTemporaryFolder temporaryFolder;
    VirtualClock clock;
    FakeChatAPI api;
    FakeChatSignaling signaling;
    const PartyID party{QUuid::createUuid()};
    const UserID viewer{QUuid::createUuid()};
    std::unique_ptr<ChatAttachments> attachments;
    std::unique_ptr<ChatStore> store;
    TaskHandle running; // stopped before the store goes
};

} // namespace hv::test
