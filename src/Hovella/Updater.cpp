/*
 * Runs update checks through a FeedUpdater and holds back the restart into a staged release while
 * the app is busy. A check's result reaches finishCheck, which installs a staged release at once
 * or leaves the install with postponeRelaunch. From then on a clock callback asks the deferral
 * source again at a fixed interval and runs the stored install once nothing stands in the way.
 */
#include "Hovella/Updater.h"

#include "Async/Detach.h"
#include "Features/Shell/AppServices.h"
#include "Features/Shell/HomeStack.h"

#include <QLoggingCategory>

namespace hv {

Q_LOGGING_CATEGORY(lcUpdater, "hv.updater")

Updater::Updater(UpdaterSettings settings, QNetworkAccessManager &network, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
    // Without a public key the controller stays null, and checkForUpdates then does nothing.
    if (!settings.publicKey.isEmpty())
        m_controller = std::make_unique<FeedUpdater>(std::move(settings), network);
}

Updater::~Updater() = default;

void Updater::setServices(AppServices *services)
{
    m_services = services;
    // Reads m_services at the time of each call, so a recheck sees the app's state as it is then,
    // not as it was here.
    m_deferralSource = [this] { return deferralInputs(m_services.data()); };
}

std::optional<UpdateDeferralInputs> Updater::deferralInputs(const AppServices *services)
{
    if (!services)
        return std::nullopt;
    UpdateDeferralInputs inputs;
    inputs.isStartupReady = services->isStartupReady();
    inputs.hasPendingPushRings = services->hasPendingPushRings();
    const HomeStack *home = services->home();
    // Without a home or a store the hang and ring fields keep their defaults, so only start-up and
    // pending push rings can hold the relaunch back.
    if (const PartiesStoring *store = home ? home->store() : nullptr) {
        inputs.hasActiveHang = store->currentPartyID().has_value();
        // The parties port has no ring or start-up state of its own; the stores publish them as properties.
        if (const auto *object = dynamic_cast<const QObject *>(store)) {
            // These names must match the store's Qt properties: property() gives an invalid
            // QVariant for an unknown name, which reads as false or 0 and holds nothing back.
            inputs.hasIncomingRing = object->property("hasIncomingRing").toBool();
            inputs.isStartingHang = object->property("isStartingSession").toBool();
            inputs.outgoingRingCount = object->property("outgoingRingCount").toInt();
        }
    }
    return inputs;
}

bool Updater::shouldPostponeRelaunch() const
{
    const std::optional<UpdateDeferralInputs> inputs =
        m_deferralSource ? m_deferralSource() : std::optional<UpdateDeferralInputs>();
    // No source or no services counts as busy, so the relaunch waits rather than going ahead on
    // missing facts.
    if (!inputs)
        return true;
    return UpdateDeferralPolicy::shouldPostponeRelaunch(*inputs);
}

bool Updater::postponeRelaunch(std::function<void()> install)
{
    if (!shouldPostponeRelaunch())
        return false;
    // A newer install replaces one still waiting. Both recheck loops then run on under their own
    // numbers, and whichever first finds the app idle runs the newer install.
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
    if (m_postponedInstall && shouldPostponeRelaunch()) {
        scheduleRecheck(loop);
        return;
    }
    m_rechecks.erase(loop); // this handle's callback is running: destroying it only drops it
    // Emptied before the call, so a second loop finds nothing to run and just ends.
    if (auto install = std::exchange(m_postponedInstall, nullptr))
        install();
}

void Updater::checkForUpdates()
{
    if (!m_controller || m_checking)
        return;
    setChecking(true);
    detach(runCheck(QPointer<Updater>(this)));
}

QCoro::Task<void> Updater::runCheck(QPointer<Updater> self)
{
    auto checking = self->m_controller->check();
    // The Updater can be destroyed while this waits, hence the test of self before it is used
    // again.
    const FeedUpdater::Result result = co_await checking;
    if (self)
        self->finishCheck(result);
}

void Updater::finishCheck(const FeedUpdater::Result &result)
{
    setChecking(false);
    if (result.outcome == FeedUpdater::Outcome::Failed)
        qCWarning(lcUpdater) << "update check failed:" << result.error;
    Q_EMIT checkFinished(result);
    if (result.outcome != FeedUpdater::Outcome::Staged || !result.item)
        return;
    // The install may run long after this result is gone, so it holds the version by value and a
    // guarded pointer to the controller.
    QPointer<FeedUpdater> controller(m_controller.get());
    const qint64 version = result.item->version;
    auto install = [controller, version] {
        if (controller && !controller->installStaged(version))
            qCWarning(lcUpdater) << "the staged update" << version << "could not be started";
    };
    if (!postponeRelaunch(install))
        install();
}

void Updater::setChecking(bool checking)
{
    if (std::exchange(m_checking, checking) != checking)
        Q_EMIT checkingChanged();
}

} // namespace hv
