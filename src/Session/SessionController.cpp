#include "Session/SessionController.h"

#include "Async/Settled.h"
#include "CoreModels/Notifying.h"
#include "Networking/Failure.h"
#include "Networking/FailureText.h"
#include "Networking/Rest/IdentityAPI.h"
#include "Observability/RequestTracing.h"
#include "Session/Logging.h"

#include <QPointer>
#include <QThread>

#include <type_traits>
#include <variant>

namespace hv {

namespace {

bool isUnauthorized(const std::exception_ptr &error)
{
    const Failure failure = Failure::from(error);
    return failure.kind() == Failure::Kind::Status && failure.httpStatus() == 401;
}

} // namespace

SessionController::SessionController(std::shared_ptr<IdentityAPI> api,
                                     std::shared_ptr<TokenVault> vault,
                                     BeforeSignOut beforeSignOut,
                                     std::shared_ptr<ObservabilityState> observability,
                                     QObject *parent)
    : QObject(parent)
    , m_api(std::move(api))
    , m_observability(observability ? std::move(observability)
                                    : std::make_shared<ObservabilityState>(QUuid::createUuid()))
    , m_vault(std::move(vault))
    , m_beforeSignOut(std::move(beforeSignOut))
{
    m_vault->setFailureHandler([self = QPointer(this)](QString sentence) {
        if (self) {
            Q_EMIT self->vaultFailed(sentence);
        }
    });
}

SessionController::~SessionController() = default;

QString SessionController::signInErrorMessage(const std::exception_ptr &error)
{
    return FailureText::sentence(error, FailureText::Teller::SignIn);
}

// ---- observed state ---------------------------------------------------------------------------------------

quint64 SessionController::bumpGeneration()
{
    ++m_generation;
    Q_EMIT generationChanged();
    return m_generation;
}

void SessionController::setState(State state)
{
    Q_ASSERT(QThread::currentThread() == thread());
    hv::setNotifying(m_state, std::move(state), this, &SessionController::stateChanged);
}

void SessionController::setBusy(bool busy)
{
    hv::setNotifying(m_busy, busy, this, &SessionController::busyChanged);
}

void SessionController::setLastError(std::optional<QString> error)
{
    hv::setNotifying(m_lastError, std::move(error), this, &SessionController::lastErrorChanged);
}

void SessionController::setEndedNotice(QString notice)
{
    hv::setNotifying(m_endedNotice, std::move(notice), this, &SessionController::endedNoticeChanged);
}

QString SessionController::sessionEndedNotice()
{
    return tr("You were signed out because your session ended. Sign in again to pick up where you left off.");
}

void SessionController::setToken(std::optional<QString> token)
{
    hv::setNotifying(m_token, std::move(token), this, &SessionController::bearerTokenChanged);
}

// ---- shared steps -----------------------------------------------------------------------------------------

void SessionController::applyUser(const UserDTO &user)
{
    // The phone comes first: a user with neither phone nor name still needs the phone. A name of blanks is a name.
    if (!user.phoneE164) {
        setState(State::needsPhone(user));
    } else if (user.displayName.isEmpty()) {
        setState(State::needsName(user));
    } else {
        setState(State::ready(user));
    }
}

void SessionController::persistSession()
{
    if (!m_token || !currentUser()) {
        return;
    }
    m_vault->save(StoredSession{*m_token, json::encode(*currentUser())});
}

void SessionController::clearSession()
{
    m_vault->clear();
    setToken(std::nullopt);
    Observability::clearAuthentication(*m_observability);
    setBusy(false);
    setLastError(std::nullopt);
    setEndedNotice({});
    setState(State::signedOut());
}

void SessionController::finishBusy(quint64 generation)
{
    if (isCurrent(generation) && m_busy) {
        setBusy(false);
    }
}

quint64 SessionController::startUserStep()
{
    const quint64 generation = bumpGeneration();
    setBusy(true);
    setLastError(std::nullopt);
    setEndedNotice({});
    return generation;
}

void SessionController::failUserStep(quint64 generation, const std::exception_ptr &error)
{
    if (isCurrent(generation)) {
        setLastError(signInErrorMessage(error));
    }
    finishBusy(generation);
}

QCoro::Task<void> SessionController::runBeforeSignOut(QString token)
{
    if (!m_beforeSignOut) {
        co_return;
    }
    auto action = m_beforeSignOut(std::move(token));
    const auto done = co_await settled(action);
    if (!done) {
        qCWarning(lcSession, "session before-sign-out action failed; signing out anyway");
    }
}

// ---- operations ---------------------------------------------------------------------------------------------

QCoro::Task<void> SessionController::restore()
{
    QPointer self(this);
    const quint64 generation = bumpGeneration();
    // The keyring may ask the user to unlock it first; the app goes on meanwhile.
    const auto vault = m_vault;
    auto loading = vault->loadAsync();
    const TokenVault::Loaded loaded = co_await loading;
    if (!self || !isCurrent(generation)) {
        co_return;
    }
    if (loaded.failure) {
        // Signed out for this run, and told why; the stored session stays for a launch that can read it.
        setToken(std::nullopt);
        Observability::clearAuthentication(*m_observability);
        setBusy(false);
        setState(State::signedOut());
        setLastError(loaded.failure);
        co_return;
    }
    const auto &stored = loaded.session;
    if (!stored) {
        clearSession();
        co_return;
    }
    setToken(stored->token);
    Observability::updateAuthentication(*m_observability, stored->token);
    // The stored user shows at once, so an offline start still opens on the user's home.
    const auto storedUser = json::decode<UserDTO>(stored->userJSON);
    if (storedUser) {
        applyUser(*storedUser);
    }

    const auto api = m_api;
    auto call = api->me(stored->token);
    const auto fresh = co_await settled(call);
    if (!self || !isCurrent(generation)) {
        co_return;
    }
    if (fresh) {
        applyUser(*fresh);
        persistSession();
        co_return;
    }
    if (isUnauthorized(fresh.failure())) {
        co_await endRejectedSession(stored->token);
        co_return;
    }
    // Offline or a server fault: a user already shown stays; without one there is nothing to show. The token
    // and the stored record stay for the next start.
    if (!currentUser()) {
        setState(State::signedOut());
    }
}

QCoro::Task<void> SessionController::endRejectedSession(QString token)
{
    // Every request in flight may come back with 401 once the back end has forgotten the session: the first ends
    // it, the others find it ending or ended.
    if (m_token != token || m_rejectedToken == token) {
        co_return;
    }
    QPointer self(this);
    m_rejectedToken = token;
    const quint64 generation = bumpGeneration();
    qCInfo(lcSession, "session rejected by the back end; signing out");
    co_await runBeforeSignOut(token);
    if (!self) {
        co_return;
    }
    m_rejectedToken.reset();
    if (!isCurrent(generation)) {
        co_return; // the user signed in or out meanwhile
    }
    // The notice is in place before the state change, so the signed-out screen opens with it.
    setEndedNotice(sessionEndedNotice());
    m_vault->clear();
    setToken(std::nullopt);
    Observability::clearAuthentication(*m_observability);
    setBusy(false);
    setLastError(std::nullopt);
    setState(State::signedOut());
}

template <class Result, class Apply>
QCoro::Task<bool> SessionController::finishUserStep(quint64 generation,
                                                    std::shared_ptr<IdentityAPI> api,
                                                    QCoro::Task<Result> call,
                                                    Apply apply)
{
    QPointer self(this);
    auto result = co_await settled(call);
    api.reset();
    if (!self) {
        co_return false;
    }
    if (!result) {
        failUserStep(generation, result.failure());
        co_return false;
    }
    const bool current = isCurrent(generation);
    if (current) {
        if constexpr (std::is_void_v<Result>) {
            apply(std::monostate());
        } else {
            apply(std::move(result).value());
        }
    }
    finishBusy(generation);
    co_return current;
}

QCoro::Task<bool> SessionController::startPhoneSignIn(QString number, std::optional<QString> country)
{
    const quint64 generation = startUserStep();
    auto api = m_api;
    auto call = api->startPhoneSignIn(std::move(number), std::move(country));
    co_return co_await finishUserStep(generation, std::move(api), std::move(call), [](std::monostate) {});
}

QCoro::Task<void>
SessionController::finishSignIn(quint64 generation, std::shared_ptr<IdentityAPI> api, QCoro::Task<SessionDTO> call)
{
    co_await finishUserStep(generation, std::move(api), std::move(call), [this](SessionDTO session) {
        // The session's expiry is not kept: the back end tells when the token stops working (401).
        setToken(session.token);
        Observability::updateAuthentication(*m_observability, session.token);
        applyUser(session.user);
        persistSession();
    });
}

QCoro::Task<void> SessionController::verifyPhoneSignIn(QString number, std::optional<QString> country, QString code)
{
    const quint64 generation = startUserStep();
    auto api = m_api;
    auto call = api->verifyPhoneSignIn(std::move(number), std::move(country), std::move(code));
    co_await finishSignIn(generation, std::move(api), std::move(call));
}

QCoro::Task<void> SessionController::signInDev(QString displayName)
{
    const quint64 generation = startUserStep();
    auto api = m_api;
    auto call = api->devSignIn(std::move(displayName));
    co_await finishSignIn(generation, std::move(api), std::move(call));
}

QCoro::Task<void>
SessionController::finishUserUpdate(quint64 generation, std::shared_ptr<IdentityAPI> api, QCoro::Task<UserDTO> call)
{
    co_await finishUserStep(generation, std::move(api), std::move(call), [this](const UserDTO &user) {
        applyUser(user);
        persistSession();
    });
}

QCoro::Task<void> SessionController::submitPhone(QString number, std::optional<QString> country)
{
    if (!m_token) {
        co_return;
    }
    const QString token = *m_token;
    const quint64 generation = startUserStep();
    auto api = m_api;
    auto call = api->setPhone(std::move(number), std::move(country), token);
    co_await finishUserUpdate(generation, std::move(api), std::move(call));
}

QCoro::Task<void> SessionController::submitName(QString name)
{
    if (!m_token) {
        co_return;
    }
    const QString token = *m_token;
    const quint64 generation = startUserStep();
    auto api = m_api;
    auto call = api->updateDisplayName(std::move(name), token);
    co_await finishUserUpdate(generation, std::move(api), std::move(call));
}

QCoro::Task<void> SessionController::signOut()
{
    QPointer self(this);
    const std::optional<QString> token = m_token;
    bumpGeneration();
    if (!token) {
        clearSession();
        Observability::clearAuthentication(*m_observability);
        co_return;
    }
    co_await runBeforeSignOut(*token);
    if (!self) {
        co_return;
    }
    // The local session goes before the back end hears of it, so a logout that fails still signs out here.
    clearSession();
    const auto api = m_api;
    // Held here: the controller may be gone when the logout answers.
    const auto observability = m_observability;
    try {
        auto call = api->logout(*token);
        co_await call;
    } catch (...) {
        // Nothing to tell the user: they are signed out either way.
    }
    Observability::clearAuthentication(*observability);
}

} // namespace hv

#include "moc_SessionController.cpp"
