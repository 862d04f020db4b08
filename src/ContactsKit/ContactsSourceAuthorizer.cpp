#include "ContactsKit/ContactsSourceAuthorizer.h"

#include "ContactsKit/Logging.h"
#include "ContactsKit/VCardFolderAddressBook.h"

#include <QDir>
#include <QFileInfo>

namespace hv {

ContactsSourceAuthorizer::ContactsSourceAuthorizer(UserDefaults defaults, SourcePrompt prompt)
    : m_defaults(std::move(defaults))
    , m_prompt(std::move(prompt))
{ }

ContactsAccessStatus ContactsSourceAuthorizer::status() const
{
    return contactsAccessStatus(ContactsSource::load(m_defaults));
}

void ContactsSourceAuthorizer::setSource(const ContactsSource &source)
{
    source.save(m_defaults);
}

QCoro::Task<ContactsAccessStatus> ContactsSourceAuthorizer::requestAccess()
{
    // By value: the authorizer may go away while the prompt is open.
    return ask(m_defaults, m_prompt);
}

QCoro::Task<ContactsAccessStatus> ContactsSourceAuthorizer::ask(UserDefaults defaults, SourcePrompt prompt)
{
    if (ContactsSource::load(defaults) || !prompt) {
        co_return contactsAccessStatus(ContactsSource::load(defaults));
    }
    std::optional<ContactsSource> chosen;
    const QString suggested = VCardFolderAddressBook::defaultFolder();
    try {
        auto asking = prompt(suggested);
        chosen = co_await std::move(asking);
    } catch (const std::exception &error) {
        qCWarning(lcContacts, "contacts source prompt failed: %s", error.what());
    }
    // Where the desktop keeps no vCards the suggestion is the app's own folder, which does not exist yet: choosing
    // it makes it, an empty address book to put cards in, rather than one that cannot be read.
    if (chosen && chosen->kind == ContactsSource::Kind::VCardFolder && chosen->folder == suggested
        && !QFileInfo::exists(suggested) && !QDir().mkpath(suggested)) {
        qCWarning(lcContacts, "could not make the contacts folder %s", qPrintable(suggested));
    }
    if (chosen && (chosen->kind == ContactsSource::Kind::None || !chosen->folder.isEmpty())) {
        chosen->save(defaults);
    }
    co_return contactsAccessStatus(ContactsSource::load(defaults));
}

} // namespace hv
