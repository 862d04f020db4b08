#pragma once

#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace hv::onboarding {

// The format of party and friend invite links for the whole app. Every function is pure: a refused link yields no
// destination and the caller chooses the words. Links are taken as text rather than QUrl because QUrl decodes
// escaped unreserved characters while parsing, and an escape such as "%41" in a token must be refused.
namespace InviteLink {

struct Destination
{
    enum class Kind { Party, Friend };
    Kind kind = Kind::Party;
    QString token;

    static Destination party(QString token) { return {Kind::Party, std::move(token)}; }
    static Destination friendInvite(QString token) { return {Kind::Friend, std::move(token)}; }
    friend bool operator==(const Destination &, const Destination &) = default;
};

// The RFC 3986 components of a link, with an absent part told from an empty one. Path and query stay
// percent-encoded as written.
struct Components
{
    std::optional<QString> scheme;
    std::optional<QString> user;
    std::optional<QString> password;
    std::optional<QString> host;
    std::optional<int> port;
    QString path;
    std::optional<QString> query;
    std::optional<QString> fragment;
};

constexpr qsizetype kMinimumTokenLength = 6;
constexpr qsizetype kMaximumTokenLength = 128;

// Splits without resolving against any base; nothing for text that is not a URI reference.
std::optional<Components> split(const QString &text);

std::optional<Destination> destination(const QString &url, const QUrl &base);
// The kind of invite a link means to be, from its path alone ("/i/…" a party, "/f/…" a friend), so that a refused
// link (a mistyped host, a cut token) is still spoken of as what it was meant to be; nothing when it says neither.
std::optional<Destination::Kind> intendedKind(const QString &url);
bool isInviteURL(const Components &link, const QUrl &base);
bool hasInvalidTokenCharacter(const QString &text);
std::optional<QString> partyToken(const QString &url, const QUrl &base);

// Whether a launch argument is a link for the app to open: the custom scheme, or a web link (the form the back
// end hands out). Only the scheme is looked at: whether the link is an invite on the configured base is for the
// invite model to judge, so that a link it refuses gets a sentence rather than nothing.
bool isLaunchLink(const QString &argument);

// Read afresh from the environment and the build's information on every call, so a changed configuration
// takes effect with the next link.
QUrl configuredBase();

} // namespace InviteLink

// A URL the app was asked to open, with an identity so the same link opened twice is handled twice.
struct InviteInvocation
{
    QUuid id;
    QString url;

    InviteInvocation(QString url, QUuid id = QUuid::createUuid()) : id(id), url(std::move(url)) {}
    friend bool operator==(const InviteInvocation &, const InviteInvocation &) = default;
};

} // namespace hv::onboarding
