#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQmlIntegration>

namespace hv {
class SessionController;
} // namespace hv

namespace hv::onboarding {

//! What the keyring could not do with the sign-in (keep it, or delete it), told in the main window until the user
//! dismisses it: a desktop without a notification server would otherwise show nothing until the next launch finds
//! the user signed out. A later failure replaces the sentence.
class KeyringNotice : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the router")
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    explicit KeyringNotice(SessionController *session, QObject *parent = nullptr);

    //! Empty when there is nothing to tell.
    const QString &message() const { return m_message; }
    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    void messageChanged();

private:
    void setMessage(QString message);

    QString m_message;
};

} // namespace hv::onboarding
