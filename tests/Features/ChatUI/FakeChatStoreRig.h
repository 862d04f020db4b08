#pragma once

#include "Async/TaskHandle.h"
#include "Async/VirtualClock.h"
#include "Features/Chat/ChatStore.h"
#include "Features/Chat/FakeChatPorts.h"
#include "support/TestSupport.h"

#include <memory>

namespace hv::test {

//! A real chat store of one party over fake ports on a virtual clock, for the chat views' tests: `start` runs it
//! and answers its first history load.
struct FakeChatStoreRig
{
    FakeChatStoreRig()
        : store(std::make_unique<ChatStore>(
            party,
            viewer,
            api,
            signaling,
            [] {
                return std::optional(QStringLiteral("access"));
            },
            false,
            ChatResyncPolicy{},
            clock,
            [](const UserID &) {
                return std::optional(QStringLiteral("Ann"));
            },
            QString()))
    { }

    ~FakeChatStoreRig()
    {
        running.cancel();
        settle();
    }

    void start(QList<ChatMessageDTO> messages = {}, quint64 revision = 0)
    {
        running.start([this](std::stop_token stop) {
            return store->run(stop);
        });
        settle();
        api.loads.back()->resolve(ChatHistoryDTO{std::move(messages), revision});
        settle();
    }

    //! Lets posted work run: a resumed task may post the next step of its own.
    static void settle()
    {
        for (int turn = 0; turn < 8; ++turn) {
            spin();
        }
    }

    VirtualClock clock;
    FakeChatAPI api;
    FakeChatSignaling signaling;
    const PartyID party{QUuid::createUuid()};
    const UserID viewer{QUuid::createUuid()};
    std::unique_ptr<ChatStore> store;
    TaskHandle running; // stopped before the store goes
};

} // namespace hv::test
