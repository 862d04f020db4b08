#pragma once

#include "Features/Onboarding/SignInCountry.h"
#include "Features/Onboarding/StepErrorLine.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQmlIntegration>

namespace hv {
class SessionController;
}

namespace hv::onboarding {

//! The phone step of a signed-in account that lacks a number. Busy state and errors are the session's; the
//! session's next state is the step's only outcome, so nothing here reports success.
class PhoneStep : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the root view")
    Q_PROPERTY(QString number READ number NOTIFY numberChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY canContinueChanged)
    //! The sign-in country's dialling code before the number field: a label, not data.
    Q_PROPERTY(QString dialCodeText READ dialCodeText CONSTANT)

public:
    static constexpr qsizetype kMaximumNumberLength = 10;

    explicit PhoneStep(SessionController *session, QObject *parent = nullptr);

    QString number() const { return m_number; }
    static QString dialCodeText() { return signInDialCodeText(); }
    bool busy() const;
    QString errorText() const;
    bool hasError() const;
    bool canContinue() const;

    //! The field's text changed: only number characters stay, at most ten of them. A changed number takes the
    //! last failure's message off the error line.
    Q_INVOKABLE void editNumber(const QString &text);
    //! Continue, or Return in the field. Return does not wait for a running update: the newer one wins.
    Q_INVOKABLE void submit();

Q_SIGNALS:
    void numberChanged();
    void busyChanged();
    void errorChanged();
    void canContinueChanged();

private:
    void refreshCanContinue();

    QPointer<SessionController> m_session;
    StepErrorLine m_error;
    QString m_number;
    bool m_canContinue = false;
};

//! The name step of a signed-in account without a display name.
class NameStep : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the root view")
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY canContinueChanged)

public:
    explicit NameStep(SessionController *session, QObject *parent = nullptr);

    QString name() const { return m_name; }
    bool busy() const;
    QString errorText() const;
    bool hasError() const;
    bool canContinue() const;

    //! The name as typed; it is sent trimmed but shown as typed.
    Q_INVOKABLE void editName(const QString &text);
    //! Sends the trimmed name; a blank one is not sent and the error line says why.
    Q_INVOKABLE void submit();

    //! Spaces and tabs (no line breaks) removed from both ends.
    static QString trimmedBlanks(const QString &text);

Q_SIGNALS:
    void nameChanged();
    void busyChanged();
    void errorChanged();
    void canContinueChanged();

private:
    void refreshCanContinue();

    QPointer<SessionController> m_session;
    StepErrorLine m_error;
    QString m_name;
    bool m_canContinue = false;
};

} // namespace hv::onboarding
