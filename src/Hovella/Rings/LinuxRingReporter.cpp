#include "Hovella/Rings/LinuxRingReporter.h"

#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Hovella/Rings/RingTone.h"
#include "Platform/DesktopNotifications.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <algorithm>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

constexpr uchar kCriticalUrgency = 2;

Q_LOGGING_CATEGORY(lcRing, "hv.ring", QtInfoMsg)

} // namespace

LinuxRingReporter::LinuxRingReporter(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_notifications(m_deps.notifications)
{
    Q_ASSERT(m_deps.notifications && m_deps.clock);
    if (!m_deps.playRingTone) {
        m_ownRingTone = new RingTone(nullptr, this);
        m_deps.playRingTone = [tone = m_ownRingTone](bool play) {
            if (play) {
                tone->start();
            } else {
                tone->stop();
            }
        };
    }
    // A ring starts its tone once the server's capabilities are known; any end of the rings stops it.
    connect(this, &LinuxRingReporter::needsAttentionChanged, this, [this] {
        if (!needsAttention()) {
            updateRingTone();
        }
    });
    connect(m_deps.notifications, &DesktopNotifications::actionInvoked, this, &LinuxRingReporter::onActionInvoked);
    connect(m_deps.notifications, &DesktopNotifications::closed, this, [this](quint32 id) {
        onClosed(id);
    });
}

LinuxRingReporter::~LinuxRingReporter()
{
    // Rings left on the desktop would offer a Join that nothing answers any more.
    const QList<QUuid> attempts = m_active.keys();
    for (const QUuid &attempt : attempts) {
        endAttempt(attempt);
    }
    m_actions.finish();
    if (m_ringTonePlaying) {
        m_deps.playRingTone(false);
    }
}

void LinuxRingReporter::updateRingTone()
{
    const bool play = needsAttention() && !m_serverPlaysSound;
    if (std::exchange(m_ringTonePlaying, play) != play) {
        m_deps.playRingTone(play);
    }
}

QString LinuxRingReporter::ringBody(const RingEventDTO &ring)
{
    if (ring.partyName == ring.callerDisplayName) {
        return QCoreApplication::translate("hv::LinuxRingReporter", "wants you to hop in");
    }
    return QCoreApplication::translate("hv::LinuxRingReporter", "wants you in %1").arg(ring.partyName);
}

std::optional<quint32> LinuxRingReporter::notificationID(const QUuid &attempt) const
{
    const auto found = m_active.constFind(attempt);
    if (found == m_active.cend() || found->notificationID == 0) {
        return std::nullopt;
    }
    return found->notificationID;
}

std::optional<QUuid> LinuxRingReporter::attemptOf(quint32 notificationID) const
{
    for (auto it = m_active.cbegin(); it != m_active.cend(); ++it) {
        if (it->notificationID == notificationID) {
            return it.key();
        }
    }
    return std::nullopt;
}

bool LinuxRingReporter::isLive(const RingEventDTO &ring) const
{
    return ring.expiresAt > m_deps.clock->wallNow();
}

QCoro::Task<void> LinuxRingReporter::reportIncoming(RingEventDTO ring)
{
    QPointer<LinuxRingReporter> self(this);
    if (!isLive(ring) || m_ended.contains(ring.attemptID)) {
        co_return;
    }
    const bool wasAttentive = needsAttention();
    // A ring that comes again (a newer generation of the attempt) replaces its notification in place.
    const quint32 replaces = m_active.value(ring.attemptID).notificationID;
    m_active.insert(ring.attemptID, ActiveRing{ring, replaces});
    if (!wasAttentive) {
        Q_EMIT needsAttentionChanged();
    }
    if (!m_notifications) {
        co_return;
    }

    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(ring.expiresAt - m_deps.clock->wallNow());
    DesktopNotifications::Notification notification;
    notification.replacesID = replaces;
    notification.appName = u"Hovella"_s;
    notification.appIcon = DesktopNotifications::appIcon(u"dev.hovella.app"_s);
    notification.summary = ring.callerDisplayName;
    notification.body = ringBody(ring);
    // The default action (a click on the notification) is labelled too: some servers list it beside the others.
    notification.actions = QStringList{u"default"_s,
                                       tr("Show Hovella"),
                                       QString::fromLatin1(kJoinAction),
                                       tr("Join"),
                                       QString::fromLatin1(kDeclineAction),
                                       tr("Decline")};
    notification.hints = QVariantMap{
        {u"urgency"_s, QVariant::fromValue(kCriticalUrgency)},
        {u"category"_s, u"call.incoming"_s},
        // Played by the notification server from the desktop's sound theme, where it has one.
        {u"sound-name"_s, u"phone-incoming-call"_s},
        // Stays after an action is chosen until it is closed here, so a re-ring can replace it.
        {u"resident"_s, true},
        {u"desktop-entry"_s, u"dev.hovella.app"_s},
        {QString::fromLatin1(kAttemptHint), ring.attemptID.toString(QUuid::WithoutBraces)},
    };
    notification.expireTimeout = static_cast<qint32>(std::clamp<qint64>(remaining.count(), 1, 120'000));
    DesktopNotifications *notifications = m_notifications;
    auto notifying = notifications->notify(std::move(notification));
    const std::optional<quint32> id = co_await notifying;
    if (!self) {
        co_return;
    }
    if (!id) {
        // No notification server: the app's own window and the tray item still show the ring, and the app rings.
        qCInfo(lcRing,
               "ring notification not shown (attempt=%s)",
               qPrintable(ring.attemptID.toString(QUuid::WithoutBraces)));
        m_serverPlaysSound = false;
        updateRingTone();
        co_return;
    }
    const auto active = m_active.find(ring.attemptID);
    if (active == m_active.end()) {
        // The ring ended while the server was answering.
        if (m_notifications) {
            m_notifications->close(*id);
        }
        co_return;
    }
    // Recorded before anything else is awaited: the user may act on the notification at once.
    active->notificationID = *id;
    qCInfo(lcRing, "ring posted (attempt=%s)", qPrintable(ring.attemptID.toString(QUuid::WithoutBraces)));

    // Where the server plays no sounds, the app rings itself.
    if (!m_notifications) {
        co_return;
    }
    auto asking = m_notifications->capabilities();
    const std::optional<QStringList> capabilities = co_await asking;
    if (!self) {
        co_return;
    }
    m_serverPlaysSound = capabilities && capabilities->contains(u"sound"_s);
    updateRingTone();
}

void LinuxRingReporter::endAttempt(const QUuid &attempt)
{
    if (!m_ended.contains(attempt)) {
        m_ended.insert(attempt);
        m_endedOrder.append(attempt);
        while (m_endedOrder.size() > kMaximumEndedAttempts) {
            m_ended.remove(m_endedOrder.takeFirst());
        }
    }
    const auto active = m_active.constFind(attempt);
    if (active == m_active.cend()) {
        return;
    }
    const quint32 id = active->notificationID;
    m_active.erase(active);
    if (id != 0 && m_notifications) {
        m_notifications->close(id);
    }
    if (m_active.isEmpty()) {
        Q_EMIT needsAttentionChanged();
    }
}

void LinuxRingReporter::endSession(const SessionID &session)
{
    QList<QUuid> attempts;
    for (auto it = m_active.cbegin(); it != m_active.cend(); ++it) {
        if (it->ring.sessionID == session) {
            attempts.append(it.key());
        }
    }
    for (const QUuid &attempt : attempts) {
        endAttempt(attempt);
    }
}

QCoro::Task<void> LinuxRingReporter::reportMalformedIncoming(QUuid callID)
{
    endAttempt(callID);
    co_return;
}

QCoro::Task<void> LinuxRingReporter::reportTerminalIncoming(RingCorrelation correlation, CallEndReason)
{
    endAttempt(correlation.attemptID);
    co_return;
}

QCoro::Task<void> LinuxRingReporter::reportOutgoing(SessionID, QString)
{
    co_return;
}

QCoro::Task<void> LinuxRingReporter::reportConnected(SessionID)
{
    co_return;
}

QCoro::Task<void> LinuxRingReporter::reportAnswered(SessionID sessionID)
{
    endSession(sessionID);
    co_return;
}

QCoro::Task<void> LinuxRingReporter::reportMuted(bool, SessionID)
{
    co_return;
}

QCoro::Task<void> LinuxRingReporter::reportEnded(SessionID sessionID, CallEndReason)
{
    endSession(sessionID);
    co_return;
}

QCoro::Task<void> LinuxRingReporter::reportEnded(RingCorrelation correlation, CallEndReason)
{
    endAttempt(correlation.attemptID);
    co_return;
}

void LinuxRingReporter::onActionInvoked(quint32 id, const QString &actionKey)
{
    // Every application's notifications raise this signal; only ours are known by id.
    const std::optional<QUuid> attempt = attemptOf(id);
    if (!attempt) {
        if (!m_active.isEmpty()) {
            // While a ring shows, a choice that reaches nothing is worth a line: it may have been meant for it.
            qCInfo(lcRing,
                   "notification action %s for id=%u is not on a ring shown (%lld shown)",
                   qPrintable(actionKey),
                   id,
                   static_cast<long long>(m_active.size()));
        }
        return;
    }
    const RingEventDTO ring = m_active.value(*attempt).ring;
    if (!isLive(ring)) {
        qCInfo(lcRing,
               "ring %s from notification came after the ring ended (attempt=%s)",
               qPrintable(actionKey),
               qPrintable(attempt->toString(QUuid::WithoutBraces)));
        endAttempt(*attempt);
        return;
    }
    if (actionKey == u"default") {
        if (m_deps.showMainWindow) {
            m_deps.showMainWindow();
        }
        return;
    }
    if (actionKey == QLatin1String(kJoinAction)) {
        detach(joinAfterRouting(QPointer(this), ring));
        return;
    }
    if (actionKey != QLatin1String(kDeclineAction)) {
        return;
    }
    endAttempt(*attempt);
    yieldAction(ring, false);
}

QCoro::Task<void> LinuxRingReporter::joinAfterRouting(QPointer<LinuxRingReporter> self, RingEventDTO ring)
{
    const auto ready = [&self] {
        return !self->m_deps.permissionReady || self->m_deps.permissionReady();
    };
    const bool readyBefore = ready();
    bool routed = true;
    if (self->m_deps.routeMainWindow) {
        try {
            auto routing = self->m_deps.routeMainWindow(std::chrono::milliseconds(kJoinRoutingTimeout));
            routed = co_await std::move(routing);
        } catch (const CancelledError &) {
            co_return; // the windows are going away with the app
        }
    } else if (self->m_deps.showMainWindow) {
        self->m_deps.showMainWindow();
    }
    if (!self) {
        co_return;
    }
    const bool readyAfter = ready();
    if (!routed || !readyBefore || !readyAfter) {
        // The main window is forward (or on its way) and the ring stays: the user answers it there, where the
        // contacts gate asks for what is missing.
        qCInfo(lcRing,
               "ring join from notification held (attempt=%s routed=%d contacts=%d/%d)",
               qPrintable(ring.attemptID.toString(QUuid::WithoutBraces)),
               routed,
               readyBefore,
               readyAfter);
        co_return;
    }
    // Ended meanwhile (cancelled, answered elsewhere, expired): nothing left to answer.
    if (!self->m_active.contains(ring.attemptID) || !self->isLive(ring)) {
        qCInfo(lcRing,
               "ring join from notification came after the ring ended (attempt=%s)",
               qPrintable(ring.attemptID.toString(QUuid::WithoutBraces)));
        co_return;
    }
    self->endAttempt(ring.attemptID);
    self->yieldAction(ring, true);
}

void LinuxRingReporter::yieldAction(const RingEventDTO &ring, bool join)
{
    const RingCorrelation correlation = RingCorrelation::fromRing(ring);
    auto request = SystemCallActionRequest::create(ring.sessionID, correlation, [](bool) {});
    m_actions.yield(join ? SystemCallAction::answer(std::move(request))
                         : SystemCallAction::decline(std::move(request)));
    qCInfo(lcRing,
           "ring %s from notification (attempt=%s)",
           join ? "join" : "decline",
           qPrintable(ring.attemptID.toString(QUuid::WithoutBraces)));
}

void LinuxRingReporter::onClosed(quint32 id)
{
    // Dismissed or expired on the desktop: the ring itself goes on in the app until it ends.
    if (const std::optional<QUuid> attempt = attemptOf(id)) {
        m_active[*attempt].notificationID = 0;
    }
}

} // namespace hv

#include "moc_LinuxRingReporter.cpp"
