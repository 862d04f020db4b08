#pragma once

#include "Async/Clock.h"
#include "CoreModels/RingRecords.h"

#include <QCoroTask>

#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace hv {

class PartiesAPI;
class SignalingConnecting;

//! Declines of incoming rings: over the signaling channel, else over REST, else kept until a flush sends them
//! (a reconnect, or the list poll while there is no channel). A decline the back end calls stale is dropped:
//! the attempt is already over there. Kept declines are not persisted; they end with the signed-in lifetime.
class RingDeclines final : public QObject
{
    Q_OBJECT

public:
    struct Dependencies
    {
        std::shared_ptr<PartiesAPI> api;
        //! Absent: REST only. Must outlive this object.
        SignalingConnecting *signaling = nullptr;
        std::function<std::optional<QString>()> bearer;
        //! Whether the signaling channel is up now.
        std::function<bool()> realtime;
        //! For the fallback poll: its timer, and the list refresh it runs while there is no channel.
        std::shared_ptr<Clock> clock;
        std::function<QCoro::Task<void>()> refresh;
    };

    static constexpr auto kFallbackPollInterval = std::chrono::seconds(6);

    explicit RingDeclines(Dependencies dependencies, QObject *parent = nullptr);

    const QList<RingEventDTO> &pendingDeclines() const { return m_pendingDeclines; }

    //! True when the decline was sent or kept for later; false when it was dropped (stale or cancelled).
    QCoro::Task<bool> sendDecline(RingEventDTO ring, std::stop_token token = {});
    //! Sends the kept declines again, oldest first; the ones that fail again are kept.
    QCoro::Task<void> flushPendingDeclines();
    //! Every 6 s while the signaling channel is down: refreshes the list, then sends the kept declines. Runs
    //! until `token` is stopped or this object is gone.
    QCoro::Task<void> runFallbackPoll(std::stop_token token);

    //! The back end's answer that a ring attempt is no longer current: HTTP 409, or the signaling server's
    //! "stale ring session or attempt".
    static bool isStaleRingError(const std::exception_ptr &error);

private:
    void keep(const RingEventDTO &ring);

    Dependencies m_deps;
    QList<RingEventDTO> m_pendingDeclines;
};

} // namespace hv
