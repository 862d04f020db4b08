/*
 * Turns the store's current party, live session and media readiness into a descriptor and runs a
 * media engine to match it. A changed descriptor cancels the present media task and starts one
 * that joins it before building the next engine. The engine lives inside that task's coroutine,
 * which publishes it, binds the system mute, runs it and withdraws it at the end. Mute reports
 * form a second chain of tasks. Changes in the store are acted on only between start() and stop(),
 * and coroutines hold the controller weakly because it may be destroyed while they are suspended.
 */
#include "Features/Call/CallSessionController.h"

#include "Async/NextTurn.h"
#include "Async/SystemClock.h"
#include "Features/Call/CallControlIntent.h"
#include "Features/Call/CallMediaCoordinator.h"
#include "Features/Call/Logging.h"

#include <QMetaObject>

#include <algorithm>

namespace hv {

CallSessionController::CallSessionController(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_store(dependencies.store)
    , m_signaling(dependencies.signaling)
    , m_viewerID(dependencies.viewerID)
    , m_viewerName(std::move(dependencies.viewerName))
    , m_scenes(dependencies.scenes)
    , m_qos(std::move(dependencies.qos))
    , m_thermal(std::move(dependencies.thermal))
    , m_transports(std::move(dependencies.transports))
    , m_clock(dependencies.clock ? std::move(dependencies.clock) : std::make_shared<SystemClock>())
{
    // These four are used later without a null check; the clock alone has a fallback.
    Q_ASSERT(m_store && m_signaling && m_scenes && m_transports);
    // Several changes in one turn lead to one evaluation; evaluating an unchanged descriptor does nothing.
    m_store->observe(this, [this] {
        scheduleReevaluation();
    });
}

CallSessionController::~CallSessionController()
{
    // The media task's engine ends on its own once the task is cancelled; its uninstall finds us gone.
    stop();
}

void CallSessionController::start()
{
    if (m_running) {
        return;
    }
    m_running = true;
    qCInfo(lcCallSession, "controller running");
    // Evaluations that came up before start() were dropped, so the state the store already has is
    // read here.
    reevaluateMedia();
    m_heartbeatTask = std::make_shared<TaskHandle>();
    // The loop captures the store, not the controller, and ends through its token.
    m_heartbeatTask->start([store = m_store](std::stop_token token) {
        return store->runHeartbeatLoop(kHeartbeatInterval, token);
    });
}

void CallSessionController::stop()
{
    m_running = false;
    // With the descriptor forgotten, a later start() sees a difference and starts the media again,
    // even if the store did not change.
    m_descriptor.reset();
    for (auto *task : {&m_heartbeatTask, &m_muteReportTask, &m_mediaTask}) {
        // The field is emptied before the cancel, so whatever reacts to the cancellation finds no
        // task there.
        if (auto handle = std::exchange(*task, nullptr)) {
            handle->cancel();
        }
    }
}

void CallSessionController::storeStateChanged()
{
    qCInfo(lcCallSession,
           "state changed running=%s current=%s ready=%s",
           boolText(m_running),
           boolText(m_store->current().has_value()),
           boolText(m_store->mediaReadiness().has_value()));
    // Evaluates at once, unlike the store's observer, which waits for the next turn.
    if (m_running) {
        reevaluateMedia();
    }
}

void CallSessionController::scheduleReevaluation()
{
    if (m_reevaluationQueued) {
        return;
    }
    m_reevaluationQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Lowered first, so that a change made during the evaluation can queue another one.
            // The running state is checked now because stop() may have been called since the
            // queuing.
            m_reevaluationQueued = false;
            if (m_running) {
                reevaluateMedia();
            }
        },
        Qt::QueuedConnection);
}

// Gives a value only when an engine should run: a live session that the viewer takes part in, not
// blocked for media, with readiness for this very party. Anything else gives none, which ends a
// running engine.
std::optional<CallSessionController::MediaDescriptor> CallSessionController::mediaDescriptor() const
{
    const std::optional<PartyDTO> party = m_store->current();
    if (!party || !party->liveSession) {
        return std::nullopt;
    }
    const CallSessionDTO &session = *party->liveSession;
    const bool viewerTakesPart = std::any_of(session.participants.begin(),
                                             session.participants.end(),
                                             [this](const ParticipantDTO &participant) {
                                                 return participant.userID == m_viewerID;
                                             });
    if (!viewerTakesPart || m_store->mediaActivationBlocks().contains(session.id)) {
        return std::nullopt;
    }
    const std::optional<MediaReadiness> readiness = m_store->mediaReadiness();
    // Readiness may still belong to another party than the current one and must not start media
    // for this one.
    if (!readiness || readiness->partyID != party->id) {
        return std::nullopt;
    }
    // The generation is part of the comparison, so a new one replaces the engine even when party
    // and session stay the same.
    return MediaDescriptor{party->id, session.id, readiness->generation};
}

void CallSessionController::reevaluateMedia()
{
    const auto next = mediaDescriptor();
    // Covers two empty descriptors as well, so store changes outside a call start no task.
    if (next == m_descriptor) {
        return;
    }
    m_descriptor = next;
    std::shared_ptr<TaskHandle> previous = std::exchange(m_mediaTask, nullptr);
    if (previous) {
        previous->cancel();
    }
    qCInfo(lcCallSession, "media descriptor changed active=%s", boolText(next.has_value()));
    // A new engine is never built before the task of the engine it replaces has ended, teardown included.
    m_mediaTask = std::make_shared<TaskHandle>();
    // A task is started even without a next descriptor, to keep the chain whole. When call A ends
    // and call B follows, the empty task joins A's and B's task joins the empty one, so B still
    // waits for A's teardown.
    m_mediaTask->start([self = QPointer(this), previous, next](std::stop_token token) {
        return mediaTask(self, previous, next, token);
    });
}

// Static, with its arguments taken by value, so the coroutine's frame owns all it needs when the
// controller is destroyed during a wait.
QCoro::Task<void> CallSessionController::mediaTask(QPointer<CallSessionController> self,
                                                   std::shared_ptr<TaskHandle> previous,
                                                   std::optional<MediaDescriptor> next,
                                                   std::stop_token token)
{
    // Lets reevaluateMedia finish before any of the work below begins.
    co_await nextTurn();
    // The token is not consulted before the join: a task cancelled while waiting still waits for
    // its predecessor, and whoever joins this one relies on that.
    if (previous) {
        auto joining = previous->join();
        co_await joining;
        // The frame lives as long as the engine runs, so the finished task's handle is released
        // here instead of being kept for the whole call.
        previous.reset();
    }
    if (!self || !next) {
        co_return;
    }
    auto running = self->startMediaEngine(*next, token);
    co_await running;
}

QCoro::Task<void> CallSessionController::startMediaEngine(MediaDescriptor descriptor, std::stop_token token)
{
    // The join may have taken a while, so the store is read again; a descriptor that no longer
    // holds builds nothing.
    if (token.stop_requested() || mediaDescriptor() != descriptor) {
        co_return;
    }
    // This is a member coroutine, so after the wait for run() the members may be touched only if
    // this pointer is still set.
    QPointer self(this);
    std::shared_ptr<CallControlIntent> intent = m_scenes->controlIntent(descriptor.partyID);
    qCInfo(lcCallSession, "starting media engine");
    CallEngine::Dependencies deps;
    deps.party = descriptor.partyID;
    deps.selfID = m_viewerID;
    deps.signaling = m_signaling;
    deps.controlIntent = intent;
    deps.retryPolicy = CallRetryPolicy::standard();
    deps.qos = m_qos;
    deps.thermal = m_thermal;
    deps.makeTransport = m_transports(m_viewerID, m_viewerName ? m_viewerName() : QString());
    deps.clock = m_clock;
    // The holder is local to the coroutine and keeps the engine until after engineEnded, which can
    // therefore still compare and withdraw it.
    EngineHolder engine(new CallEngine(std::move(deps)));
    CallEngine *installed = engine.get();

    // Set before the signal, so that readers of engineChanged find the new engine.
    m_engine = installed;
    Q_EMIT engineChanged();
    m_scenes->media()->setActiveEngine(installed);

    // A fresh token names this engine's binding; engineEnded passes it back to unbind that one and
    // not the binding of another engine.
    const QUuid bindingToken = QUuid::createUuid();
    m_store->bindSystemMute(
        SystemMuteBinding{descriptor.sessionID,
                          bindingToken,
                          [engine = QPointer(installed), self, session = descriptor.sessionID](bool muted) {
                              return systemMute(engine, self, session, muted);
                          }});
    // The other members learn the mute state this engine starts with.
    m_store->syncMuteToPeers(intent->isMuted(), descriptor.sessionID);

    auto running = installed->run(token);
    co_await running;
    if (self) {
        engineEnded(bindingToken, installed);
    }
}

QCoro::Task<bool> CallSessionController::systemMute(QPointer<CallEngine> engine,
                                                    QPointer<CallSessionController> self,
                                                    SessionID session,
                                                    bool muted)
{
    if (!engine) {
        co_return false;
    }
    auto applying = engine->applySystemMute(muted);
    const bool applied = co_await applying;
    // Peers hear of a mute only once the engine has applied it. The controller is checked again
    // because it may have gone during the wait.
    if (applied && self) {
        self->m_store->syncMuteToPeers(muted, session);
    }
    co_return applied;
}

void CallSessionController::engineEnded(const QUuid &token, CallEngine *engine)
{
    // Done before the check below, because the binding belongs to the engine that ended, whether
    // or not it is still the current one.
    m_store->unbindSystemMute(token);
    // Only the current engine is withdrawn; the end of another must not clear the one in place.
    if (m_engine != engine) {
        return;
    }
    m_engine = nullptr;
    Q_EMIT engineChanged();
    m_scenes->media()->setActiveEngine(nullptr);
}

// Each report keeps the handle of the one before it and joins it first. A tap to mute and a quick
// tap to unmute thus reach the store in that order, even if the first takes longer.
void CallSessionController::reportMute(bool muted, const SessionID &sessionID)
{
    std::shared_ptr<TaskHandle> previous = m_muteReportTask;
    m_muteReportTask = std::make_shared<TaskHandle>();
    m_muteReportTask->start([self = QPointer(this), previous, muted, sessionID](std::stop_token token) {
        return muteReportTask(self, previous, muted, sessionID, token);
    });
}

QCoro::Task<void> CallSessionController::muteReportTask(QPointer<CallSessionController> self,
                                                        std::shared_ptr<TaskHandle> previous,
                                                        bool muted,
                                                        SessionID session,
                                                        std::stop_token token)
{
    co_await nextTurn();
    // Reports reach the store one at a time, in the order of the taps; a replaced report is not cancelled.
    if (previous) {
        auto joining = previous->join();
        co_await joining;
        previous.reset();
    }
    // Checked after the join, since the controller may have been stopped or destroyed while this
    // report waited its turn; the report is then dropped.
    if (!self || token.stop_requested()) {
        co_return;
    }
    auto reporting = self->m_store->reportAppMute(muted, session);
    co_await reporting;
}

} // namespace hv

#include "moc_CallSessionController.cpp"
