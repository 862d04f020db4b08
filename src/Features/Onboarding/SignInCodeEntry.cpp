/*
 * Runs the code screen of phone sign-in: it filters the typed code, sends it once complete, and
 * counts down to the next resend. begin() and end() bracket a visit; outside it m_active is false
 * and neither verifying nor resending starts. Code and wait change through their setters, which
 * both end in refreshEnabled(). Replies arrive in coroutines that check guarded pointers after the
 * await, since this object may be gone by then.
 */
#include "Features/Onboarding/SignInCodeEntry.h"

#include "Async/Detach.h"
#include "CoreModels/Notifying.h"
#include "Features/Onboarding/SignInCountry.h"
#include "Features/Onboarding/SignInFlow.h"
#include "Session/SessionController.h"

using namespace std::chrono_literals;

namespace hv::onboarding {

SignInCodeEntry::SignInCodeEntry(SessionController *session, std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_clock(std::move(clock))
{
    // Seeds the published values, so the first refreshEnabled() signals only a real difference.
    m_publishedCanVerify = canVerify();
    m_publishedCanResend = canResend();
    connect(session, &SessionController::busyChanged, this, &SignInCodeEntry::refreshEnabled);
}

SignInCodeEntry::~SignInCodeEntry() = default;

QString SignInCodeEntry::resendTitle() const
{
    if (m_resendWait < 1)
        return tr("Resend code");
    return tr("Resend in %1s").arg(qint64(m_resendWait));
}

bool SignInCodeEntry::busy() const
{
    return m_session && m_session->busy();
}
bool SignInCodeEntry::canVerify() const
{
    return !busy() && m_code.size() == kCodeLength;
}
bool SignInCodeEntry::canResend() const
{
    return !busy() && m_resendWait <= 0;
}

// Each new value is stored before its signal goes out, so a handler that leads back here finds
// that change already announced.
void SignInCodeEntry::refreshEnabled()
{
    const bool verifiable = canVerify();
    const bool resendable = canResend();
    if (std::exchange(m_publishedCanVerify, verifiable) != verifiable)
        Q_EMIT canVerifyChanged();
    if (std::exchange(m_publishedCanResend, resendable) != resendable)
        Q_EMIT canResendChanged();
}

void SignInCodeEntry::setCode(const QString &code)
{
    hv::setNotifying(m_code, code, this, &SignInCodeEntry::codeChanged);
    refreshEnabled();
}

void SignInCodeEntry::setResendWait(int seconds)
{
    hv::setNotifying(m_resendWait, seconds, this, &SignInCodeEntry::resendWaitChanged);
    refreshEnabled();
}

void SignInCodeEntry::begin(const QString &number)
{
    // Every visit of the code screen starts afresh: empty boxes and a full wait.
    m_tick.reset();
    m_active = true;
    m_number = number;
    setCode(QString());
    setResendWait(kResendWaitSeconds);
    scheduleTick();
}

void SignInCodeEntry::end()
{
    m_tick.reset();
    m_active = false;
}

// Each tick is set one second after the previous one ran, not after it was due, so delays add up.
void SignInCodeEntry::scheduleTick()
{
    // Keeps ticking at zero, so a reset to the full wait after a resend counts down again by itself.
    m_tick = m_clock->schedule(m_clock->now() + 1s, [this] {
        if (m_resendWait > 0)
            setResendWait(m_resendWait - 1);
        scheduleTick();
    });
}

void SignInCodeEntry::editCode(const QString &text)
{
    const QString filtered = SignInFlow::numericPrefix(text, kCodeLength);
    setCode(filtered);
    if (filtered.size() == kCodeLength)
        verifyIfComplete();
}

void SignInCodeEntry::verifyIfComplete()
{
    // The busy test keeps a second full edit from starting a verification beside a running
    // request; such an edit is not queued.
    if (m_code.size() != kCodeLength || busy() || !m_session || !m_active)
        return;
    detach(runVerify(m_number, m_code));
}

// Number and code are taken by value, because the members can change while the task is suspended.
// QCoro runs the body at once up to the first await, so the caller's test of m_session still holds
// where it is used.
QCoro::Task<void> SignInCodeEntry::runVerify(QString number, QString code)
{
    QPointer<SessionController> session = m_session;
    QPointer<SignInCodeEntry> self(this);
    auto request = session->verifyPhoneSignIn(std::move(number), signInCountry().iso, std::move(code));
    co_await request;
    // Only a reported error empties the boxes and signals the refusal; on success the code stays.
    if (!self || !session || !session->hasLastError())
        co_return;
    self->setCode(QString());
    Q_EMIT self->codeRefused();
}

void SignInCodeEntry::resendCode()
{
    if (!m_session || !m_active)
        return;
    detach(runResend(m_number));
}

QCoro::Task<void> SignInCodeEntry::runResend(QString number)
{
    QPointer<SessionController> session = m_session;
    QPointer<SignInCodeEntry> self(this);
    auto request = session->startPhoneSignIn(std::move(number), signInCountry().iso);
    const bool sent = co_await request;
    // A request that was not sent, or a reply that comes after end(), leaves the wait as it is.
    if (self && sent && self->m_active)
        self->setResendWait(kResendWaitSeconds);
}

} // namespace hv::onboarding

#include "moc_SignInCodeEntry.cpp"
