#pragma once

#include "Async/TaskHandle.h"
#include "CoreModels/NumericAppVersion.h"
#include "Features/Onboarding/AppVersionPolicyCaching.h"
#include "Generated/ReleasePolicySchemas.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQmlIntegration>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace hv {
class AppVersionChecking;
}

namespace hv::onboarding {

//! Holds back a piece of the interface until the installed build has been compared with the back end's release
//! policy for its channel. Every policy learned is cached, so that a check whose request fails still enforces
//! the last known minimum. A check runs only from `Checking` and ends in one of the other three states; only
//! "Try Again" on the unavailable screen starts over. Main thread only.
class AppVersionGateModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the application")
    Q_PROPERTY(hv::onboarding::AppVersionGateModel::StateKind state READ stateKind NOTIFY stateChanged)
    Q_PROPERTY(QUrl updateURL READ updateURL NOTIFY stateChanged)

public:
    enum class StateKind { UpdateRequired, Checking, Ready, Unavailable };
    Q_ENUM(StateKind)

    struct State
    {
        StateKind kind = StateKind::Checking;
        QUrl updateURL; //!< where the update is downloaded; UpdateRequired only

        static State updateRequired(QUrl url) { return {StateKind::UpdateRequired, std::move(url)}; }
        static State checking() { return {StateKind::Checking, {}}; }
        static State ready() { return {StateKind::Ready, {}}; }
        static State unavailable() { return {StateKind::Unavailable, {}}; }
        bool operator==(const State &) const = default;
    };

    //! Hands an address to the desktop's URL handler.
    using URLOpener = std::function<void(const QUrl &url)>;

    //! `installed` is absent when the host has no version to give: then no request is made.
    //! `permitsUnavailableBackend` lets the content show when no policy decides the check.
    AppVersionGateModel(std::shared_ptr<const AppVersionChecking> checker,
                        std::shared_ptr<AppVersionPolicyCaching> cache,
                        api::Channel channel,
                        std::optional<NumericAppVersion> installed,
                        bool permitsUnavailableBackend,
                        URLOpener openURL,
                        QObject *parent = nullptr);
    ~AppVersionGateModel() override;

    const State &state() const { return m_state; }
    StateKind stateKind() const { return m_state.kind; }
    QUrl updateURL() const { return m_state.updateURL; }
    //! Notifies only when `state` differs from the current one.
    void setState(State state);

    //! Runs one check when the state is `Checking`; does nothing otherwise. Never fails.
    QCoro::Task<void> check();
    //! Back to `Checking`, then a full check with a new request.
    QCoro::Task<void> retry();

    //! The gate came on screen (or its window is being made): starts a check, which does nothing once the gate has
    //! decided; a check still running goes on rather than asking again.
    Q_INVOKABLE void appear();
    //! The gate left the screen: the running check is stopped (its request fails, so it decides from the cache).
    Q_INVOKABLE void disappear();
    //! "Try Again" on the unavailable screen.
    Q_INVOKABLE void tryAgain();
    //! "Open Download" on the update screen.
    Q_INVOKABLE void openDownload();

    //! The address the update screen opens: the policy's update URL when it is a web address, otherwise the
    //! build's own update page. The policy comes from the network; only web pages are handed to the desktop.
    static QUrl downloadAddress(const api::AppVersionResponse &policy);

Q_SIGNALS:
    void stateChanged();

private:
    static QCoro::Task<void> runCheck(QPointer<AppVersionGateModel> self, std::stop_token token);
    static QCoro::Task<void> runRetry(QPointer<AppVersionGateModel> self);
    State decideWithoutPolicy() const;

    std::shared_ptr<const AppVersionChecking> m_checker;
    std::shared_ptr<AppVersionPolicyCaching> m_cache;
    api::Channel m_channel;
    std::optional<NumericAppVersion> m_installed;
    bool m_permitsUnavailableBackend = false;
    URLOpener m_openURL;
    State m_state;
    TaskHandle m_onScreen; // the check started by appear(); destroyed first, stopping it
};

} // namespace hv::onboarding
