// Reads arbitrary text as a link handed to the app (a hovella: link from the desktop, or a web invite link).
// Whatever the text, a link that is taken must carry a token that is safe to put in a request path, and the
// link the app would write for that token must read back as the same destination.

#include "Features/Onboarding/InviteLink.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace hv::onboarding;

namespace {

[[noreturn]] void violated(const char *what, const QString &link)
{
    std::fprintf(stderr, "link: %s\n%s\n", what, link.toUtf8().constData());
    std::abort();
}

void checkLink(const QString &text, const QUrl &base)
{
    (void)InviteLink::split(text);
    const std::optional<InviteLink::Destination> destination = InviteLink::destination(text, base);
    const std::optional<QString> party = InviteLink::partyToken(text, base);
    if (party
        && (!destination || destination->kind != InviteLink::Destination::Kind::Party || *party != destination->token))
        violated("a party token without a party destination", text);
    if (!destination)
        return;
    const QString &token = destination->token;
    if (token.size() < InviteLink::kMinimumTokenLength || token.size() > InviteLink::kMaximumTokenLength
        || InviteLink::hasInvalidTokenCharacter(token))
        violated("a token of the wrong length or with characters a path cannot hold", text);
    const QString written =
        QStringLiteral("hovella://invite/%1/%2")
            .arg(destination->kind == InviteLink::Destination::Kind::Party ? QStringLiteral("i") : QStringLiteral("f"))
            .arg(token);
    if (InviteLink::destination(written, base) != destination)
        violated("the link written for a destination does not read back as it", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    static const QUrl webBase(QStringLiteral("https://hovella.test"));
    static const QUrl portBase(QStringLiteral("http://127.0.0.1:8000/"));
    checkLink(text, webBase);
    checkLink(text, portBase);
    // A base the configuration got wrong (a path, a query) takes no web link, and must not fail either.
    static const QUrl oddBase(QStringLiteral("https://user@hovella.test/app?x#y"));
    checkLink(text, oddBase);
    return 0;
}
