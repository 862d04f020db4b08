// Reads arbitrary bytes as a push dictionary and as a stored session record, the two pieces of outside input
// this folder parses. Whatever the input, parsing must end in a value or in none, never crash, and the
// value must keep its invariants: a ring's seconds to expiry are never negative, a cancel always carries
// its session, the same input parses the same way twice, and a stored session survives a round trip.

#include "Session/StoredSession.h"
#include "Session/VoipPushPayload.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void violated(const char *what)
{
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    const auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!json.is_discarded()) {
        // Two fixed clocks, one far before and one far after any date the input can name.
        for (const hv::Instant now : {hv::Instant::min(), hv::instantFromUnixSeconds(1893499200), hv::Instant::max()}) {
            const auto payload = hv::VoipPushPayload::parse(json, now);
            if (payload != hv::VoipPushPayload::parse(json, now)) {
                violated("parse is not deterministic");
            }
            if (!payload) {
                continue;
            }
            if (const auto *ring = payload->ring()) {
                if (ring->event.expiresInSecs < 0) {
                    violated("negative seconds to expiry");
                }
                if (hv::VoipPushPayload::secondsUntil(ring->event.expiresAt, now) != ring->event.expiresInSecs) {
                    violated("seconds to expiry disagree with the expiry");
                }
            } else if (const auto *cancel = payload->cancel()) {
                if (!cancel->sessionID) {
                    violated("cancel without session");
                }
            } else {
                violated("payload is neither ring nor cancel");
            }
        }
    }

    if (const auto session = hv::StoredSession::fromJSON(bytes)) {
        if (hv::StoredSession::fromJSON(session->toJSON()) != session) {
            violated("stored session does not survive a round trip");
        }
    }
    return 0;
}
