#pragma once

#include "Async/Clock.h"
#include "Features/Onboarding/SignInCodeEntry.h"
#include "Features/Onboarding/SignInCountry.h"
#include "Features/Onboarding/StepErrorLine.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQmlIntegration>

#include <memory>

namespace hv {
class SessionController;
}

namespace hv::onboarding {

Q_NAMESPACE
QML_NAMED_ELEMENT(Onboarding)

//! The field holding the keyboard focus on any onboarding screen.
enum class OnboardingInputField { None, SignInPhone, Code, ProfilePhone, Name };
Q_ENUM_NS(OnboardingInputField)

//! The signed-out screens: welcome, phone number and code. The session's state is the flow's only outcome:
//! once a code is accepted the root view replaces the flow, so nothing here reports success.
class SignInFlow : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the root view")
    Q_PROPERTY(hv::onboarding::SignInFlow::Step step READ step NOTIFY stepChanged)
    Q_PROPERTY(hv::onboarding::OnboardingInputField focusedField READ focusedField NOTIFY focusedFieldChanged)
    Q_PROPERTY(QString number READ number NOTIFY numberChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)
    Q_PROPERTY(QString sessionEndedNotice READ sessionEndedNotice NOTIFY sessionEndedNoticeChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY busyChanged)
    //! The sign-in country's dialling code before the number field: a label, not data.
    Q_PROPERTY(QString dialCodeText READ dialCodeText CONSTANT)
    //! The code screen's boxes and resend button; one for the flow's life, begun afresh on each visit.
    Q_PROPERTY(hv::onboarding::SignInCodeEntry *codeEntry READ codeEntry CONSTANT)

public:
    enum class Step { Welcome, Phone, Code };
    Q_ENUM(Step)

    static constexpr qsizetype kMaximumNumberLength = 10;

    SignInFlow(SessionController *session, std::shared_ptr<Clock> clock, QObject *parent = nullptr);
    ~SignInFlow() override;

    Step step() const { return m_step; }
    static QString dialCodeText() { return signInDialCodeText(); }
    OnboardingInputField focusedField() const { return m_focus; }
    QString number() const { return m_number; }
    bool busy() const;
    QString errorText() const;
    bool hasError() const;
    //! Why the user finds themselves signed out when they did not sign out; empty otherwise.
    QString sessionEndedNotice() const;
    bool canSend() const;
    bool canGoBack() const { return !busy(); }
    SignInCodeEntry *codeEntry() const { return m_codeEntry; }

    //! Keeps the characters that represent a number, in order, up to `limit` of them.
    static QString numericPrefix(const QString &text, qsizetype limit);

    //! "Get started".
    Q_INVOKABLE void getStarted();
    //! The number field's text changed; the filtered text is what `number` then holds.
    Q_INVOKABLE void editNumber(const QString &text);
    //! The send button, or Return in the number field.
    Q_INVOKABLE void sendCode();
    //! "Different number?".
    Q_INVOKABLE void differentNumber();
    //! The user moved the focus (a click on the code boxes, a field taking focus).
    Q_INVOKABLE void setFocusedField(hv::onboarding::OnboardingInputField field);

Q_SIGNALS:
    void stepChanged();
    void focusedFieldChanged();
    void numberChanged();
    void busyChanged();
    void errorChanged();
    void sessionEndedNoticeChanged();
    void canSendChanged();

private:
    void refreshCanSend();
    void moveTo(OnboardingInputField field, Step step);
    void setStep(Step step);
    void setNumber(const QString &number);
    QCoro::Task<void> runSend(QString number);

    QPointer<SessionController> m_session;
    StepErrorLine m_error;
    Step m_step = Step::Welcome;
    OnboardingInputField m_focus = OnboardingInputField::None;
    QString m_number;
    SignInCodeEntry *m_codeEntry = nullptr; // child
    // The enabled state last announced, so its NOTIFY fires only on a real change.
    bool m_publishedCanSend = false;
};

} // namespace hv::onboarding
