/*
 * Decides whether a piece of text is an invite link and takes the token out of it. destination()
 * works in a fixed order: split() cuts the text into its parts and refuses malformed ones,
 * isInviteURL() compares scheme, host and port with the given base, and the path then yields the
 * kind and the token. intendedKind() relies on split() and the path alone, so it can still answer
 * for a link that destination() refuses. The functions share no state, and a refused link comes
 * back as an empty optional or false.
 */
#include "Features/Onboarding/InviteLink.h"

#include "CoreModels/AppConfig.h"

#include <QByteArray>
#include <QStringDecoder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace hv::onboarding::InviteLink {
namespace {

bool isAsciiAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isHexDigit(char16_t c) { return isAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

bool isUnreserved(char16_t c)
{
    return isAsciiAlpha(c) || isAsciiDigit(c) || c == u'-' || c == u'.' || c == u'_' || c == u'~';
}

bool isSubDelimiter(char16_t c)
{
    return QStringView(u"!$&'()*+,;=").contains(QChar(c));
}

// Whether text uses only the characters RFC 3986 allows in a component, plus `extra`, with every "%" starting a
// well-formed escape.
bool isWellFormed(QStringView text, QStringView extra)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'%') {
            // An escape needs two more characters: in "%4" the index is 0 and the size 2, so 0 + 2
            // >= 2 refuses it.
            if (i + 2 >= text.size())
                return false;
            if (!isHexDigit(text[i + 1].unicode()) || !isHexDigit(text[i + 2].unicode()))
                return false;
            i += 2;
            continue;
        }
        if (!isUnreserved(c) && !isSubDelimiter(c) && !extra.contains(QChar(c)))
            return false;
    }
    return true;
}

bool isValidScheme(QStringView scheme)
{
    if (scheme.isEmpty() || !isAsciiAlpha(scheme[0].unicode()))
        return false;
    for (QChar c : scheme) {
        if (!isAsciiAlpha(c.unicode()) && !isAsciiDigit(c.unicode()) && c != u'+' && c != u'-' && c != u'.')
            return false;
    }
    return true;
}

std::optional<QString> percentDecoded(QStringView text)
{
    // Bytes are gathered first and decoded together, since one character can span several escapes:
    // "%C3%A9" gives two bytes but a single "é".
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'%') {
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1].unicode()) || !isHexDigit(text[i + 2].unicode()))
                return std::nullopt;
            bytes.append(char(text.mid(i + 1, 2).toUInt(nullptr, 16)));
            i += 2;
        } else {
            bytes.append(text.mid(i, 1).toUtf8());
        }
    }
    // Stateless makes a sequence cut off at the end an error instead of keeping it for a next
    // call, so "%C3" alone is refused.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

std::optional<QString> lowered(const std::optional<QString> &text)
{
    return text ? std::optional(text->toLower()) : std::nullopt;
}

} // namespace

std::optional<Components> split(const QString &text)
{
    Components parts;
    QStringView rest(text);

    // The fragment is cut off before the query, because a "?" after the "#" belongs to the
    // fragment: "a#b?c" has the fragment "b?c" and no query.
    if (const auto hash = rest.indexOf(u'#'); hash >= 0) {
        const auto fragment = rest.mid(hash + 1);
        if (!isWellFormed(fragment, u":@/?"))
            return std::nullopt;
        parts.fragment = fragment.toString();
        rest = rest.first(hash);
    }
    if (const auto question = rest.indexOf(u'?'); question >= 0) {
        const auto query = rest.mid(question + 1);
        if (!isWellFormed(query, u":@/?"))
            return std::nullopt;
        parts.query = query.toString();
        rest = rest.first(question);
    }
    const auto colon = rest.indexOf(u':');
    const auto slash = rest.indexOf(u'/');
    // A colon ends a scheme only when it stands before the first slash; in "/i/a:b" it is part of
    // the path.
    if (colon > 0 && (slash < 0 || colon < slash)) {
        const auto scheme = rest.first(colon);
        if (!isValidScheme(scheme))
            return std::nullopt;
        parts.scheme = scheme.toString();
        rest = rest.mid(colon + 1);
    }
    if (rest.startsWith(u"//")) {
        rest = rest.mid(2);
        // The authority ends before the next slash, and that slash stays with the path; the tests
        // for "/i/" and "/f/" depend on it.
        const auto end = rest.indexOf(u'/');
        QStringView authority = end < 0 ? rest : rest.first(end);
        rest = end < 0 ? QStringView() : rest.mid(end);
        if (const auto at = authority.lastIndexOf(u'@'); at >= 0) {
            const auto userInfo = authority.first(at);
            if (!isWellFormed(userInfo, u":"))
                return std::nullopt;
            const auto separator = userInfo.indexOf(u':');
            parts.user = (separator < 0 ? userInfo : userInfo.first(separator)).toString();
            if (separator >= 0)
                parts.password = userInfo.mid(separator + 1).toString();
            authority = authority.mid(at + 1);
        }
        QStringView host = authority;
        // A bracketed host has colons of its own, so the port is looked for only after the "]":
        // "[::1]:8080" splits into "[::1]" and ":8080".
        if (host.startsWith(u'[')) {
            const auto close = host.indexOf(u']');
            if (close < 0)
                return std::nullopt;
            authority = host.mid(close + 1);
            host = host.first(close + 1);
        } else {
            const auto portColon = host.lastIndexOf(u':');
            authority = portColon < 0 ? QStringView() : host.mid(portColon);
            host = portColon < 0 ? host : host.first(portColon);
            if (!isWellFormed(host, u""))
                return std::nullopt;
        }
        if (!authority.isEmpty()) {
            if (!authority.startsWith(u':'))
                return std::nullopt;
            const auto digits = authority.mid(1);
            // A bare colon, as in "host:", leaves the port absent. toInt() also accepts a sign, so
            // it is the digit check that refuses "+80".
            if (!digits.isEmpty()) {
                bool ok = false;
                const int port = digits.toInt(&ok);
                if (!ok || port < 0 || port > 65535 || !std::all_of(digits.begin(), digits.end(), [](QChar c) {
                        return isAsciiDigit(c.unicode());
                    }))
                    return std::nullopt;
                parts.port = port;
            }
        }
        parts.host = host.toString();
    }
    if (!isWellFormed(rest, u":@/"))
        return std::nullopt;
    parts.path = rest.toString();
    return parts;
}

bool hasInvalidTokenCharacter(const QString &text)
{
    // In UTF-8 a character outside ASCII becomes bytes of 128 and above, which none of the allowed
    // ranges contain. Empty text passes, so the length has to be checked separately.
    const QByteArray bytes = text.toUtf8();
    for (char byte : bytes) {
        const auto c = char16_t(static_cast<unsigned char>(byte));
        if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != u'_' && c != u'-')
            return true;
    }
    return false;
}

bool isInviteURL(const Components &link, const QUrl &base)
{
    const auto scheme = lowered(link.scheme);
    if (!scheme)
        return false;
    const auto host = lowered(link.host);
    if (*scheme == "hovella"_L1)
        return host && *host == "invite"_L1;
    if (!host || (*scheme != "http"_L1 && *scheme != "https"_L1))
        return false;

    // The base goes through the same split(), so both sides are compared in the same form. A base
    // that is more than a plain http or https origin matches no web link; the custom scheme was
    // already settled above.
    const auto baseParts = split(base.toString(QUrl::FullyEncoded));
    if (!baseParts)
        return false;
    const auto baseScheme = lowered(baseParts->scheme);
    const auto baseHost = lowered(baseParts->host);
    if (!baseScheme || (*baseScheme != "http"_L1 && *baseScheme != "https"_L1) || !baseHost || baseHost->isEmpty())
        return false;
    if (baseParts->user || baseParts->password || baseParts->query || baseParts->fragment)
        return false;
    if (!baseParts->path.isEmpty() && baseParts->path != "/"_L1)
        return false;
    // Ports are compared as written, with no defaults filled in: port 443 spelled out in an https
    // link does not equal an absent port in the base.
    return *scheme == *baseScheme && *host == *baseHost && link.port == baseParts->port;
}

std::optional<Destination> destination(const QString &url, const QUrl &base)
{
    const auto link = split(url);
    // Presence is what counts here, so even an empty query, a lone "?" at the end, refuses the
    // link.
    if (!link || link->user || link->password || link->query || link->fragment)
        return std::nullopt;
    if (!isInviteURL(*link, base))
        return std::nullopt;

    Destination::Kind kind;
    if (link->path.startsWith("/i/"_L1))
        kind = Destination::Kind::Party;
    else if (link->path.startsWith("/f/"_L1))
        kind = Destination::Kind::Friend;
    else
        return std::nullopt;

    const QString segment = link->path.mid(3);
    if (segment.contains(u'/'))
        return std::nullopt;
    const auto token = percentDecoded(segment);
    // The decoded token put back after its prefix must equal the path as written, which refuses
    // every escape: "/i/%41bcdef" decodes to "/i/Abcdef" and differs.
    if (!token || link->path.first(3) + *token != link->path)
        return std::nullopt;
    // The length is counted in code points, and both limits, 6 and 128, are themselves allowed.
    const auto characters = token->toUcs4().size();
    if (characters < kMinimumTokenLength || characters > kMaximumTokenLength)
        return std::nullopt;
    if (token->toUtf8().size() != characters || hasInvalidTokenCharacter(*token))
        return std::nullopt;
    return Destination{kind, *token};
}

std::optional<Destination::Kind> intendedKind(const QString &url)
{
    const auto link = split(url);
    if (!link)
        return std::nullopt;
    // The bare "/i" counts too, so a link that lost its whole token is still known as a party
    // invite, while "/invite" matches neither form.
    if (link->path.startsWith("/i/"_L1) || link->path == "/i"_L1)
        return Destination::Kind::Party;
    if (link->path.startsWith("/f/"_L1) || link->path == "/f"_L1)
        return Destination::Kind::Friend;
    return std::nullopt;
}

std::optional<QString> partyToken(const QString &url, const QUrl &base)
{
    const auto parsed = destination(url, base);
    if (!parsed || parsed->kind != Destination::Kind::Party)
        return std::nullopt;
    return parsed->token;
}

bool isLaunchLink(const QString &argument)
{
    // Text without a colon, or with nothing before it, has no scheme. A path such as "C:\x" gets
    // as far as the scheme "c" and is then turned down.
    const auto colon = argument.indexOf(u':');
    if (colon <= 0)
        return false;
    const QString scheme = argument.first(colon).toLower();
    return scheme == "hovella"_L1 || scheme == "http"_L1 || scheme == "https"_L1;
}

QUrl configuredBase()
{
    return AppConfig::fromProcess().inviteLinkBase();
}

} // namespace hv::onboarding::InviteLink
