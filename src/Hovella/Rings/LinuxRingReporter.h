#pragma once

#include "Async/AsyncChannel.h"
#include "Async/Clock.h"
#include "Session/SystemCallReporting.h"

#include <QCoroTask>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace hv {

class RingTone;

class DesktopNotifications;

//! Where rings meet the desktop. Linux has no call surface, so each ring the store shows becomes a resident,
//! critical desktop notification with Join and Decline (replaced in place when the ring comes again, taken
//! down when the ring is answered, declined, cancelled or expires), and the app asks for attention while any
//! ring is live. The user's Join and Decline there come back as actions on `actions()`.
//!
//! Main thread only. Call reports about the call itself (outgoing, connected, muted) have nothing to show on
//! this desktop and do nothing.
class LinuxRingReporter final : public QObject, public SystemCallReporting
{
    Q_OBJECT
    Q_PROPERTY(bool needsAttention READ needsAttention NOTIFY needsAttentionChanged)

public:
    struct Dependencies
    {
        //! Must outlive the reporter.
        DesktopNotifications *notifications = nullptr;
        std::shared_ptr<Clock> clock;
        //! Brings the main window forward (a click on the notification, or Join without `routeMainWindow`).
        std::function<void()> showMainWindow;
        //! Join's way forward: brings the main window forward and answers whether it came on screen within the
        //! timeout. Absent: `showMainWindow` and no wait.
        std::function<QCoro::Task<bool>(std::chrono::milliseconds timeout)> routeMainWindow;
        //! Reads the contacts permission afresh: true when access is granted in full. A ring is answered only with
        //! it, read before and after the window comes forward. Absent: always granted.
        std::function<bool()> permissionReady;
        //! Starts (true) or stops (false) the ring tone the app plays itself while a ring waits and the
        //! notification server plays no sounds; unset, a `RingTone` of the reporter's own.
        std::function<void(bool)> playRingTone;
    };

    //! How long Join waits for the main window before it leaves the ring as it is.
    static constexpr auto kJoinRoutingTimeout = std::chrono::seconds(3);

    static constexpr int kMaximumEndedAttempts = 256;

    explicit LinuxRingReporter(Dependencies dependencies, QObject *parent = nullptr);
    ~LinuxRingReporter() override;

    //! True while a ring is live: the tray item and the main window's urgency follow it.
    bool needsAttention() const { return !m_active.isEmpty(); }
    //! The notification shown for `attempt`, if any.
    std::optional<quint32> notificationID(const QUuid &attempt) const;

    using SystemCallReporting::reportEnded;
    QCoro::Task<void> reportIncoming(RingEventDTO ring) override;
    QCoro::Task<void> reportMalformedIncoming(QUuid callID) override;
    QCoro::Task<void> reportTerminalIncoming(RingCorrelation correlation, CallEndReason reason) override;
    QCoro::Task<void> reportOutgoing(SessionID sessionID, QString partyName) override;
    QCoro::Task<void> reportConnected(SessionID sessionID) override;
    QCoro::Task<void> reportAnswered(SessionID sessionID) override;
    QCoro::Task<void> reportMuted(bool muted, SessionID sessionID) override;
    QCoro::Task<void> reportEnded(SessionID sessionID, CallEndReason reason) override;
    QCoro::Task<void> reportEnded(RingCorrelation correlation, CallEndReason reason) override;
    AsyncChannel<SystemCallAction> actions() override { return m_actions; }

    //! The notification's words: the caller is the summary, this the body.
    static QString ringBody(const RingEventDTO &ring);

    static constexpr const char *kJoinAction = "RING_JOIN";
    static constexpr const char *kDeclineAction = "RING_DECLINE";
    static constexpr const char *kAttemptHint = "x-hovella-attempt-id";

Q_SIGNALS:
    void needsAttentionChanged();

private:
    struct ActiveRing
    {
        RingEventDTO ring;
        quint32 notificationID = 0;
    };

    void endAttempt(const QUuid &attempt);
    //! Rings only while a ring waits and no notification server plays its sound.
    void updateRingTone();
    void endSession(const SessionID &session);
    void onActionInvoked(quint32 id, const QString &actionKey);
    //! Join: the main window first, the contacts permission before and after it; the answer only with all three.
    static QCoro::Task<void> joinAfterRouting(QPointer<LinuxRingReporter> self, RingEventDTO ring);
    void yieldAction(const RingEventDTO &ring, bool join);
    void onClosed(quint32 id);
    std::optional<QUuid> attemptOf(quint32 notificationID) const;
    bool isLive(const RingEventDTO &ring) const;

    Dependencies m_deps;
    QPointer<DesktopNotifications> m_notifications;
    QHash<QUuid, ActiveRing> m_active;
    // Ended attempts never show again in this run (the newest 256 are remembered).
    QSet<QUuid> m_ended;
    QList<QUuid> m_endedOrder;
    AsyncChannel<SystemCallAction> m_actions{Buffering::unbounded()};
    // Whether the server that showed the latest ring plays sounds; none (no server) plays none.
    bool m_serverPlaysSound = false;
    bool m_ringTonePlaying = false;
    RingTone *m_ownRingTone = nullptr; // child, when no player was given
};

} // namespace hv
