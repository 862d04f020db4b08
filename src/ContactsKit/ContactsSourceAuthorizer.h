#pragma once

#include "ContactsKit/ContactsAuthorizing.h"
#include "ContactsKit/ContactsSource.h"
#include "Platform/UserDefaults.h"

#include <QCoroTask>

#include <functional>
#include <optional>

namespace hv {

//! The contacts permission on a desktop without one: the user's explicit, persisted choice of a source. Asking
//! for access shows the source prompt (a vCard folder, or "No address book") when nothing is chosen yet.
class ContactsSourceAuthorizer final : public ContactsAuthorizing
{
public:
    //! Shows the choice to the user, offering `suggestedFolder`; absent when the user dismissed it.
    using SourcePrompt = std::function<QCoro::Task<std::optional<ContactsSource>>(QString suggestedFolder)>;

    ContactsSourceAuthorizer(UserDefaults defaults, SourcePrompt prompt);

    ContactsAccessStatus status() const override;
    //! A choice already made stands (change it in settings); a dismissed or failed prompt stores nothing.
    QCoro::Task<ContactsAccessStatus> requestAccess() override;

    std::optional<ContactsSource> source() const { return ContactsSource::load(m_defaults); }
    void setSource(const ContactsSource &source);

private:
    static QCoro::Task<ContactsAccessStatus> ask(UserDefaults defaults, SourcePrompt prompt);

    UserDefaults m_defaults;
    SourcePrompt m_prompt;
};

} // namespace hv
