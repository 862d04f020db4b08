#pragma once

#include "Async/Clock.h"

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

//! The code screen of the sign-in flow: the six digits typed so far, the verification they start, and the resend
//! button with its wait. The flow begins a visit with the number the code was sent to and ends it when it leaves
//! the screen; between visits nothing here is verified or resent.
class SignInCodeEntry : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the sign-in flow")
    Q_PROPERTY(QString code READ code NOTIFY codeChanged)
    Q_PROPERTY(int resendWait READ resendWait NOTIFY resendWaitChanged)
    Q_PROPERTY(QString resendTitle READ resendTitle NOTIFY resendWaitChanged)
    Q_PROPERTY(bool canVerify READ canVerify NOTIFY canVerifyChanged)
    Q_PROPERTY(bool canResend READ canResend NOTIFY canResendChanged)

public:
    static constexpr int kResendWaitSeconds = 20;
    static constexpr qsizetype kCodeLength = 6;

    SignInCodeEntry(SessionController *session, std::shared_ptr<Clock> clock, QObject *parent = nullptr);
    ~SignInCodeEntry() override;

    QString code() const { return m_code; }
    int resendWait() const { return m_resendWait; }
    QString resendTitle() const;
    bool canVerify() const;
    bool canResend() const;

    //! The screen comes up for `number`: empty boxes and a full wait, counting down.
    void begin(const QString &number);
    //! The screen went: the countdown stops, and what was under way no longer touches the wait.
    void end();

    //! The code field's text changed; six digits start a verification at once.
    Q_INVOKABLE void editCode(const QString &text);
    //! The verify button.
    Q_INVOKABLE void verifyIfComplete();
    Q_INVOKABLE void resendCode();

Q_SIGNALS:
    void codeChanged();
    void resendWaitChanged();
    void canVerifyChanged();
    void canResendChanged();
    //! The server refused the code; the boxes were emptied so that it can be typed again.
    void codeRefused();

private:
    bool busy() const;
    void refreshEnabled();
    void setCode(const QString &code);
    void setResendWait(int seconds);
    void scheduleTick();
    QCoro::Task<void> runVerify(QString number, QString code);
    QCoro::Task<void> runResend(QString number);

    QPointer<SessionController> m_session;
    std::shared_ptr<Clock> m_clock;
    bool m_active = false;
    // A copy of the number taken when the screen came up: what the code is verified and resent for.
    QString m_number;
    QString m_code;
    int m_resendWait = kResendWaitSeconds;
    std::unique_ptr<TimerHandle> m_tick;
    // The enabled states last announced, so each NOTIFY fires only on a real change.
    bool m_publishedCanVerify = false;
    bool m_publishedCanResend = false;
};

} // namespace hv::onboarding
