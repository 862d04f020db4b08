// Fuzz target: one inbound WebSocket message, read as an envelope and, when it is one, dispatched by a client
// that keeps its state (feeds, counters, resync flags) across inputs, as a long-lived connection would.

#include "Async/VirtualClock.h"
#include "Networking/Signaling/JSONValue.h"
#include "Networking/Signaling/SignalEnvelope.h"
#include "Networking/Signaling/SignalingClient.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

hv::SignalingClient &client()
{
    static int argc = 1;
    static char name[] = "signaling-fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static auto clock = std::make_shared<hv::VirtualClock>();
    static hv::SignalingClient instance = [] {
        hv::SignalingClient::Environment environment;
        environment.clock = clock;
        environment.socketFactory = [](const QNetworkRequest &) {
            return std::shared_ptr<hv::SignalingSocket>();
        };
        environment.watchSystemSleep = false;
        environment.instrumentation = [](QNetworkRequest &, const QString &) {
            return std::unique_ptr<hv::ClientSpan>();
        };
        const QUrl base(QStringLiteral("http://127.0.0.1:8000"));
        return hv::SignalingClient(hv::AppConfig(base, base, QString(), QUrl()), environment);
    }();
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    // The quick reader, where it answers, reads as the full parser does.
    if (auto quick = hv::detail::readCommonJSON(text)) {
        auto full = hv::detail::readAnyJSON(text);
        if (!full || !(*full == *quick) || full->serialize() != quick->serialize()) {
            std::abort();
        }
    }
    // A value that reads must write and read back equal.
    if (auto value = hv::JSONValue::parse(text)) {
        auto again = hv::JSONValue::parse(value->serialize());
        if (!again || !(*again == *value)) {
            std::abort();
        }
    }
    auto envelope = hv::SignalEnvelope::decode(text);
    if (!envelope) {
        return 0;
    }
    auto reread = hv::SignalEnvelope::decode(envelope->encode());
    if (!reread || !(*reread == *envelope)) {
        std::abort();
    }
    if (envelope->v == hv::SignalEnvelope::kProtocolVersion) {
        client().handleInbound(*envelope,
                               std::chrono::time_point_cast<hv::Clock::Duration>(std::chrono::system_clock::now()));
        QCoreApplication::processEvents();
    }
    return 0;
}
