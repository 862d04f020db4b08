#pragma once

#include "CoreModels/UserRecords.h"
#include "Observability/ObservabilityState.h"
#include "Session/TokenVault.h"

#include <QCoroTask>

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace hv {

class IdentityAPI;

//! Who is signed in: restores the stored session at start-up, signs a user in by phone and code (or, for
//! development, by name alone), completes the phone number and the name, and signs out. Lives on the main
//! thread; every property notifies only when its value really changes. Results of an operation that a
//! later one overtook are dropped without any effect.
class SessionController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(hv::SessionController::StateKind stateKind READ stateKind NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
    Q_PROPERTY(bool hasLastError READ hasLastError NOTIFY lastErrorChanged)
    Q_PROPERTY(QString endedNotice READ endedNotice NOTIFY endedNoticeChanged)

public:
    enum class StateKind { Restoring, SignedOut, NeedsPhone, NeedsName, Ready };
    Q_ENUM(StateKind)

    //! Where the user stands; the last three cases carry the user. Equal when the case and the user are.
    struct State
    {
        StateKind kind = StateKind::Restoring;
        std::optional<UserDTO> user;

        static State restoring() { return {StateKind::Restoring, std::nullopt}; }
        static State signedOut() { return {StateKind::SignedOut, std::nullopt}; }
        static State needsPhone(UserDTO u) { return {StateKind::NeedsPhone, std::move(u)}; }
        static State needsName(UserDTO u) { return {StateKind::NeedsName, std::move(u)}; }
        static State ready(UserDTO u) { return {StateKind::Ready, std::move(u)}; }

        bool operator==(const State &) const = default;
    };

    //! Run with the bearer token before a session is dropped; must not throw (a throw is logged and ignored).
    using BeforeSignOut = std::function<QCoro::Task<void>(QString token)>;

    //! Does no work: call `restore` to begin. The signed-in identity is kept in `observability` for request
    //! and span metadata; without it, in a state of the controller's own.
    SessionController(std::shared_ptr<IdentityAPI> api,
                      std::shared_ptr<TokenVault> vault,
                      BeforeSignOut beforeSignOut,
                      std::shared_ptr<ObservabilityState> observability = {},
                      QObject *parent = nullptr);
    ~SessionController() override;

    const State &state() const { return m_state; }
    StateKind stateKind() const { return m_state.kind; }
    //! The user of NeedsPhone, NeedsName and Ready.
    const std::optional<UserDTO> &currentUser() const { return m_state.user; }
    bool busy() const { return m_busy; }
    const std::optional<QString> &lastError() const { return m_lastError; }
    QString lastErrorText() const { return m_lastError.value_or(QString()); }
    bool hasLastError() const { return m_lastError.has_value(); }
    //! The bearer token of the session; may stay set while signed out after an offline start whose stored
    //! user could not be read. Never shown or logged.
    const std::optional<QString> &bearerToken() const { return m_token; }
    quint64 generation() const { return m_generation; }

    //! Why the last session ended without the user signing out (the back end no longer took its token), for the
    //! signed-out screen; empty otherwise. Cleared when the user begins to sign in again.
    const QString &endedNotice() const { return m_endedNotice; }
    static QString sessionEndedNotice();

    //! Shows the stored user at once, then asks the back end who the token belongs to. A rejected token
    //! (401) ends the session as `endRejectedSession` does; other failures keep what is shown.
    QCoro::Task<void> restore();
    //! The back end answered a request made with `token` with 401. When that is the current session's token
    //! (and its end is not already under way), runs the before-sign-out action, ends the session and leaves
    //! `endedNotice` set; a late 401 for an older token changes nothing.
    QCoro::Task<void> endRejectedSession(QString token);
    //! Asks for a code; true when it was sent and no later operation started meanwhile.
    QCoro::Task<bool> startPhoneSignIn(QString number, std::optional<QString> country);
    QCoro::Task<void> verifyPhoneSignIn(QString number, std::optional<QString> country, QString code);
    //! Development sign-in by display name alone.
    QCoro::Task<void> signInDev(QString displayName);
    //! Without a session these do nothing at all.
    QCoro::Task<void> submitPhone(QString number, std::optional<QString> country);
    QCoro::Task<void> submitName(QString name);
    //! Runs the before-sign-out action, drops the local session, then tells the back end; a failed logout
    //! leaves the user signed out all the same.
    QCoro::Task<void> signOut();

    //! The user-facing sentence for a failed sign-in step.
    static QString signInErrorMessage(const std::exception_ptr &error);

Q_SIGNALS:
    void stateChanged();
    void busyChanged();
    void lastErrorChanged();
    void bearerTokenChanged();
    void generationChanged();
    void endedNoticeChanged();
    //! The keyring could not keep or delete the session; the sentence says what that means for the user.
    void vaultFailed(const QString &sentence);

private:
    quint64 bumpGeneration();
    bool isCurrent(quint64 generation) const { return m_generation == generation; }
    void setState(State state);
    void setBusy(bool busy);
    void setLastError(std::optional<QString> error);
    void setToken(std::optional<QString> token);
    void setEndedNotice(QString notice);
    void applyUser(const UserDTO &user);
    void persistSession();
    void clearSession();
    void finishBusy(quint64 generation);
    quint64 startUserStep();
    void failUserStep(quint64 generation, const std::exception_ptr &error);
    QCoro::Task<void> runBeforeSignOut(QString token);
    //! Awaits a step the user started and, while it is still the current one, hands its result to `apply`; a
    //! failure becomes the step's error. Returns whether the step finished as the current one.
    template <class Result, class Apply>
    QCoro::Task<bool>
    finishUserStep(quint64 generation, std::shared_ptr<IdentityAPI> api, QCoro::Task<Result> call, Apply apply);
    QCoro::Task<void> finishSignIn(quint64 generation, std::shared_ptr<IdentityAPI> api, QCoro::Task<SessionDTO> call);
    QCoro::Task<void> finishUserUpdate(quint64 generation, std::shared_ptr<IdentityAPI> api, QCoro::Task<UserDTO> call);

    std::shared_ptr<IdentityAPI> m_api;
    std::shared_ptr<ObservabilityState> m_observability;
    std::shared_ptr<TokenVault> m_vault;
    BeforeSignOut m_beforeSignOut;
    State m_state;
    bool m_busy = false;
    std::optional<QString> m_lastError;
    std::optional<QString> m_token;
    quint64 m_generation = 0;
    QString m_endedNotice;
    std::optional<QString> m_rejectedToken; // the token whose session is being ended
};

} // namespace hv
