#include "Features/Onboarding/SignInFlow.h"

#include "Async/Detach.h"
#include "CoreModels/Notifying.h"
#include "Session/SessionController.h"

#include <QChar>

namespace hv::onboarding {

SignInFlow::SignInFlow(SessionController *session, std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_error(session)
{
    m_publishedCanSend = canSend();
    connect(session, &SessionController::busyChanged, this, [this] {
        Q_EMIT busyChanged();
        refreshCanSend();
    });
    connect(session, &SessionController::lastErrorChanged, this, [this] {
        m_error.sessionErrorChanged();
        Q_EMIT errorChanged();
    });
    connect(session, &SessionController::endedNoticeChanged, this, &SignInFlow::sessionEndedNoticeChanged);
    // Made after the connections above, so that a change of busy tells of the flow's states before the code's.
    m_codeEntry = new SignInCodeEntry(session, std::move(clock), this);
    // Empty boxes and the focus back on them, so a refused code can be typed again at once.
    connect(m_codeEntry, &SignInCodeEntry::codeRefused, this, [this] {
        setFocusedField(OnboardingInputField::Code);
    });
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

void SignInFlow::refreshCanSend()
{
    const bool sendable = canSend();
    if (std::exchange(m_publishedCanSend, sendable) != sendable)
        Q_EMIT canSendChanged();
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
    if (entersCode)
        m_codeEntry->begin(m_number);
    else
        m_codeEntry->end();
    hv::setNotifying(m_step, step, this, &SignInFlow::stepChanged);
}

void SignInFlow::setNumber(const QString &number)
{
    hv::setNotifying(m_number, number, this, &SignInFlow::numberChanged);
    refreshCanSend();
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

void SignInFlow::differentNumber()
{
    moveTo(OnboardingInputField::SignInPhone, Step::Phone);
}

} // namespace hv::onboarding

#include "moc_SignInFlow.cpp"
