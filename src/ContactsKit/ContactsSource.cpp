/*
 * Stores the chosen contacts source under two settings keys and derives the access status from it.
 * Loading accepts only combinations it recognises: an unknown kind, or a vCard kind with an empty
 * folder, counts as no choice.
 */
#include "ContactsKit/ContactsSource.h"

namespace hv {

using namespace Qt::StringLiterals;

namespace {

const QString kSourceKey = u"hovella.contacts.source"_s;
const QString kFolderKey = u"hovella.contacts.folder"_s;
const QString kNone = u"none"_s;
const QString kVCardFolder = u"vcard-folder"_s;

} // namespace

std::optional<ContactsSource> ContactsSource::load(const UserDefaults &defaults)
{
    const QString kind = defaults.value(kSourceKey).toString();
    if (kind == kNone) {
        return none();
    }
    const QString folder = defaults.value(kFolderKey).toString();
    if (kind == kVCardFolder && !folder.isEmpty()) {
        return vCardFolder(folder);
    }
    return std::nullopt;
}

void ContactsSource::save(UserDefaults &defaults) const
{
    if (kind == Kind::None) {
        defaults.setValue(kSourceKey, kNone);
        // Drops the path of an earlier vCard choice, which would otherwise stay stored beside
        // "none".
        defaults.remove(kFolderKey);
    } else {
        defaults.setValue(kSourceKey, kVCardFolder);
        defaults.setValue(kFolderKey, folder);
    }
    defaults.sync();
}

ContactsAccessStatus contactsAccessStatus(const std::optional<ContactsSource> &source)
{
    return source ? ContactsAccessStatus::Full : ContactsAccessStatus::NotDetermined;
}

} // namespace hv
