#pragma once

#include <QString>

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
    void compose(const QString &subject, const QString &message, const QString &link) override;

    //! The body both routes send.
    static QString body(const QString &message, const QString &link);
};

} // namespace hv::partylist
