/*
 * Drives the updater for the running app: checks on request or on a timer, tells the user the
 * outcome, and restarts into a staged release once the app is idle. Both kinds of check meet in
 * startCheck, and the result passes through finishCheck to showResult and then to the install. A
 * postponed install waits in m_postponedInstall while clock callbacks ask the deferral inputs
 * again. Once start-up is ready, the controller is also told that this version runs, which settles
 * an update installed by an earlier run.
 */
#include "Hovella/Updater/Updater.h"

#include "Async/Detach.h"
#include "CoreModels/Notifying.h"
#include "Features/Parties/IncomingRings.h"
#include "Features/Parties/PartiesStore.h"
#include "Hovella/Composition/AppServices.h"
#include "Hovella/Composition/SignedInGraph.h"

#include <QLoggingCategory>

namespace hv {

Q_LOGGING_CATEGORY(lcUpdater, "hv.updater")

Updater::Updater(UpdaterSettings settings, QNetworkAccessManager &network, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
    // Without a public key the controller stays null; checks, scheduled checks and the start
    // confirmation all return early on that.
    if (!settings.publicKey.isEmpty())
        m_controller = std::make_unique<FeedUpdater>(std::move(settings), network);
}

Updater::~Updater() = default;

void Updater::setServices(AppServices *services)
{
    m_services = services;
    // Reads m_services at each call, so every recheck works with the current state; with null
    // services it gives no inputs and the relaunch stays postponed.
    m_deferralSource = [this] {
        return deferralInputs(m_services.data());
    };
    if (!services)
        return;
    connect(services, &AppServices::startupReadyChanged, this, [this] {
        if (m_services && m_services->isStartupReady())
            confirmStart();
    });
    // Start-up may have finished before this call, in which case the signal above need not come
    // again. confirmStart lets only one call through, so both paths may fire.
    if (services->isStartupReady())
        confirmStart();
}

void Updater::confirmStart()
{
    // The flag is set before the outcome is known, so even NotSwitched is not retried in this run;
    // the pending note stays on disk for the next start.
    if (!m_controller || std::exchange(m_startConfirmed, true))
        return;
    switch (m_controller->confirmStart()) {
    case FeedUpdater::StartConfirmation::NothingPending:
    case FeedUpdater::StartConfirmation::Confirmed:
        return;
    case FeedUpdater::StartConfirmation::NotSwitched:
        qCWarning(lcUpdater) << "this version started but could not be made the current one; trying again next start";
        return;
    case FeedUpdater::StartConfirmation::RolledBack:
        qCWarning(lcUpdater) << "the installed update did not start; it was removed and this version kept";
        m_resultTitle = tr("The update could not start");
        m_resultText = tr("The new version of Hovella did not start, so this version was kept. That release will "
                          "not be installed again; a later one will.");
        // Shown although nobody asked for a check, since the user chose or awaited a version that
        // is now gone.
        m_showingResult = true;
        Q_EMIT resultChanged();
        return;
    }
}

std::optional<UpdateDeferralInputs> Updater::deferralInputs(const AppServices *services)
{
    if (!services)
        return std::nullopt;
    UpdateDeferralInputs inputs;
    inputs.isStartupReady = services->isStartupReady();
    inputs.hasPendingPushRings = services->hasPendingPushRings();
    const SignedInGraph *home = services->home();
    // Signed out, there is no store: the hang and ring fields keep their defaults, and only
    // start-up and pending push rings can postpone.
    if (const PartiesStoring *store = home ? home->store() : nullptr) {
        inputs.hasActiveHang = store->currentPartyID().has_value();
        // The ring and start-up state are the parties list's and the ring half's; a graph without them holds
        // nothing back.
        if (const IncomingRings *rings = home->incomingRings()) {
            inputs.hasIncomingRing = rings->incomingRing().has_value();
        }
        if (const PartiesStore *parties = home->partiesStore()) {
            inputs.isStartingHang = parties->actions().isStartingSession();
            inputs.outgoingRingCount = static_cast<int>(parties->outgoingRings().currentEntries().size());
        }
    }
    return inputs;
}

bool Updater::shouldPostponeRelaunch() const
{
    const std::optional<UpdateDeferralInputs> inputs =
        m_deferralSource ? m_deferralSource() : std::optional<UpdateDeferralInputs>();
    // Missing inputs count as busy, so nothing restarts before services are set.
    if (!inputs)
        return true;
    return UpdateDeferralPolicy::shouldPostponeRelaunch(*inputs);
}

bool Updater::postponeRelaunch(std::function<void()> install)
{
    if (!shouldPostponeRelaunch())
        return false;
    // A newer install replaces one still waiting. Each postponement has its own loop number, so
    // its handle in m_rechecks does not overwrite another loop's.
    m_postponedInstall = std::move(install);
    scheduleRecheck(m_nextLoop++);
    qCInfo(lcUpdater) << "relaunch postponed until nothing is in progress";
    return true;
}

void Updater::scheduleRecheck(int loop)
{
    QPointer<Updater> self(this);
    m_rechecks[loop] = m_clock.schedule(m_clock.now() + kRecheckInterval, [self, loop] {
        if (self)
            self->recheck(loop);
    });
}

void Updater::recheck(int loop)
{
    // While something is in progress the same loop number is scheduled again. With an install
    // waiting through a call that spans three rechecks, the first three only reschedule and the
    // fourth runs it.
    if (m_postponedInstall && shouldPostponeRelaunch()) {
        scheduleRecheck(loop);
        return;
    }
    m_rechecks.erase(loop); // this handle's callback is running: destroying it only drops it
    // Emptied before the call, so another loop that fires later finds nothing and the install runs
    // once.
    if (auto install = std::exchange(m_postponedInstall, nullptr))
        install();
}

void Updater::checkForUpdates()
{
    startCheck(true);
}

void Updater::checkInBackground()
{
    startCheck(false);
}

void Updater::startCheck(bool userInitiated)
{
    if (!m_controller)
        return;
    // A user's request made during a background check still gets its answer.
    m_userInitiated = m_userInitiated || userInitiated;
    // One check runs at a time. The flag above is already set by now, so if the user asks while a
    // background check is under way, that check's result is shown as the answer.
    if (m_checking)
        return;
    setChecking(true);
    detach(runCheck(QPointer<Updater>(this)));
}

void Updater::startScheduledChecks(Clock::Duration first, Clock::Duration interval)
{
    if (m_controller)
        scheduleCheck(first, interval);
}

void Updater::scheduleCheck(Clock::Duration delay, Clock::Duration interval)
{
    QPointer<Updater> self(this);
    m_scheduledCheck = m_clock.schedule(m_clock.now() + delay, [self, interval] {
        if (!self)
            return;
        // The next check is timed from the start of this one, not from its end. With a first delay
        // of 1 minute and an interval of 60, checks fall due at about 1, 61 and 121 minutes; one
        // that falls due during a running check is dropped.
        self->checkInBackground();
        self->scheduleCheck(interval, interval);
    });
}

void Updater::showResult(const FeedUpdater::Result &result)
{
    // Taken and cleared together, so one request gets one answer and the next background check is
    // quiet again.
    const bool userInitiated = std::exchange(m_userInitiated, false);
    const QString version = result.item ? result.item->shortVersion : QString();
    switch (result.outcome) {
    case FeedUpdater::Outcome::UpToDate:
        // A background check stays silent when there is nothing new or it failed; an available or
        // staged release is shown either way.
        if (!userInitiated)
            return;
        m_resultTitle = tr("You\u2019re up to date");
        m_resultText = tr("Hovella is the newest version available.");
        break;
    case FeedUpdater::Outcome::Available:
        m_resultTitle = tr("A new version of Hovella is available");
        m_resultText = tr("Hovella %1 is available. Install it with your system\u2019s software updates.").arg(version);
        break;
    case FeedUpdater::Outcome::Staged:
        m_resultTitle = tr("Hovella %1 is ready").arg(version);
        m_resultText = tr("Hovella restarts to finish updating as soon as no hang or ring is in progress.");
        break;
    case FeedUpdater::Outcome::Failed:
        if (!userInitiated)
            return;
        m_resultTitle = tr("Could not check for updates");
        m_resultText = tr("The update server could not be reached or sent something unexpected. Try again later.");
        break;
    }
    m_showingResult = true;
    Q_EMIT resultChanged();
}

void Updater::dismissResult()
{
    // Only the flag drops; the title and text stay until the next result overwrites them.
    hv::setNotifying(m_showingResult, false, this, &Updater::resultChanged);
}

QCoro::Task<void> Updater::runCheck(QPointer<Updater> self)
{
    // self is valid here because startCheck has just made it from this. After the await it may be
    // null, as the Updater can go away during a download.
    auto checking = self->m_controller->check();
    const FeedUpdater::Result result = co_await checking;
    if (self)
        self->finishCheck(result);
}

void Updater::finishCheck(const FeedUpdater::Result &result)
{
    // Cleared before checkFinished is emitted, so a slot of that signal can already start another
    // check.
    setChecking(false);
    if (result.outcome == FeedUpdater::Outcome::Failed)
        qCWarning(lcUpdater) << "update check failed:" << result.error;
    Q_EMIT checkFinished(result);
    showResult(result);
    if (result.outcome != FeedUpdater::Outcome::Staged || !result.item)
        return;
    // The install can run many rechecks later, when the result is gone, so it keeps the version by
    // value and a pointer that turns null with the controller.
    QPointer<FeedUpdater> controller(m_controller.get());
    const qint64 version = result.item->version;
    auto install = [controller, version] {
        if (controller && !controller->installStaged(version))
            qCWarning(lcUpdater) << "the staged update" << version << "could not be started";
    };
    // False means that nothing was stored and no recheck is scheduled, so the install has to run
    // here.
    if (!postponeRelaunch(install))
        install();
}

void Updater::setChecking(bool checking)
{
    hv::setNotifying(m_checking, checking, this, &Updater::checkingChanged);
}

} // namespace hv

#include "moc_Updater.cpp"
