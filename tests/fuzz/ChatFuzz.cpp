// Fuzz target: a party's chat as the server feeds it. One input is a JSON array: an element that reads as a
// history answers the chat's load, one that reads as a message or a clearing goes through the live feed. Every
// photo or video the chat then lists is loaded, its placeholder drawn from its blurhash and its bytes (the
// input itself) decoded. What the chat lists must stay within its bound and pass the received-message check. Each
// input is a new run of the chat, so it starts from an empty list.

#include "Async/Detach.h"
#include "Async/TaskHandle.h"
#include "Async/VirtualClock.h"
#include "Features/Chat/ChatAttachments.h"
#include "Features/Chat/ChatMessageCheck.h"
#include "Features/Chat/ChatStore.h"
#include "Features/Chat/ChatTimeline.h"
#include "Features/Chat/FakeChatPorts.h"
#include "FuzzSupport.h"
#include "Photos/DetachedWork.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace hv;
using namespace std::chrono_literals;

const QString kAssetHost = QStringLiteral("assets.example.net");

struct Chat
{
    Chat()
        : context{fuzz::party(),
                  fuzz::viewer(),
                  api,
                  api,
                  signaling,
                  clock,
                  [] {
                      return std::optional<QString>(QStringLiteral("access"));
                  },
                  false,
                  kAssetHost,
                  [](const UserID &) {
                      return std::optional<QString>(QStringLiteral("Ana"));
                  },
                  ChatResyncPolicy{},
                  QString()}
    { }

    void settle(std::chrono::milliseconds step = 0ms)
    {
        clock.advance(step);
        QCoreApplication::processEvents();
    }

    VirtualClock clock;
    test::FakeChatAPI api;
    test::FakeChatSignaling signaling;
    ChatContext context;
};

Chat &chat()
{
    fuzz::application();
    static Chat *instance = new Chat;
    return *instance;
}

[[noreturn]] void violated(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Chat &c = chat();
    const auto input = fuzz::parsed(data, size);
    if (!input || !input->is_array()) {
        return 0;
    }
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    c.api.download = [bytes](const QString &, const QString &) {
        return bytes;
    };
    auto attachments = std::make_unique<ChatAttachments>(c.context);
    auto store = std::make_unique<ChatStore>(c.context, *attachments);
    TaskHandle running;
    running.start([&store](std::stop_token stop) {
        return store->run(std::move(stop));
    });
    c.settle();
    for (const json::Json &element : *input) {
        if (auto history = json::decodeValue<ChatHistoryDTO>(element)) {
            while (!c.api.loads.empty()) {
                const auto load = c.api.loads.front();
                c.api.loads.erase(c.api.loads.begin());
                load->resolve(*history);
            }
        }
        if (auto message = json::decodeValue<ChatMessageDTO>(element)) {
            c.signaling.push(ChatSignal{std::move(*message)});
        }
        if (auto cleared = json::decodeValue<ChatClearedPayload>(element)) {
            c.signaling.push(ChatSignal{std::move(*cleared)});
        }
        c.settle();
        const QList<ChatMessageDTO> &listed = store->timeline().messages();
        if (listed.size() > ChatTimeline::keptMessages) {
            violated("the chat lists more messages than it keeps");
        }
        for (const ChatMessageDTO &message : listed) {
            if (message.senderUserID != fuzz::viewer() && !ChatMessageCheck::isAcceptableMessage(message, kAssetHost)) {
                violated("the chat lists a message the received-message check refuses");
            }
            if (message.attachment) {
                detach(attachments->loadAttachment(message));
            }
        }
        c.settle(300ms);
    }
    running.cancel();
    c.settle();
    c.api.loads.clear();
    store.reset();
    attachments.reset();
    // A placeholder still decoding on a pool thread would hand its result to the event loop after this input, or
    // after the harness's exit has begun tearing Qt down.
    photos::workPool(photos::WorkPriority::Utility).waitForDone();
    photos::workPool(photos::WorkPriority::UserInitiated).waitForDone();
    c.settle();
    return 0;
}
