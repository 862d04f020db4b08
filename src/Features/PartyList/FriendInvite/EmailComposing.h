#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <functional>

namespace hv::partylist {

//! Opens the desktop's e-mail composer with a message ready to send; the user picks the recipient.
class EmailComposing
{
public:
    virtual ~EmailComposing() = default;
    //! `link` goes on its own line after `message`, as a mail has no separate place for it.
    virtual void compose(const QString &subject, const QString &message, const QString &link) = 0;
};

//! The desktop's e-mail portal (org.freedesktop.portal.Email) where it answers, else xdg-email.
class DesktopEmailComposer final : public EmailComposing
{
public:
    //! Runs a program with its arguments, detached; false when it could not start.
    using Launcher = std::function<bool(const QString &program, const QStringList &arguments)>;

    //! `bus`: where the portal is asked (the session bus unless a test gives its own); `launcher` starts xdg-email.
    explicit DesktopEmailComposer(QDBusConnection bus = QDBusConnection::sessionBus(), Launcher launcher = {});

    void compose(const QString &subject, const QString &message, const QString &link) override;

    //! The body both routes send.
    static QString body(const QString &message, const QString &link);

private:
    QDBusConnection m_bus;
    Launcher m_launcher;
};

} // namespace hv::partylist
