/*
 * Decides whether the installed version may go on, by fetching the version policy and comparing.
 * The state starts a check only from Checking and leaves it as ready, unavailable or update
 * required. A fetched policy is cached and decides at once; a failed fetch falls back to the
 * cached policy, and then to the permitsUnavailableBackend setting. Checks begin when the screen
 * appears or on a retry, and work through a guarded pointer because the model may go while a fetch
 * is pending.
 */
#include "Features/Onboarding/AppVersionGateModel.h"

#include "Async/Detach.h"
#include "CoreModels/Notifying.h"
#include "Generated/AppVersionPolicy.h"
#include "Networking/Rest/AppVersionChecking.h"

namespace hv::onboarding {

AppVersionGateModel::AppVersionGateModel(std::shared_ptr<const AppVersionChecking> checker,
                                         std::shared_ptr<AppVersionPolicyCaching> cache,
                                         api::Channel channel,
                                         std::optional<NumericAppVersion> installed,
                                         bool permitsUnavailableBackend,
                                         URLOpener openURL,
                                         QObject *parent)
    : QObject(parent)
    , m_checker(std::move(checker))
    , m_cache(std::move(cache))
    , m_channel(channel)
    , m_installed(std::move(installed))
    , m_permitsUnavailableBackend(permitsUnavailableBackend)
    , m_openURL(std::move(openURL))
{ }

AppVersionGateModel::~AppVersionGateModel() = default;

void AppVersionGateModel::setState(State state)
{
    hv::setNotifying(m_state, state, this, &AppVersionGateModel::stateChanged);
}

QUrl AppVersionGateModel::downloadAddress(const api::AppVersionResponse &policy)
{
    const QUrl url = api::updateURL(policy);
    const QString scheme = url.scheme().toLower();
    if ((scheme == u"https" || scheme == u"http") && !url.host().isEmpty()) {
        return url;
    }
    return api::defaultUpdatePage();
}

AppVersionGateModel::State AppVersionGateModel::decideWithoutPolicy() const
{
    return m_permitsUnavailableBackend ? State::ready() : State::unavailable();
}

QCoro::Task<void> AppVersionGateModel::check()
{
    // A default stop token never signals a stop, so this check cannot be cancelled through it.
    return runCheck(QPointer(this), std::stop_token());
}

QCoro::Task<void> AppVersionGateModel::retry()
{
    return runRetry(QPointer(this));
}

QCoro::Task<void> AppVersionGateModel::runRetry(QPointer<AppVersionGateModel> self)
{
    if (!self) {
        co_return;
    }
    // Must come before runCheck, which returns at once in any state but Checking.
    self->setState(State::checking());
    auto checking = runCheck(self, std::stop_token());
    co_await std::move(checking);
}

QCoro::Task<void> AppVersionGateModel::runCheck(QPointer<AppVersionGateModel> self, std::stop_token token)
{
    if (!self || self->m_state.kind != StateKind::Checking) {
        co_return;
    }
    // With no installed version there is nothing to compare a policy with, so neither the network
    // nor the cache is asked.
    if (!self->m_installed) {
        self->setState(self->decideWithoutPolicy());
        co_return;
    }
    // Not a lock: a second check started meanwhile also fetches, and whichever ends last decides.
    const std::shared_ptr<const AppVersionChecking> checker = self->m_checker;
    const api::Channel channel = self->m_channel;
    std::optional<api::AppVersionResponse> fetched;
    try {
        // The local shared pointer keeps the checker alive until the fetch ends, even if the model
        // is destroyed meanwhile.
        auto fetching = checker->appVersion(channel, token);
        fetched = co_await std::move(fetching);
    } catch (...) {
        // Every failure (transport, status, decoding, a stop) is decided alike: from the cached policy.
    }
    // Tested again after the await, since everything below reads or writes the model's members.
    if (!self) {
        co_return;
    }
    const NumericAppVersion &installed = *self->m_installed;
    if (fetched) {
        // Stored whatever the verdict, so that a later check whose fetch fails can still hold back
        // a version that is too old.
        self->m_cache->store(*fetched);
        self->setState(api::requiresUpdate(*fetched, installed) ? State::updateRequired(downloadAddress(*fetched))
                                                                : State::ready());
        co_return;
    }
    // A cached policy can only hold the content back; an up-to-date one never lets it through on its own.
    const auto cached = self->m_cache->load(channel);
    if (cached && api::requiresUpdate(*cached, installed)) {
        self->setState(State::updateRequired(downloadAddress(*cached)));
    } else {
        self->setState(self->decideWithoutPolicy());
    }
}

void AppVersionGateModel::appear()
{
    // A settled verdict is kept when the screen comes back, and a check still running from an
    // earlier appearance is not doubled.
    if (m_state.kind != StateKind::Checking || !m_onScreen.isFinished()) {
        return;
    }
    m_onScreen.start([this](std::stop_token token) {
        return runCheck(QPointer(this), std::move(token));
    });
}

void AppVersionGateModel::disappear()
{
    // Concerns only the check that appear() started; one begun by tryAgain() is detached and goes
    // on to its verdict.
    m_onScreen.cancel();
}

void AppVersionGateModel::tryAgain()
{
    detach(retry());
}

void AppVersionGateModel::openDownload()
{
    // The address is read only in the state that carries one, and an unset opener makes this a
    // no-op.
    if (m_state.kind == StateKind::UpdateRequired && m_openURL) {
        m_openURL(m_state.updateURL);
    }
}

} // namespace hv::onboarding

#include "moc_AppVersionGateModel.cpp"
