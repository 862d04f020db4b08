#pragma once

#include "Async/Clock.h"
#include "CoreModels/Identifier.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace hv {

class AssetsAPI;
class ChatAPI;
class ChatSignaling;

//! Where the attachment viewer streams a video from, and the capability token it sends as
//! "Authorization: Bearer <capability>" with every request of its player (BearerVideoPlayer).
struct ChatVideoSource
{
    QUrl url;
    QString capability;

    bool operator==(const ChatVideoSource &) const = default;
};

//! How long a failing history load waits before it tries again: `baseDelay`, doubled after every consecutive
//! failure up to `maximumDelay`.
struct ChatResyncPolicy
{
    Clock::Duration baseDelay = std::chrono::milliseconds(250);
    Clock::Duration maximumDelay = std::chrono::seconds(5);

    //! The wait after `failures` consecutive failures (0: the first).
    Clock::Duration delay(int failures) const;
};

//! What the parts of one party's chat share: whose chat it is and the ports it runs over. The ports and the
//! clock must outlive every part that holds the context.
struct ChatContext
{
    using BearerProvider = std::function<std::optional<QString>()>;
    using MemberName = std::function<std::optional<QString>(const UserID &)>;

    PartyID party;
    UserID viewer;
    const ChatAPI &api;
    const AssetsAPI &assets;
    ChatSignaling &signaling;
    Clock &clock;
    //! Asked for the access token at each request that needs one.
    BearerProvider bearer;
    //! Text only: no history, no media.
    bool liveTextOnly = false;
    //! The one host besides the API server that attachments may come from.
    QString assetHost;
    //! Names the member who cleared the chat.
    MemberName memberName;
    ChatResyncPolicy resyncPolicy;
    //! Where the tray notes its items for the next launch after a crash; empty notes nothing.
    QString stagingJournalPath;

    std::optional<QString> bearerToken() const { return bearer ? bearer() : std::nullopt; }
};

} // namespace hv
