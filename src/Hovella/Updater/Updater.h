#pragma once

#include "Async/Clock.h"
#include "Hovella/Updater/FeedUpdater.h"
#include "Hovella/Updater/UpdateDeferralPolicy.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace hv {

class AppServices;

//! The process's updater: present only in builds that carry an update signing key, it backs the
//! "Check for Updates…" command and holds back the relaunch that finishes an installation while relaunching
//! would break what the user is doing (start-up, a hang, a ring), checking again every second.
class Updater : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates CONSTANT)
    Q_PROPERTY(bool checking READ isChecking NOTIFY checkingChanged)
    Q_PROPERTY(bool showingResult READ isShowingResult NOTIFY resultChanged)
    Q_PROPERTY(QString resultTitle READ resultTitle NOTIFY resultChanged)
    Q_PROPERTY(QString resultText READ resultText NOTIFY resultChanged)

public:
    static constexpr auto kRecheckInterval = std::chrono::seconds(1);
    //! Background checks: the first a while after launch (not competing with start-up), then once a day.
    static constexpr auto kFirstScheduledCheck = std::chrono::minutes(2);
    static constexpr auto kScheduledCheckInterval = std::chrono::hours(24);
    //! The deferral inputs as they are now; none when the composition root is gone (then: postpone).
    using DeferralSource = std::function<std::optional<UpdateDeferralInputs>()>;

    Updater(UpdaterSettings settings, QNetworkAccessManager &network, Clock &clock, QObject *parent = nullptr);
    ~Updater() override;

    //! None when the build has no signing key: no checks, no downloads, the command disabled.
    FeedUpdater *controller() const { return m_controller.get(); }
    bool canCheckForUpdates() const { return m_controller != nullptr; }
    bool isChecking() const { return m_checking; }

    //! The composition root whose state decides deferral; read afresh at every check. Its start-up finishing
    //! is what confirms (or rolls back) an update that was just installed.
    void setServices(AppServices *services);
    //! This run has started up: an update installed by the previous run becomes current, or, when it never
    //! started, is removed and the user is told. Once per process; nothing without a controller.
    void confirmStart();
    //! Replaces where the deferral inputs come from (tests, or a root that offers more than AppServices).
    void setDeferralSource(DeferralSource source) { m_deferralSource = std::move(source); }

    //! The command: checks the feed and, once a release is staged, installs it when nothing is in the way.
    //! Does nothing without a controller or while a check runs.
    Q_INVOKABLE void checkForUpdates();
    //! Checks now without the user asking: the result is shown only when there is something new.
    void checkInBackground();
    //! Checks in the background `first` from now, then every `interval`; nothing without a controller.
    void startScheduledChecks(Clock::Duration first = kFirstScheduledCheck,
                              Clock::Duration interval = kScheduledCheckInterval);

    //! The update window: what the last check found, while the user has not dismissed it.
    bool isShowingResult() const { return m_showingResult; }
    QString resultTitle() const { return m_resultTitle; }
    QString resultText() const { return m_resultText; }
    Q_INVOKABLE void dismissResult();

    bool shouldPostponeRelaunch() const;
    //! Called with the install of a staged release. False: nothing holds it back, the caller installs now.
    //! True: `install` is kept (replacing, uncalled, any earlier one) and called once the deferral lifts.
    bool postponeRelaunch(std::function<void()> install);
    bool hasPostponedInstall() const { return static_cast<bool>(m_postponedInstall); }

    //! The deferral inputs of an `AppServices` as it stands (none when it is gone).
    static std::optional<UpdateDeferralInputs> deferralInputs(const AppServices *services);

Q_SIGNALS:
    void checkingChanged();
    void resultChanged();
    void checkFinished(hv::FeedUpdater::Result result);

private:
    void startCheck(bool userInitiated);
    void scheduleCheck(Clock::Duration delay, Clock::Duration interval);
    void showResult(const FeedUpdater::Result &result);
    static QCoro::Task<void> runCheck(QPointer<Updater> self);
    void finishCheck(const FeedUpdater::Result &result);
    void scheduleRecheck(int loop);
    void recheck(int loop);
    void setChecking(bool checking);

    Clock &m_clock;
    std::unique_ptr<FeedUpdater> m_controller;
    std::function<void()> m_postponedInstall;
    QPointer<AppServices> m_services;
    DeferralSource m_deferralSource;
    std::map<int, std::unique_ptr<TimerHandle>> m_rechecks; // one polling loop per postponement
    std::unique_ptr<TimerHandle> m_scheduledCheck;
    int m_nextLoop = 0;
    bool m_checking = false;
    bool m_startConfirmed = false;
    bool m_userInitiated = false;
    bool m_showingResult = false;
    QString m_resultTitle;
    QString m_resultText;
};

} // namespace hv
