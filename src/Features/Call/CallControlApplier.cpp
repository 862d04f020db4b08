/*
 * Carries the mute, camera, zoom and screen share choices of a call to its transport and writes
 * the outcome into the media state. Before a transport starts, applyBeforeStart pushes the choices
 * in turn, and transportStarted catches up with camera changes made since. Once it is ready, mute
 * and camera controls change the shared intent and start an apply loop, whose body compares the
 * intent's revision around the transport call. The generation number tells a run that its
 * transport was replaced. Zooms pass through a one-place slot, and screen share attempts are
 * numbered so that the latest press owns the outcome.
 */
#include "Features/Call/CallControlApplier.h"

#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Async/Settled.h"
#include "Async/Sleep.h"
#include "Features/Call/CallControlIntent.h"
#include "Features/Call/CallErrors.h"
#include "Features/Call/CallMediaState.h"
#include "Features/Call/Logging.h"
#include "Media/ScreenCaptureSource.h"

#include <array>
#include <cmath>
#include <utility>

namespace hv {

using namespace std::chrono_literals;

namespace {

// A system mute waits for one already in flight in steps of this length.
constexpr auto kSystemMuteWaitStep = 1ms;

// Zooms closer than this are the same zoom; the camera is not asked again.
constexpr double kZoomTolerance = 0.0001;

// The user closed the picker, or the start was cancelled: no error to show.
bool isPickerCancellation(const std::exception_ptr &error)
{
    // Rethrowing is the only way to learn the type behind an exception_ptr. A CancelledError and a
    // capture failure of kind Cancelled both count; every other type falls through to false.
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return true;
    } catch (const ScreenCaptureSource::Failure &failure) {
        return failure.kind() == ScreenCaptureSource::Failure::Kind::Cancelled;
    } catch (...) { }
    return false;
}

// A capture failure carries its own sentence; a publish the server would not take gets the general one.
QString describeScreenShareFailure(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ScreenCaptureSource::Failure &failure) {
        return failure.description();
    } catch (...) { }
    // Reached for anything that is not a capture failure; the general sentence is borrowed from
    // the StartFailed kind, so the text always comes from ScreenCaptureSource::Failure.
    return ScreenCaptureSource::Failure(ScreenCaptureSource::Failure::Kind::StartFailed).description();
}

} // namespace

// Takes the intent's position as the confirmed one, so a failed first switch has a position to go
// back to, and copies the intent's camera choices into the state so that the views agree with it
// before any transport exists.
CallControlApplier::CallControlApplier(std::shared_ptr<CallControlIntent> intent,
                                       CallMediaState &state,
                                       const CurrentTransport &current,
                                       std::shared_ptr<Clock> clock,
                                       QObject *parent)
    : QObject(parent)
    , m_intent(std::move(intent))
    , m_state(state)
    , m_current(current)
    , m_clock(std::move(clock))
    , m_confirmedCameraPosition(m_intent->cameraPosition())
{
    m_state.camera().setCameraEnabled(m_intent->isCameraEnabled());
    m_state.camera().setCameraPosition(m_intent->cameraPosition());
    m_state.camera().setCameraError(m_intent->cameraError());
}

// The apply loops stop their runs as they are destroyed but do not wait for them. A body that
// resumes later finds its QPointer null, which is why the bodies are static and test self after
// each wait.
CallControlApplier::~CallControlApplier() = default;

// Applies mute, camera on or off, then position, each finished before the next begins. A transport
// error is not caught here and so reaches the caller, and the applier's own destruction during a
// wait ends in CancelledError. The answer holds the revisions that were really applied, to be
// handed to transportStarted.
QCoro::Task<CallControlApplier::StartRevisions>
CallControlApplier::applyBeforeStart(std::shared_ptr<CallTransporting> transport, std::stop_token token)
{
    QPointer self(this);
    auto muting = preStartApplyMute(transport, token);
    co_await muting;
    if (!self) {
        throw CancelledError();
    }
    StartRevisions revisions;
    auto enabling = preStartApplyCameraEnabled(transport, token);
    revisions.cameraEnabled = co_await enabling;
    if (!self) {
        throw CancelledError();
    }
    auto positioning = preStartApplyCameraPosition(transport, token);
    revisions.camera = co_await positioning;
    if (!self) {
        throw CancelledError();
    }
    co_return revisions;
}

// Controls used while the transport was not ready started no loop, so a camera change made after
// its pre-start step would otherwise be lost. Say the position was applied at revision 4 and a
// flip during the start moved it to 5: 5 differs from 4, and a loop is scheduled.
void CallControlApplier::transportStarted(StartRevisions revisions)
{
    if (m_intent->cameraRevision() != revisions.camera) {
        scheduleCameraApply(nullptr);
    }
    if (m_intent->cameraEnabledRevision() != revisions.cameraEnabled) {
        scheduleCameraEnabledApply();
    }
}

// Forgets the run at once and hands its handle to the caller, who can join it. The sharing and
// selecting flags are not touched here.
std::shared_ptr<TaskHandle> CallControlApplier::cancelScreenShare()
{
    return m_screenShareLoop.cancel();
}

// ---- apply loops ----------------------------------------------------------------------------------------------

bool CallControlApplier::isCurrent(const std::stop_token &token, std::uint64_t generation) const
{
    // The test a loop body repeats after a wait: its run was not stopped, the transport is ready,
    // and it is still the one the run began with. A run of generation 2 ends here once the current
    // generation is 3, even when nobody stopped it.
    return !token.stop_requested() && m_current.ready && m_current.generation == generation;
}

// Starts nothing without a ready transport or while the loop is running; in the latter case the
// running body has to notice the change itself.
void CallControlApplier::startLoop(
    ApplyLoop &loop,
    std::function<QCoro::Task<
        void>(QPointer<CallControlApplier>, std::shared_ptr<CallTransporting>, std::uint64_t, std::stop_token)> body)
{
    if (!m_current.ready || !m_current.transport || loop.isRunning()) {
        return;
    }
    // Transport and generation are captured now, although the body runs on a later turn. If the
    // transport is replaced in between, the body still holds the old pair, and isCurrent then
    // answers false instead of letting it act on the new one.
    loop.start([self = QPointer(this), transport = m_current.transport, generation = m_current.generation, body](
                   std::stop_token token) {
        return body(self, transport, generation, token);
    });
}

QCoro::Task<void> CallControlApplier::stop()
{
    // A waiting pinch is dropped first, so the zoom body finds nothing more to send.
    m_pendingZoomIntent.reset();
    // All four runs are cancelled before the first wait, so they wind down side by side. The
    // handles live in this local array, and nothing after a wait touches the object again. Screen
    // share is not among them; cancelScreenShare deals with it.
    const std::array<std::shared_ptr<TaskHandle>, 4> runs{m_muteLoop.cancel(),
                                                          m_cameraEnabledLoop.cancel(),
                                                          m_cameraLoop.cancel(),
                                                          m_zoomLoop.cancel()};
    for (const auto &run : runs) {
        auto ending = joinStopped(run);
        co_await ending;
    }
}

// ---- mute -----------------------------------------------------------------------------------------------------

void CallControlApplier::setMuted(bool muted)
{
    // Counts every mute request, from the user or the system. A system mute remembers its own
    // number and sees from a higher one that a tap came while it was waiting.
    ++m_muteMutation;
    qCInfo(lcMute,
           "engine.setMuted(%s) was=%s mutation=%llu transportReady=%s systemInFlight=%s drainRunning=%s",
           boolText(muted),
           boolText(m_intent->isMuted()),
           static_cast<unsigned long long>(m_muteMutation),
           boolText(m_current.ready),
           boolText(m_systemMuteInFlight),
           boolText(m_muteLoop.isRunning()));
    m_intent->setMuted(muted);
    scheduleMuteApply();
}

// startLoop repeats most of these checks silently; here each reason is logged. The system mute
// check exists only here: a drain started during a system mute could write the older intent over
// it, so finishSystemMute schedules the skipped drain afterwards.
void CallControlApplier::scheduleMuteApply()
{
    if (m_systemMuteInFlight) {
        qCCritical(lcMute, "apply skipped: system mute in flight (defer will reschedule)");
        return;
    }
    if (!m_current.ready) {
        qCInfo(lcMute, "apply deferred: transport not ready (applies at next start)");
        return;
    }
    if (!m_current.transport) {
        qCCritical(lcMute, "apply skipped: no transport despite transportReady");
        return;
    }
    if (m_muteLoop.isRunning()) {
        qCInfo(lcMute, "apply skipped: drain already running (will pick up new revision)");
        return;
    }
    qCInfo(lcMute,
           "apply scheduled: drain starting generation=%llu",
           static_cast<unsigned long long>(m_current.generation));
    startLoop(m_muteLoop, &CallControlApplier::drainMute);
}

// Writes the intent's mute to the transport until the revision read before the write is still the
// same after it. If setMuted on the transport leads to a change from revision 6 to 7, the second
// pass applies 7 and ends.
QCoro::Task<void> CallControlApplier::drainMute(QPointer<CallControlApplier> self,
                                                std::shared_ptr<CallTransporting> transport,
                                                std::uint64_t generation,
                                                std::stop_token token)
{
    if (!self) {
        co_return;
    }
    // Uses self without a null test, which holds because nothing below suspends after the check
    // above. Adding a co_await to the loop would need a new test of self first.
    const auto stale = [&](const char *what) {
        if (self->isCurrent(token, generation)) {
            return false;
        }
        qCCritical(lcMute,
                   "drain %s: cancelled=%s transportReady=%s generationMatch=%s",
                   what,
                   boolText(token.stop_requested()),
                   boolText(self->m_current.ready),
                   boolText(self->m_current.generation == generation));
        return true;
    };
    // Setting the mute is synchronous, so the loop runs in one turn and the intent cannot move while it waits.
    for (;;) {
        if (stale("exited without applying")) {
            co_return;
        }
        const auto revision = self->m_intent->muteRevision();
        qCInfo(lcMute,
               "drain applying muted=%s revision=%llu",
               boolText(self->m_intent->isMuted()),
               static_cast<unsigned long long>(revision));
        transport->setMuted(self->m_intent->isMuted());
        if (stale("aborted post-apply")) {
            co_return;
        }
        if (self->m_intent->muteRevision() == revision) {
            qCInfo(lcMute, "drain done: revision %llu settled", static_cast<unsigned long long>(revision));
            co_return;
        }
    }
}

// The same loop as drainMute for a transport that is not ready yet, so isCurrent cannot be used. A
// cancellation throws instead of returning, which ends the whole start and not just this step.
QCoro::Task<void> CallControlApplier::preStartApplyMute(std::shared_ptr<CallTransporting> transport,
                                                        std::stop_token token)
{
    for (;;) {
        throwIfCancelled(token);
        const auto revision = m_intent->muteRevision();
        qCInfo(lcMute,
               "pre-start apply: muted=%s revision=%llu",
               boolText(m_intent->isMuted()),
               static_cast<unsigned long long>(revision));
        transport->setMuted(m_intent->isMuted());
        throwIfCancelled(token);
        if (m_intent->muteRevision() == revision) {
            co_return;
        }
    }
}

// Applies a mute that came from the system and answers whether it took hold. System mutes go one
// at a time, the transport is set before the intent, and a user's tap during the work wins. False
// means the request was cancelled, had no ready transport, was overtaken, or outlived the applier.
QCoro::Task<bool> CallControlApplier::applySystemMute(bool muted, std::stop_token token)
{
    QPointer self(this);
    // A local copy keeps the clock alive through the sleeps below, even if the applier is
    // destroyed meanwhile.
    std::shared_ptr<Clock> clock = m_clock;
    qCInfo(lcMute,
           "SYSTEM mute arrived: muted=%s intent=%s inFlight=%s transportReady=%s",
           boolText(muted),
           boolText(m_intent->isMuted()),
           boolText(m_systemMuteInFlight),
           boolText(m_current.ready));
    while (m_systemMuteInFlight) {
        if (token.stop_requested()) {
            qCCritical(lcMute, "system mute cancelled while waiting for prior one");
            co_return false;
        }
        // However the sleep ends, the outcome is decided by the checks that follow: self here,
        // then the flag and the stop token.
        try {
            auto sleeping = sleepFor(kSystemMuteWaitStep, token, *clock);
            co_await sleeping;
        } catch (...) { }
        if (!self) {
            co_return false;
        }
    }
    if (token.stop_requested() || !m_current.ready || !m_current.transport) {
        qCCritical(lcMute,
                   "system mute REJECTED: cancelled=%s transportReady=%s hasTransport=%s",
                   boolText(token.stop_requested()),
                   boolText(m_current.ready),
                   boolText(m_current.transport != nullptr));
        co_return false;
    }
    // Raised before the wait below, so scheduleMuteApply starts no new drain while the old one is
    // being stopped and a second system mute stays in the loop above.
    m_systemMuteInFlight = true;
    const auto mutation = ++m_muteMutation;
    const auto generation = m_current.generation;
    std::shared_ptr<CallTransporting> transport = m_current.transport;
    // The drain must have ended before the system's value is written, or it could still send the
    // intent's older value after it.
    auto draining = m_muteLoop.stop();
    co_await draining;
    if (!self) {
        co_return false;
    }
    // Besides the usual staleness it checks the mutation number. With 7 taken above, a tap during
    // the wait makes it 8: the system mute gives up, and finishSystemMute sees the same difference
    // and schedules the tap's value. It also lowers the in-flight flag, so a caller only has to
    // return.
    const auto abandoned = [&](const char *when) {
        if (!token.stop_requested() && m_current.ready && m_current.generation == generation
            && m_muteMutation == mutation) {
            return false;
        }
        qCCritical(lcMute,
                   "system mute aborted %s: cancelled=%s transportReady=%s generationMatch=%s mutationMatch=%s",
                   when,
                   boolText(token.stop_requested()),
                   boolText(m_current.ready),
                   boolText(m_current.generation == generation),
                   boolText(m_muteMutation == mutation));
        finishSystemMute(mutation);
        return true;
    };
    if (abandoned("pre-apply")) {
        co_return false;
    }
    transport->setMuted(muted);
    if (abandoned("post-apply (transport already mutated!)")) {
        co_return false;
    }
    // The intent follows only after the second check. Had a tap overtaken the write, the intent
    // would still hold the user's choice for the rescheduled drain to restore.
    m_intent->setMuted(muted);
    qCInfo(lcMute, "system mute applied: muted=%s", boolText(muted));
    finishSystemMute(mutation);
    co_return true;
}

void CallControlApplier::finishSystemMute(std::uint64_t mutation)
{
    // Lowered before scheduling, because scheduleMuteApply refuses to start while the flag is up.
    m_systemMuteInFlight = false;
    if (m_muteMutation != mutation) {
        qCInfo(lcMute, "system mute superseded by local tap — rescheduling drain");
        scheduleMuteApply();
    }
}

// ---- camera ---------------------------------------------------------------------------------------------------

void CallControlApplier::clearCameraOutputs()
{
    // The picture, both zooms and the confirmed position describe an open camera, so they go
    // together. The shown position stays, since it is the choice for the next time the camera
    // opens.
    m_state.setLocalVideo(std::nullopt);
    m_state.camera().setZoom(std::nullopt);
    m_state.camera().setAppliedZoom(std::nullopt);
    m_state.camera().setAppliedCameraPosition(std::nullopt);
}

// The views follow at once, before the transport has answered. Turning off also clears the outputs
// right away; turning on leaves them empty until the camera has opened and its position and zoom
// were applied.
void CallControlApplier::setCameraEnabled(bool enabled)
{
    m_intent->setCameraEnabled(enabled);
    m_state.camera().setCameraEnabled(enabled);
    if (!enabled) {
        clearCameraOutputs();
    }
    scheduleCameraEnabledApply();
}

void CallControlApplier::scheduleCameraEnabledApply()
{
    startLoop(m_cameraEnabledLoop, &CallControlApplier::applyCameraEnabled);
}

QCoro::Task<void> CallControlApplier::applyCameraEnabled(QPointer<CallControlApplier> self,
                                                         std::shared_ptr<CallTransporting> transport,
                                                         std::uint64_t generation,
                                                         std::stop_token token)
{
    for (;;) {
        if (!self || !self->isCurrent(token, generation)) {
            co_return;
        }
        const auto revision = self->m_intent->cameraEnabledRevision();
        const bool enabled = self->m_intent->isCameraEnabled();
        auto applying = transport->setCameraEnabled(enabled);
        // settled hands a failure back as a value, so self and the generation can be checked
        // first, and a run that is out of date reports no error.
        const auto applied = co_await settled(applying);
        const std::exception_ptr &failure = applied.failure();
        if (!self || !self->isCurrent(token, generation)) {
            co_return;
        }
        if (!failure) {
            // The choice changed while the transport was busy: this answer is already old, so
            // nothing is shown and the loop applies the new choice.
            if (self->m_intent->cameraEnabledRevision() != revision) {
                continue;
            }
            self->m_state.camera().setCameraEnabled(enabled);
            if (enabled) {
                self->m_state.camera().setCameraError(std::nullopt);
                // A camera that has just opened has no confirmed position or zoom in the state;
                // the position loop applies the one and reads the other.
                self->scheduleCameraApply(nullptr);
            } else {
                self->clearCameraOutputs();
            }
            co_return;
        }
        if (self->m_intent->cameraEnabledRevision() != revision || isCancellation(failure)) {
            co_return;
        }
        // A failure that carries no CaptureError is shown as noCamera. The camera is then shown as
        // off with that sentence, and the intent is told of the failure too.
        const CaptureError error = captureErrorOf(failure).value_or(CaptureError::noCamera());
        self->m_state.camera().setCameraEnabled(false);
        self->m_state.setLocalVideo(std::nullopt);
        self->m_state.camera().setCameraError(error.description());
        self->m_intent->noteCameraFailure(error);
        co_return;
    }
}

// Zoom belongs to one camera, so a change of camera drops the running zoom, the waiting one and
// both shown values. The answered handle, null when no zoom was running, lets the position loop
// wait for the cancelled run to end.
std::shared_ptr<TaskHandle> CallControlApplier::dropZoomRequests()
{
    std::shared_ptr<TaskHandle> zoom = m_zoomLoop.cancel();
    m_pendingZoomIntent.reset();
    m_state.camera().setZoom(std::nullopt);
    m_state.camera().setAppliedZoom(std::nullopt);
    return zoom;
}

// Does nothing while the camera is off. Otherwise the view turns at once, and the position loop
// brings the transport after it or puts the view back.
void CallControlApplier::flipCamera()
{
    if (!m_state.camera().isCameraEnabled()) {
        return;
    }
    auto zoom = dropZoomRequests();
    m_state.camera().setCameraPosition(m_intent->toggleCameraPosition());
    scheduleCameraApply(std::move(zoom));
}

// Unlike a flip, this also works with the camera off: the intent and the view change, nothing is
// sent, and the confirmed position is cleared.
void CallControlApplier::resetCameraPosition()
{
    auto zoom = dropZoomRequests();
    m_state.camera().setCameraPosition(m_intent->resetCameraPosition());
    if (m_state.camera().isCameraEnabled()) {
        scheduleCameraApply(std::move(zoom));
    } else {
        m_state.camera().setAppliedCameraPosition(std::nullopt);
    }
}

void CallControlApplier::scheduleCameraApply(std::shared_ptr<TaskHandle> earlier)
{
    startLoop(m_cameraLoop,
              [earlier = std::move(earlier)](QPointer<CallControlApplier> self,
                                             std::shared_ptr<CallTransporting> transport,
                                             std::uint64_t generation,
                                             std::stop_token token) {
                  return applyCameraPosition(self, earlier, transport, generation, token);
              });
}

// Switches the transport to the wanted camera, then settles its zoom. A change of the camera
// revision sends it round again; a failed switch puts the view and the intent back on the last
// confirmed camera. It ends when position and zoom are settled, or when the run is stale or
// cancelled.
QCoro::Task<void> CallControlApplier::applyCameraPosition(QPointer<CallControlApplier> self,
                                                          std::shared_ptr<TaskHandle> earlier,
                                                          std::shared_ptr<CallTransporting> transport,
                                                          std::uint64_t generation,
                                                          std::stop_token token)
{
    // A cancelled zoom task ends before the camera switches, so its late answer never lands on the new camera.
    if (earlier) {
        auto joining = earlier->join();
        co_await joining;
    }
    const auto stale = [&] {
        return !self || !self->isCurrent(token, generation);
    };
    for (;;) {
        if (stale()) {
            co_return;
        }
        const auto revision = self->m_intent->cameraRevision();
        const auto position = self->m_intent->cameraPosition();
        auto switching = transport->setCameraPosition(position);
        const auto switched = co_await settled(switching);
        const std::exception_ptr &failure = switched.failure();
        if (stale()) {
            co_return;
        }
        if (!failure) {
            // Recorded even when the intent has moved on, because the camera really did switch. If
            // the next switch fails, this is the position to return to.
            self->m_confirmedCameraPosition = position;
            self->m_state.camera().setAppliedCameraPosition(position);
            if (self->m_intent->cameraRevision() != revision) {
                continue;
            }
            self->m_state.camera().setCameraPosition(position);
            self->m_state.camera().setCameraError(std::nullopt);
            self->m_intent->confirmCameraPosition(position, revision);
            auto settling = settleZoomAfterSwitch(self, transport, generation, token, position, revision);
            const std::optional<bool> settled = co_await settling;
            // No value means the run is out of date and true means settled; both end it. False
            // means the camera choice moved during the zoom work, so the loop starts over.
            if (!settled || *settled) {
                co_return;
            }
            continue;
        }
        if (isCancellation(failure)) {
            co_return;
        }
        // The failed position is no longer the wanted one, so its error is not shown and the newer
        // choice is tried.
        if (self->m_intent->cameraRevision() != revision) {
            continue;
        }
        const QString description = describeCallError(failure);
        const auto confirmed = self->m_confirmedCameraPosition;
        self->m_state.camera().setCameraPosition(confirmed);
        self->m_state.camera().setCameraError(description);
        // A refused revert leaves the intent as the one to follow, so the loop reads it again.
        if (!self->m_intent->revertCameraPosition(description, confirmed, revision)) {
            continue;
        }
        self->m_state.camera().setAppliedCameraPosition(confirmed);
        // The revision is read anew after the revert. Should the revert itself have moved it, the
        // number from the top of the loop would look outdated and send the loop round for nothing.
        auto settling =
            settleZoomAfterSwitch(self, transport, generation, token, confirmed, self->m_intent->cameraRevision());
        const std::optional<bool> settled = co_await settling;
        if (!settled || *settled) {
            co_return;
        }
    }
}

// Reads the zoom of the camera now in use, restores the user's zoom for it and shows the result.
// Answers nothing when the run is out of date, false when the camera revision moved, and true when
// the zoom was shown. A failed reading leaves info empty, and both zooms are then cleared.
QCoro::Task<std::optional<bool>> CallControlApplier::settleZoomAfterSwitch(QPointer<CallControlApplier> self,
                                                                           std::shared_ptr<CallTransporting> transport,
                                                                           std::uint64_t generation,
                                                                           std::stop_token token,
                                                                           CameraPosition position,
                                                                           std::uint64_t revision)
{
    std::optional<ZoomInfo> info;
    try {
        auto reading = transport->zoomInfo();
        info = co_await reading;
    } catch (...) { }
    if (!self || !self->isCurrent(token, generation)) {
        co_return std::nullopt;
    }
    auto restoring = self->restoreZoom(transport, position, info);
    const std::optional<ZoomInfo> restored = co_await restoring;
    if (!self || !self->isCurrent(token, generation)) {
        co_return std::nullopt;
    }
    if (self->m_intent->cameraRevision() != revision) {
        co_return false;
    }
    self->m_state.camera().setZoom(restored);
    self->m_state.camera().setAppliedZoom(restored);
    co_return true;
}

QCoro::Task<std::optional<ZoomInfo>> CallControlApplier::restoreZoom(std::shared_ptr<CallTransporting> transport,
                                                                     CameraPosition position,
                                                                     std::optional<ZoomInfo> info)
{
    QPointer self(this);
    // Read before any wait, so that confirmZoom is given the revision this work began with and not
    // that of a pinch made meanwhile.
    const auto zoomRevision = m_intent->zoomRevision();
    // Without zoom information there is nothing to restore or confirm.
    if (!info) {
        co_return std::nullopt;
    }
    if (const auto desired = m_intent->desiredZoom(position)) {
        // The wish may lie outside this camera's range. With a range of 1 to 4, a wish of 6 and a
        // current zoom of 1, it becomes 4 and is sent; if the camera already stands at 4, the
        // difference is 0 and only the confirmation follows.
        const double clamped = info->range.clamp(*desired);
        if (std::abs(clamped - info->current) >= kZoomTolerance) {
            try {
                auto zooming = transport->setZoom(clamped);
                // If this throws, info keeps the earlier reading, and the zoom the camera had
                // before is confirmed.
                info = co_await zooming;
            } catch (...) { }
            if (!self || !info) {
                co_return info;
            }
        }
    }
    m_intent->confirmZoom(position, zoomRevision, info->current);
    co_return info;
}

// Repeats until the choice is the same before and after the transport's answer, and returns that
// revision. Failures are not turned into a camera error here; they pass to whoever awaits the
// start.
QCoro::Task<std::uint64_t> CallControlApplier::preStartApplyCameraEnabled(std::shared_ptr<CallTransporting> transport,
                                                                          std::stop_token token)
{
    QPointer self(this);
    for (;;) {
        throwIfCancelled(token);
        const auto revision = m_intent->cameraEnabledRevision();
        auto applying = transport->setCameraEnabled(m_intent->isCameraEnabled());
        co_await applying;
        if (!self) {
            throw CancelledError();
        }
        throwIfCancelled(token);
        if (m_intent->cameraEnabledRevision() == revision) {
            m_state.camera().setCameraEnabled(m_intent->isCameraEnabled());
            co_return revision;
        }
    }
}

QCoro::Task<std::uint64_t> CallControlApplier::preStartApplyCameraPosition(std::shared_ptr<CallTransporting> transport,
                                                                           std::stop_token token)
{
    QPointer self(this);
    for (;;) {
        throwIfCancelled(token);
        const auto revision = m_intent->cameraRevision();
        const auto position = m_intent->cameraPosition();
        // The transport is not asked for a position that is already the confirmed one; the lines
        // below still record it as applied and shown.
        if (position != m_confirmedCameraPosition) {
            auto switching = transport->setCameraPosition(position);
            co_await switching;
            if (!self) {
                throw CancelledError();
            }
        }
        throwIfCancelled(token);
        m_confirmedCameraPosition = position;
        m_state.camera().setAppliedCameraPosition(position);
        if (m_intent->cameraRevision() == revision) {
            m_state.camera().setCameraPosition(position);
            m_state.camera().setCameraError(std::nullopt);
            m_intent->confirmCameraPosition(position, revision);
            co_return revision;
        }
    }
}

// ---- zoom -----------------------------------------------------------------------------------------------------

void CallControlApplier::showZoom(double factor)
{
    // Changes only a zoom that is already known, so a pinch cannot bring one back after the
    // outputs were cleared. The factor is held to the range: 5 with a range of 1 to 3 shows 3.
    if (const auto &zoom = m_state.camera().zoom()) {
        ZoomInfo shown = *zoom;
        shown.current = shown.range.clamp(factor);
        m_state.camera().setZoom(shown);
    }
}

// The view shows the clamped factor, while the intent and the transport receive it as given. The
// request waits in the one-place slot with its revision and camera position, so the answer can
// later be matched to them; a running loop picks it up from there.
void CallControlApplier::setZoom(double factor)
{
    showZoom(factor);
    const auto revision = m_intent->setDesiredZoom(m_state.camera().cameraPosition(), factor);
    m_pendingZoomIntent = ZoomIntent{factor, revision, m_state.camera().cameraPosition()};
    startLoop(
        m_zoomLoop,
        [](QPointer<CallControlApplier> self, std::shared_ptr<CallTransporting>, std::uint64_t, std::stop_token token) {
            return applyZooms(self, token);
        });
}

QCoro::Task<void> CallControlApplier::applyZooms(QPointer<CallControlApplier> self, std::stop_token token)
{
    // Pinch steps that come while one zoom is in flight replace each other: only the newest is sent next.
    while (self && !token.stop_requested() && self->m_current.ready && self->m_pendingZoomIntent) {
        // The slot is emptied before the wait, so a step that arrives during it is seen as new. If
        // 1.5 and then 1.8 come while 1.2 is being applied, the slot holds 1.8 and 1.5 is never
        // sent.
        const ZoomIntent intent = *std::exchange(self->m_pendingZoomIntent, std::nullopt);
        auto applying = self->applyZoom(intent, token);
        co_await applying;
    }
}

QCoro::Task<void> CallControlApplier::applyZoom(ZoomIntent intent, std::stop_token token)
{
    QPointer self(this);
    showZoom(intent.factor);
    if (!m_current.ready || !m_current.transport) {
        co_return;
    }
    const auto generation = m_current.generation;
    const auto cameraRevision = m_intent->cameraRevision();
    std::shared_ptr<CallTransporting> transport = m_current.transport;
    std::optional<ZoomInfo> answer;
    try {
        auto zooming = transport->setZoom(intent.factor);
        answer = co_await zooming;
    } catch (...) {
        co_return;
    }
    if (!self || !answer) {
        co_return;
    }
    // An answer counts only for the same run, the same camera revision and the shown position it
    // was asked for. confirmZoom stands last because it may change the intent, and so it is
    // reached only when the other tests have passed.
    if (!isCurrent(token, generation) || m_intent->cameraRevision() != cameraRevision
        || m_state.camera().cameraPosition() != intent.position
        || !m_intent->confirmZoom(intent.position, intent.revision, answer->current)) {
        co_return;
    }
    m_state.camera().setZoom(answer);
    m_state.camera().setAppliedZoom(answer);
}

// ---- screen share ---------------------------------------------------------------------------------------------

void CallControlApplier::toggleScreenShare()
{
    // Both flags stay false until the start's body runs on a later turn. A second press before
    // that comes here again, and startLoop ignores it because the loop is already running.
    if (!m_state.isScreenSharing() && !m_state.isSelectingScreenShare()) {
        startLoop(m_screenShareLoop,
                  [](QPointer<CallControlApplier> self,
                     std::shared_ptr<CallTransporting>,
                     std::uint64_t,
                     std::stop_token token) {
                      return startScreenShare(self, token);
                  });
        return;
    }
    // Not owned by the engine: pressing again during the picker cancels the start through this stop.
    detach(stopScreenShare(QPointer(this)));
}

QCoro::Task<void> CallControlApplier::startScreenShare(QPointer<CallControlApplier> self, std::stop_token token)
{
    Q_UNUSED(token);
    // Checked again because the body begins a turn after the press, and the transport or the flags
    // may have changed by then.
    if (!self || !self->m_current.ready || !self->m_current.transport || self->m_state.isScreenSharing()
        || self->m_state.isSelectingScreenShare()) {
        co_return;
    }
    // A stop is noticed by this number, not by the token: stopScreenShare raises it, so a start
    // holding 5 that wakes to find 6 leaves the state to the stop.
    const auto operation = ++self->m_screenShareOperation;
    const auto generation = self->m_current.generation;
    std::shared_ptr<CallTransporting> transport = self->m_current.transport;
    self->m_state.setSelectingScreenShare(true);
    self->m_state.setScreenShareError(std::nullopt);
    auto starting = transport->startScreenShare();
    const auto started = co_await settled(starting);
    const std::exception_ptr &failure = started.failure();
    // A stop pressed meanwhile, or a new attempt, owns the outcome now.
    if (!self || self->m_current.generation != generation || self->m_screenShareOperation != operation) {
        co_return;
    }
    if (!failure) {
        self->m_state.setScreenSharing(true);
    } else {
        self->m_state.setScreenSharing(false);
        self->m_state.setLocalScreen(std::nullopt);
        if (!isPickerCancellation(failure)) {
            self->m_state.setScreenShareError(describeScreenShareFailure(failure));
        }
        // Logged for a closed picker as well; only the error shown to the user is held back.
        qCCritical(lcCall, "screen share start failed: %s", qUtf8Printable(describeScreenShareFailure(failure)));
    }
    self->m_state.setSelectingScreenShare(false);
}

QCoro::Task<void> CallControlApplier::stopScreenShare(QPointer<CallControlApplier> self)
{
    co_await nextTurn();
    if (!self) {
        co_return; // the attempt's teardown stops the share with the transport
    }
    // Raised before the cancel, so a start that still gets its answer finds a newer number and
    // cannot mark the share as running.
    const auto operation = ++self->m_screenShareOperation;
    self->m_screenShareLoop.cancel();
    if (std::shared_ptr<CallTransporting> transport = self->m_current.transport) {
        const auto generation = self->m_current.generation;
        auto stopping = transport->stopScreenShare();
        co_await stopping;
        // Pressing again while this stop waits begins another stop with a higher number. The
        // earlier one returns here, and the later one clears the flags.
        if (!self || self->m_current.generation != generation || self->m_screenShareOperation != operation) {
            co_return;
        }
    }
    // Also reached without a transport, so the flags and the local picture are cleared even when
    // there was nothing to stop.
    self->m_state.setScreenSharing(false);
    self->m_state.setSelectingScreenShare(false);
    self->m_state.setLocalScreen(std::nullopt);
}

} // namespace hv

#include "moc_CallControlApplier.cpp"
