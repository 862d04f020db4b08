#include "Features/Onboarding/SignInFlow.h"

#include "Async/Detach.h"
#include "CoreModels/Notifying.h"
#include "Session/SessionController.h"

#include <QChar>

using namespace std::chrono_literals;

namespace hv::onboarding {

SignInFlow::SignInFlow(SessionController *session, std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_error(session)
    , m_clock(std::move(clock))
{
    m_published = derived();
    connect(session, &SessionController::busyChanged, this, [this] {
        Q_EMIT busyChanged();
        refreshDerived();
    });
    connect(session, &SessionController::lastErrorChanged, this, [this] {
        m_error.sessionErrorChanged();
        Q_EMIT errorChanged();
    });
    connect(session, &SessionController::endedNoticeChanged, this, &SignInFlow::sessionEndedNoticeChanged);
}

SignInFlow::~SignInFlow() = default;

QString SignInFlow::numericPrefix(const QString &text, qsizetype limit)
{
    QString kept;
    qsizetype count = 0;
    for (const char32_t codePoint : text.toUcs4()) {
        if (count == limit)
            break;
        if (QChar::isNumber(codePoint)) {
            kept.append(QString::fromUcs4(&codePoint, 1));
            ++count;
        }
    }
    return kept;
}

QString SignInFlow::resendTitle() const
{
    if (m_resendWait < 1)
        return tr("Resend code");
    return tr("Resend in %1s").arg(qint64(m_resendWait));
}

bool SignInFlow::busy() const { return m_session && m_session->busy(); }
QString SignInFlow::errorText() const { return m_error.text(); }
bool SignInFlow::hasError() const { return m_error.shown(); }
QString SignInFlow::sessionEndedNotice() const
{
    return m_session ? m_session->endedNotice() : QString();
}

bool SignInFlow::canSend() const
{
    return !busy() && !m_number.trimmed().isEmpty();
}

bool SignInFlow::canVerify() const { return !busy() && m_code.size() == kCodeLength; }
bool SignInFlow::canResend() const { return !busy() && m_resendWait <= 0; }

SignInFlow::Derived SignInFlow::derived() const { return {canSend(), canVerify(), canResend()}; }

void SignInFlow::refreshDerived()
{
    const Derived after = derived();
    const Derived before = std::exchange(m_published, after);
    if (before.canSend != after.canSend)
        Q_EMIT canSendChanged();
    if (before.canVerify != after.canVerify)
        Q_EMIT canVerifyChanged();
    if (before.canResend != after.canResend)
        Q_EMIT canResendChanged();
}

void SignInFlow::setFocusedField(OnboardingInputField field)
{
    hv::setNotifying(m_focus, field, this, &SignInFlow::focusedFieldChanged);
}

void SignInFlow::moveTo(OnboardingInputField field, Step step)
{
    // The focus first, so the new screen comes up with its field focused.
    setFocusedField(field);
    setStep(step);
}

void SignInFlow::setStep(Step step)
{
    const bool entersCode = step == Step::Code;
    if (m_step == step && !entersCode)
        return;
    m_tick.reset();
    if (entersCode) {
        // Every visit of the code screen starts afresh: empty boxes and a full wait.
        m_codeNumber = m_number;
        setCode(QString());
        setResendWait(kResendWaitSeconds);
        startCountdown();
    }
    hv::setNotifying(m_step, step, this, &SignInFlow::stepChanged);
}

void SignInFlow::setNumber(const QString &number)
{
    hv::setNotifying(m_number, number, this, &SignInFlow::numberChanged);
    refreshDerived();
}

void SignInFlow::setCode(const QString &code)
{
    hv::setNotifying(m_code, code, this, &SignInFlow::codeChanged);
    refreshDerived();
}

void SignInFlow::setResendWait(int seconds)
{
    hv::setNotifying(m_resendWait, seconds, this, &SignInFlow::resendWaitChanged);
    refreshDerived();
}

void SignInFlow::startCountdown()
{
    scheduleTick();
}

void SignInFlow::scheduleTick()
{
    // Keeps ticking at zero, so a reset to the full wait after a resend counts down again by itself.
    m_tick = m_clock->schedule(m_clock->now() + 1s, [this] {
        if (m_resendWait > 0)
            setResendWait(m_resendWait - 1);
        scheduleTick();
    });
}

void SignInFlow::getStarted()
{
    moveTo(OnboardingInputField::SignInPhone, Step::Phone);
}

void SignInFlow::editNumber(const QString &text)
{
    const QString before = m_number;
    setNumber(numericPrefix(text, kMaximumNumberLength));
    // The last failure was about the number as it was.
    if (m_number != before && m_error.inputEdited())
        Q_EMIT errorChanged();
}

void SignInFlow::sendCode()
{
    // Deliberately not held back while busy: a newer request supersedes the running one in the session.
    if (m_number.trimmed().isEmpty() || !m_session)
        return;
    detach(runSend(m_number));
}

QCoro::Task<void> SignInFlow::runSend(QString number)
{
    QPointer<SessionController> session = m_session;
    QPointer<SignInFlow> self(this);
    auto request = session->startPhoneSignIn(std::move(number), signInCountry().iso);
    const bool sent = co_await request;
    if (!self || !sent)
        co_return;
    self->moveTo(OnboardingInputField::Code, Step::Code);
}

void SignInFlow::editCode(const QString &text)
{
    const QString filtered = numericPrefix(text, kCodeLength);
    setCode(filtered);
    if (filtered.size() == kCodeLength)
        verifyIfComplete();
}

void SignInFlow::verifyIfComplete()
{
    if (m_code.size() != kCodeLength || busy() || !m_session || m_step != Step::Code)
        return;
    detach(runVerify(m_codeNumber, m_code));
}

QCoro::Task<void> SignInFlow::runVerify(QString number, QString code)
{
    QPointer<SessionController> session = m_session;
    QPointer<SignInFlow> self(this);
    auto request = session->verifyPhoneSignIn(std::move(number), signInCountry().iso, std::move(code));
    co_await request;
    if (!self || !session || !session->hasLastError())
        co_return;
    // Empty boxes and the focus back on them, so the code can be typed again at once.
    self->setCode(QString());
    self->setFocusedField(OnboardingInputField::Code);
}

void SignInFlow::resendCode()
{
    if (!m_session || m_step != Step::Code)
        return;
    detach(runResend(m_codeNumber));
}

QCoro::Task<void> SignInFlow::runResend(QString number)
{
    QPointer<SessionController> session = m_session;
    QPointer<SignInFlow> self(this);
    auto request = session->startPhoneSignIn(std::move(number), signInCountry().iso);
    const bool sent = co_await request;
    if (self && sent && self->m_step == Step::Code)
        self->setResendWait(kResendWaitSeconds);
}

void SignInFlow::differentNumber()
{
    moveTo(OnboardingInputField::SignInPhone, Step::Phone);
}

} // namespace hv::onboarding

#include "moc_SignInFlow.cpp"
