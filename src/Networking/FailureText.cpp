#include "Networking/FailureText.h"

#include <climits>
#include <optional>
#include <span>
#include <string_view>

namespace hv {

namespace {

using Kind = Failure::Kind;
using Teller = FailureText::Teller;

//! What a row shows: its own sentence, or the failure's words.
enum class Says {
    Sentence, //!< the row's text; "%1" in it is the HTTP status
    Message, //!< the failure's message as it came (the back end's refusal, written for people)
    Description, //!< the failure's description, or the general sentence when it has none
};

struct Row
{
    std::optional<Kind> kind = std::nullopt; //!< none: any failure
    const char *text = nullptr;
    std::u16string_view code = {}; //!< the error envelope's code of a `Status`; empty: any
    int statusFrom = 0; //!< the HTTP statuses of a `Status`; 0: any
    int statusTo = 0;
    Says says = Says::Sentence;
};

constexpr Row when(Kind kind, const char *text)
{
    return {.kind = kind, .text = text};
}
constexpr Row whenCode(std::u16string_view code, const char *text)
{
    return {.kind = Kind::Status, .text = text, .code = code};
}
constexpr Row whenStatus(int from, int to, const char *text)
{
    return {.kind = Kind::Status, .text = text, .statusFrom = from, .statusTo = to};
}
constexpr Row whenStatus(int status, const char *text)
{
    return whenStatus(status, status, text);
}
constexpr Row saying(Kind kind, Says says)
{
    return {.kind = kind, .says = says};
}
constexpr Row otherwise(const char *text)
{
    return {.text = text};
}
constexpr Row otherwise(Says says)
{
    return {.says = says};
}

// The sentences more than one teller uses, spelt once.
constexpr const char *kGeneral = QT_TRANSLATE_NOOP("hv::FailureText", "Something went wrong. Try again.");
constexpr const char *kUnreachable =
    QT_TRANSLATE_NOOP("hv::FailureText", "Can't reach the server. Check your connection.");
constexpr const char *kUnreadable =
    QT_TRANSLATE_NOOP("hv::FailureText", "The server's answer couldn't be read. Try again in a moment.");
// The server did answer: telling it as unreachable would send the user to check a connection that works.
constexpr const char *kTooLarge = QT_TRANSLATE_NOOP("hv::FailureText", "The server's answer was too large to load.");
constexpr const char *kReconnecting = QT_TRANSLATE_NOOP("hv::FailureText", "Reconnecting…");
constexpr const char *kNoAnswer = QT_TRANSLATE_NOOP("hv::FailureText", "Server didn't answer in time");

// A failed action on a party, a ring, a member or the list.
constexpr Row kParties[] = {
    when(Kind::Unreachable, kUnreachable),
    when(Kind::TooLarge, kTooLarge),
    when(Kind::Unreadable, kUnreadable),
    // The error codes are the back end's words for programs; people read a sentence of ours.
    whenCode(u"not_a_friend",
             QT_TRANSLATE_NOOP("hv::FailureText", "You can only hang out with friends. Add them as a friend first.")),
    whenCode(u"party_not_found", QT_TRANSLATE_NOOP("hv::FailureText", "That hang doesn't exist anymore.")),
    whenCode(u"not_found", QT_TRANSLATE_NOOP("hv::FailureText", "That hang doesn't exist anymore.")),
    whenCode(u"party_gone", QT_TRANSLATE_NOOP("hv::FailureText", "That hang has ended.")),
    whenCode(u"no_live_session", QT_TRANSLATE_NOOP("hv::FailureText", "That hang isn't live anymore.")),
    whenCode(u"not_in_session", QT_TRANSLATE_NOOP("hv::FailureText", "You're no longer in this hang.")),
    whenCode(u"stale_ring", QT_TRANSLATE_NOOP("hv::FailureText", "That ring has already ended.")),
    whenCode(u"forbidden", QT_TRANSLATE_NOOP("hv::FailureText", "You're not a member of that hang.")),
    whenCode(u"user_not_found", QT_TRANSLATE_NOOP("hv::FailureText", "That person isn't on Hovella anymore.")),
    whenCode(u"self", QT_TRANSLATE_NOOP("hv::FailureText", "That's you.")),
    whenCode(u"unauthorized", QT_TRANSLATE_NOOP("hv::FailureText", "Your session has expired. Sign in again.")),
    whenCode(u"invalid_token", QT_TRANSLATE_NOOP("hv::FailureText", "Your session has expired. Sign in again.")),
    whenCode(u"token_expired", QT_TRANSLATE_NOOP("hv::FailureText", "Your session has expired. Sign in again.")),
    whenCode(u"rate_limited", QT_TRANSLATE_NOOP("hv::FailureText", "Too many tries. Wait a moment and try again.")),
    whenCode(u"too_many_attempts",
             QT_TRANSLATE_NOOP("hv::FailureText", "Too many tries. Wait a moment and try again.")),
    whenStatus(401, QT_TRANSLATE_NOOP("hv::FailureText", "Your session has expired. Sign in again.")),
    whenStatus(429, QT_TRANSLATE_NOOP("hv::FailureText", "Too many tries. Wait a moment and try again.")),
    whenStatus(500,
               INT_MAX,
               QT_TRANSLATE_NOOP("hv::FailureText", "The server ran into a problem. Try again in a moment.")),
    when(Kind::Status, kGeneral),
    when(Kind::NotConnected, kReconnecting),
    when(Kind::TimedOut, kNoAnswer),
    when(Kind::BadReply, kUnreadable),
    saying(Kind::Refused, Says::Message),
    saying(Kind::SocketFailed, Says::Message),
    otherwise(Says::Description),
};

// The back end's error code is not consulted: the same rows serve every step, the name's too.
constexpr Row kSignIn[] = {
    when(Kind::Unreachable, kUnreachable),
    when(Kind::TooLarge, kTooLarge),
    whenStatus(400, QT_TRANSLATE_NOOP("hv::FailureText", "That doesn't look like a valid number.")),
    whenStatus(401, QT_TRANSLATE_NOOP("hv::FailureText", "That code didn't work. Try again.")),
    whenStatus(429, QT_TRANSLATE_NOOP("hv::FailureText", "Too many tries. Wait a bit, then try again.")),
    whenStatus(503, QT_TRANSLATE_NOOP("hv::FailureText", "Sign-in is down for a moment. Try again soon.")),
    when(Kind::Status, QT_TRANSLATE_NOOP("hv::FailureText", "Something went wrong (HTTP %1).")),
    when(Kind::Unreadable, kUnreadable),
    otherwise(Says::Description),
};

// The error code is not shown. A library's own text goes to the log, never to the user.
constexpr Row kUpload[] = {
    when(Kind::Unreachable, kUnreachable),
    when(Kind::TooLarge, kTooLarge),
    when(Kind::Status, QT_TRANSLATE_NOOP("hv::FailureText", "Upload failed (HTTP %1).")),
    when(Kind::Unreadable, kUnreadable),
    saying(Kind::Local, Says::Message),
    otherwise(kGeneral),
};

constexpr Row kContactsSync[] = {
    when(Kind::Local, QT_TRANSLATE_NOOP("hv::FailureText", "Couldn't read your contacts.")),
    when(Kind::Unreachable, kUnreachable),
    when(Kind::TooLarge, kTooLarge),
    // The back end's limits on contacts say what the user can do about them; other refusals name the status.
    whenCode(
        u"contacts_storage_full",
        QT_TRANSLATE_NOOP("hv::FailureText", "The server has no room for more contacts right now. Try again later.")),
    whenCode(
        u"contacts_account_full",
        QT_TRANSLATE_NOOP("hv::FailureText", "Your address book is larger than the server keeps for one account.")),
    whenCode(u"too_many_contacts",
             QT_TRANSLATE_NOOP("hv::FailureText",
                               "Your address book has more numbers than the server takes at once (20,000).")),
    when(Kind::Status, QT_TRANSLATE_NOOP("hv::FailureText", "Sync failed (HTTP %1).")),
    when(Kind::Unreadable, kUnreadable),
    otherwise(Says::Description),
};

// The chat speaks as the parties store does, but names a refusal by its status only. The transport's own text
// ("the reply is larger than …") goes to the log.
constexpr Row kChat[] = {
    when(Kind::Unreachable, kUnreachable),
    when(Kind::TooLarge, kTooLarge),
    when(Kind::Status, QT_TRANSLATE_NOOP("hv::FailureText", "Server error (%1)")),
    when(Kind::Unreadable, kUnreadable),
    when(Kind::BadReply, kUnreadable),
    when(Kind::NotConnected, kReconnecting),
    when(Kind::TimedOut, kNoAnswer),
    when(Kind::Cancelled, QT_TRANSLATE_NOOP("hv::FailureText", "Cancelled")),
    saying(Kind::Refused, Says::Message),
    otherwise(kGeneral),
};

// An invite that cannot be previewed is gone, unless the server could not be asked or never knew the link.
constexpr Row kInvitePreview[] = {
    when(Kind::Unreachable, kUnreachable),
    when(Kind::TooLarge, kTooLarge),
    whenStatus(404, QT_TRANSLATE_NOOP("hv::FailureText", "This invite link isn't valid.")),
    otherwise(QT_TRANSLATE_NOOP("hv::FailureText", "This invite is no longer available.")),
};

constexpr Row kInviteAccept[] = {
    otherwise(QT_TRANSLATE_NOOP("hv::FailureText", "Couldn't accept this invite. Ask for a new link and try again.")),
};

constexpr Row kFriendInviteAccept[] = {
    otherwise(QT_TRANSLATE_NOOP("hv::FailureText", "Couldn't add this friend. Ask for a new link and try again.")),
};

// The back end's own refusal as it was sent; anything else (not connected, timed out, a bad reply, a lost socket)
// is the party being out of reach.
constexpr Row kGames[] = {
    saying(Kind::Refused, Says::Message),
    otherwise(QT_TRANSLATE_NOOP("hv::FailureText", "Can't reach the party right now.")),
};

constexpr Row kMusicStart[] = {
    saying(Kind::Refused, Says::Message),
    otherwise(QT_TRANSLATE_NOOP("hv::FailureText", "Can't start listening together right now.")),
};

constexpr Row kMusicEnd[] = {
    saying(Kind::Refused, Says::Message),
    otherwise(QT_TRANSLATE_NOOP("hv::FailureText", "Can't stop listening together right now.")),
};

constexpr Row kMusicSync[] = {
    otherwise(QT_TRANSLATE_NOOP("hv::FailureText", "Can't sync playback right now.")),
};

constexpr Row kMusicCommand[] = {
    otherwise(QT_TRANSLATE_NOOP("hv::FailureText", "Can't control the room's music right now.")),
};

std::span<const Row> rowsOf(Teller teller)
{
    switch (teller) {
    case Teller::Parties:
        return kParties;
    case Teller::SignIn:
        return kSignIn;
    case Teller::Upload:
        return kUpload;
    case Teller::ContactsSync:
        return kContactsSync;
    case Teller::Chat:
        return kChat;
    case Teller::InvitePreview:
        return kInvitePreview;
    case Teller::InviteAccept:
        return kInviteAccept;
    case Teller::FriendInviteAccept:
        return kFriendInviteAccept;
    case Teller::Games:
        return kGames;
    case Teller::MusicStart:
        return kMusicStart;
    case Teller::MusicEnd:
        return kMusicEnd;
    case Teller::MusicSync:
        return kMusicSync;
    case Teller::MusicCommand:
        return kMusicCommand;
    }
    return {};
}

bool matches(const Row &row, const Failure &failure)
{
    if (row.kind && *row.kind != failure.kind()) {
        return false;
    }
    if (!row.code.empty() && (!failure.code() || *failure.code() != QStringView(row.code))) {
        return false;
    }
    return row.statusFrom == 0 || (failure.httpStatus() >= row.statusFrom && failure.httpStatus() <= row.statusTo);
}

} // namespace

QString FailureText::sentence(const Failure &failure, Teller teller)
{
    for (const Row &row : rowsOf(teller)) {
        if (!matches(row, failure)) {
            continue;
        }
        switch (row.says) {
        case Says::Sentence: {
            const QString text = tr(row.text);
            return text.contains(u"%1") ? text.arg(failure.httpStatus()) : text;
        }
        case Says::Message:
            return failure.message();
        case Says::Description:
            return failure.message().isEmpty() ? tr(kGeneral) : failure.message();
        }
    }
    return tr(kGeneral);
}

QString FailureText::sentence(const std::exception_ptr &error, Teller teller)
{
    return sentence(Failure::from(error), teller);
}

QString FailureText::unreachable()
{
    return tr(kUnreachable);
}

} // namespace hv
