/*
 * Backs the phone and name forms: edits go in, a derived canContinue comes out, and submit hands
 * the value to the session in a detached task. Neither step waits for the outcome, which returns
 * through the session's busyChanged and lastErrorChanged signals. Both judge emptiness with
 * NameStep::trimmedBlanks, so a field holding only spaces counts as empty.
 */
#include "Features/Onboarding/ProfileSteps.h"

#include "Async/Detach.h"
#include "CoreModels/Notifying.h"
#include "Features/Onboarding/SignInFlow.h"
#include "Session/SessionController.h"

#include <QChar>

namespace hv::onboarding {

namespace {

// Tab is a control character, not a space separator, so it needs its own test. The category also
// covers no-break and ideographic spaces, while line feeds fail both tests.
bool isBlank(char32_t codePoint)
{
    return codePoint == U'\t' || QChar::category(codePoint) == QChar::Separator_Space;
}

} // namespace

PhoneStep::PhoneStep(SessionController *session, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_error(session)
{
    connect(session, &SessionController::busyChanged, this, [this] {
        Q_EMIT busyChanged();
        refreshCanContinue();
    });
    // m_error takes the change in before the signal goes out, so bindings that read errorText
    // again see the new text.
    connect(session, &SessionController::lastErrorChanged, this, [this] {
        m_error.sessionErrorChanged();
        Q_EMIT errorChanged();
    });
}

bool PhoneStep::busy() const { return m_session && m_session->busy(); }
QString PhoneStep::errorText() const { return m_error.text(); }
bool PhoneStep::hasError() const { return m_error.shown(); }
bool PhoneStep::canContinue() const { return !busy() && !NameStep::trimmedBlanks(m_number).isEmpty(); }

// canContinue() is worked out on every read; m_canContinue only remembers the last announced
// value, to tell whether a signal is due.
void PhoneStep::refreshCanContinue()
{
    const bool now = canContinue();
    hv::setNotifying(m_canContinue, now, this, &PhoneStep::canContinueChanged);
}

void PhoneStep::editNumber(const QString &text)
{
    const QString kept = SignInFlow::numericPrefix(text, kMaximumNumberLength);
    if (hv::setNotifying(m_number, kept, this, &PhoneStep::numberChanged) && m_error.inputEdited())
        Q_EMIT errorChanged();
    refreshCanContinue();
}

void PhoneStep::submit()
{
    if (!m_session || NameStep::trimmedBlanks(m_number).isEmpty())
        return;
    detach(m_session->submitPhone(m_number, signInCountry().iso));
}

NameStep::NameStep(SessionController *session, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_error(session)
{
    connect(session, &SessionController::busyChanged, this, [this] {
        Q_EMIT busyChanged();
        refreshCanContinue();
    });
    connect(session, &SessionController::lastErrorChanged, this, [this] {
        m_error.sessionErrorChanged();
        Q_EMIT errorChanged();
    });
}

// Works on whole code points, so a surrogate pair is tested and cut as one character. For "  Al B
// " first stops at 2 and last at 6, which leaves the four characters "Al B". On all-blank text
// first reaches the end, the second loop never runs and the result is empty.
QString NameStep::trimmedBlanks(const QString &text)
{
    const auto codePoints = text.toUcs4();
    qsizetype first = 0;
    qsizetype last = codePoints.size();
    while (first < last && isBlank(char32_t(codePoints[first])))
        ++first;
    while (last > first && isBlank(char32_t(codePoints[last - 1])))
        --last;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(codePoints.constData()) + first, last - first);
}

bool NameStep::busy() const { return m_session && m_session->busy(); }
QString NameStep::errorText() const { return m_error.text(); }
bool NameStep::hasError() const { return m_error.shown(); }
bool NameStep::canContinue() const { return !busy() && !trimmedBlanks(m_name).isEmpty(); }

void NameStep::refreshCanContinue()
{
    const bool now = canContinue();
    hv::setNotifying(m_canContinue, now, this, &NameStep::canContinueChanged);
}

void NameStep::editName(const QString &text)
{
    if (hv::setNotifying(m_name, text, this, &NameStep::nameChanged) && m_error.inputEdited())
        Q_EMIT errorChanged();
    refreshCanContinue();
}

void NameStep::submit()
{
    const QString name = trimmedBlanks(m_name);
    // Tested before the session, so a blank name gets its message even when the session is gone.
    if (name.isEmpty()) {
        if (m_error.refuse(tr("Enter your name to continue.")))
            Q_EMIT errorChanged();
        return;
    }
    if (!m_session)
        return;
    detach(m_session->submitName(name));
}

} // namespace hv::onboarding

#include "moc_ProfileSteps.cpp"
