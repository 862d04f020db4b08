// Reads arbitrary bytes as the update feed. Whatever the feed says, a release the updater would go on to fetch
// must be one it may fetch and can check: a positive version, a length within bounds, a whole signature and an
// allowed source; and the newest release offered is always newer than the running one.

#include "Hovella/Updater/UpdateFeed.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <sodium.h>

namespace {

[[noreturn]] void violated(const char *what, const QByteArray &feed)
{
    std::fprintf(stderr, "update feed: %s\n%s\n", what, feed.constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray feed(reinterpret_cast<const char *>(data), qsizetype(size));
    static const QUrl feedUrl(QStringLiteral("https://updates.hovella.test/linux/feed.json"));
    const auto parsed = hv::UpdateFeed::parse(feed, feedUrl);
    const auto *items = std::get_if<std::vector<hv::UpdateItem>>(&parsed);
    if (!items) {
        if (std::get<QString>(parsed).isEmpty())
            violated("a refused feed without a reason", feed);
        return 0;
    }
    const QByteArray key(crypto_sign_PUBLICKEYBYTES, '\x01');
    for (const hv::UpdateItem &item : *items) {
        if (item.version <= 0 || item.length <= 0 || item.length > hv::UpdateFeed::kMaximumArchiveLength)
            violated("a release with an impossible version or length", feed);
        if (item.signature.size() != crypto_sign_BYTES)
            violated("a release without a whole signature", feed);
        if (!hv::UpdateFeed::isAllowedSource(item.url))
            violated("a release from a source the updater may not fetch", feed);
        if (hv::UpdateFeed::verify(feed, item.signature, key))
            violated("a signature that no key made verifies", feed);
    }
    for (const qint64 running : {qint64(0), qint64(41), std::numeric_limits<qint64>::max()}) {
        const std::optional<hv::UpdateItem> newest = hv::UpdateFeed::newest(*items, running);
        if (newest && newest->version <= running)
            violated("an older or equal release offered as new", feed);
    }
    return 0;
}
