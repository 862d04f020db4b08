#pragma once

#include "Async/Clock.h"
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
    Q_PROPERTY(QString code READ code NOTIFY codeChanged)
    Q_PROPERTY(int resendWait READ resendWait NOTIFY resendWaitChanged)
    Q_PROPERTY(QString resendTitle READ resendTitle NOTIFY resendWaitChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)
    Q_PROPERTY(QString sessionEndedNotice READ sessionEndedNotice NOTIFY sessionEndedNoticeChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)
    Q_PROPERTY(bool canVerify READ canVerify NOTIFY canVerifyChanged)
    Q_PROPERTY(bool canResend READ canResend NOTIFY canResendChanged)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY busyChanged)
    //! The sign-in country's dialling code before the number field: a label, not data.
    Q_PROPERTY(QString dialCodeText READ dialCodeText CONSTANT)

public:
    enum class Step { Welcome, Phone, Code };
    Q_ENUM(Step)

    static constexpr int kResendWaitSeconds = 20;
    static constexpr qsizetype kMaximumNumberLength = 10;
    static constexpr qsizetype kCodeLength = 6;

    SignInFlow(SessionController *session, std::shared_ptr<Clock> clock, QObject *parent = nullptr);
    ~SignInFlow() override;

    Step step() const { return m_step; }
    static QString dialCodeText() { return signInDialCodeText(); }
    OnboardingInputField focusedField() const { return m_focus; }
    QString number() const { return m_number; }
    QString code() const { return m_code; }
    int resendWait() const { return m_resendWait; }
    QString resendTitle() const;
    bool busy() const;
    QString errorText() const;
    bool hasError() const;
    //! Why the user finds themselves signed out when they did not sign out; empty otherwise.
    QString sessionEndedNotice() const;
    bool canSend() const;
    bool canVerify() const;
    bool canResend() const;
    bool canGoBack() const { return !busy(); }

    //! Keeps the characters that represent a number, in order, up to `limit` of them.
    static QString numericPrefix(const QString &text, qsizetype limit);

    //! "Get started".
    Q_INVOKABLE void getStarted();
    //! The number field's text changed; the filtered text is what `number` then holds.
    Q_INVOKABLE void editNumber(const QString &text);
    //! The send button, or Return in the number field.
    Q_INVOKABLE void sendCode();
    //! The code field's text changed; six digits start a verification at once.
    Q_INVOKABLE void editCode(const QString &text);
    //! The verify button.
    Q_INVOKABLE void verifyIfComplete();
    Q_INVOKABLE void resendCode();
    //! "Different number?".
    Q_INVOKABLE void differentNumber();
    //! The user moved the focus (a click on the code boxes, a field taking focus).
    Q_INVOKABLE void setFocusedField(hv::onboarding::OnboardingInputField field);

Q_SIGNALS:
    void stepChanged();
    void focusedFieldChanged();
    void numberChanged();
    void codeChanged();
    void resendWaitChanged();
    void busyChanged();
    void errorChanged();
    void sessionEndedNoticeChanged();
    void canSendChanged();
    void canVerifyChanged();
    void canResendChanged();

private:
    struct Derived
    {
        bool canSend, canVerify, canResend;
    };
    Derived derived() const;
    void refreshDerived();
    void moveTo(OnboardingInputField field, Step step);
    void setStep(Step step);
    void setNumber(const QString &number);
    void setCode(const QString &code);
    void setResendWait(int seconds);
    void startCountdown();
    void scheduleTick();
    QCoro::Task<void> runSend(QString number);
    QCoro::Task<void> runVerify(QString number, QString code);
    QCoro::Task<void> runResend(QString number);

    QPointer<SessionController> m_session;
    StepErrorLine m_error;
    std::shared_ptr<Clock> m_clock;
    Step m_step = Step::Welcome;
    OnboardingInputField m_focus = OnboardingInputField::None;
    QString m_number;
    // The code screen's own state: a copy of the number taken on entry, the code and the resend wait.
    QString m_codeNumber;
    QString m_code;
    int m_resendWait = kResendWaitSeconds;
    std::unique_ptr<TimerHandle> m_tick;
    // The enabled states last announced, so each NOTIFY fires only on a real change.
    Derived m_published{};
};

} // namespace hv::onboarding
