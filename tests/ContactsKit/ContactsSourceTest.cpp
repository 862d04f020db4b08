/*
 * Exercises the gate that decides where contacts come from. ContactsSourceAuthorizer looks for a
 * stored choice in UserDefaults, asks through an injected callback when there is none, and stores
 * the answer. The tests count the prompts, then build a SystemAddressBook from the resulting
 * source to tell an empty address book from one that cannot be read.
 */
#include "ContactsKit/ContactsSourceAuthorizer.h"
#include "ContactsKit/SystemAddressBook.h"
#include "ContactsKit/VCardFolderAddressBook.h"
#include "support/TestSupport.h"

#include <QCoroTimer>
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

namespace hv {
namespace {

using namespace Qt::StringLiterals;

// Plays the user at the prompt, where an empty choice means it was dismissed. The zero-length
// sleep makes the answer arrive on a later turn of the event loop, so the caller really has to
// suspend. The suggested folder is ignored.
QCoro::Task<std::optional<ContactsSource>> answer(std::optional<ContactsSource> choice, int *asked, QString)
{
    ++*asked;
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return choice;
}

class ContactsSourceTest : public ::testing::Test
{
protected:
    // Each call builds a new authorizer over the same defaults, so a choice passes from one to the
    // next only through what is stored. The callback captures the fixture, which must outlive the
    // authorizer.
    ContactsSourceAuthorizer authorizer(std::optional<ContactsSource> choice)
    {
        return ContactsSourceAuthorizer(defaults, [this, choice](QString suggested) {
            return answer(choice, &asked, std::move(suggested));
        });
    }

    // Declared before defaults, whose file path is taken from it.
    QTemporaryDir dir;
    UserDefaults defaults = UserDefaults::atPath(dir.filePath(u"hovella.conf"_s));
    int asked = 0;
};

TEST_F(ContactsSourceTest, StatusFollowsTheStoredChoice)
{
    // Must run before the loop stores anything.
    EXPECT_EQ(authorizer(std::nullopt).status(), ContactsAccessStatus::NotDetermined);
    // A vCard folder counts as decided only together with a path, while "none" needs no path.
    const struct
    {
        QString source;
        QString folder;
        ContactsAccessStatus status;
    } cases[] = {
        {u"none"_s, QString(), ContactsAccessStatus::Full},
        {u"vcard-folder"_s, u"/home/ann/.contacts"_s, ContactsAccessStatus::Full},
        {u"vcard-folder"_s, QString(), ContactsAccessStatus::NotDetermined},
        {u"carddav"_s, u"/x"_s, ContactsAccessStatus::NotDetermined}, // a later build's choice: ask again
    };
    for (const auto &c : cases) {
        // The rows share one store, so both keys are written each time. Otherwise the folder of
        // the second row would still be there for the third.
        defaults.setValue(u"hovella.contacts.source"_s, c.source);
        defaults.setValue(u"hovella.contacts.folder"_s, c.folder);
        EXPECT_EQ(authorizer(std::nullopt).status(), c.status) << c.source.toStdString();
    }
}

TEST_F(ContactsSourceTest, RequestAccessAsksOnceAndTheChoicePersists)
{
    auto first = authorizer(ContactsSource::vCardFolder(u"/home/ann/.contacts"_s));
    EXPECT_EQ(test::runTask(first.requestAccess()), ContactsAccessStatus::Full);
    EXPECT_EQ(asked, 1);

    // A new authorizer over a fresh read of the same file: already decided, nobody is asked.
    UserDefaults reread = UserDefaults::atPath(dir.filePath(u"hovella.conf"_s));
    EXPECT_EQ(ContactsSource::load(reread), ContactsSource::vCardFolder(u"/home/ann/.contacts"_s));
    // Would answer none() if it were asked, but the count staying at 1 shows that the stored
    // choice was enough.
    auto second = authorizer(ContactsSource::none());
    EXPECT_EQ(test::runTask(second.requestAccess()), ContactsAccessStatus::Full);
    EXPECT_EQ(asked, 1);
}

TEST_F(ContactsSourceTest, NoAddressBookIsAChoiceThatPassesTheGate)
{
    auto auth = authorizer(ContactsSource::none());
    EXPECT_EQ(test::runTask(auth.requestAccess()), ContactsAccessStatus::Full);
    // Having chosen no address book is a stored value, unlike having no choice at all, and it
    // reads as empty lists.
    EXPECT_EQ(auth.source(), ContactsSource::none());
    SystemAddressBook book(auth.source());
    EXPECT_TRUE(book.rawContacts().isEmpty());
    EXPECT_TRUE(book.deviceContacts().isEmpty());
}

TEST_F(ContactsSourceTest, DismissedPromptStoresNothing)
{
    auto auth = authorizer(std::nullopt);
    EXPECT_EQ(test::runTask(auth.requestAccess()), ContactsAccessStatus::NotDetermined);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(auth.source());
    SystemAddressBook book(auth.source());
    // With no choice made, reading throws, so an undecided user is not mistaken for one without
    // contacts.
    EXPECT_THROW(book.rawContacts(), AddressBookError);
}

TEST_F(ContactsSourceTest, ChoosingTheAppsOwnSuggestedFolderMakesItAnEmptyAddressBook)
{
    // A desktop that keeps no vCards anywhere: the suggestion is the app's own folder, not there yet.
    QTemporaryDir home;
    // The environment belongs to the whole process, so the three variables are saved here and put
    // back before the last expectations. They must be changed before defaultFolder() is called.
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    const QByteArray savedContacts = qgetenv("HOVELLA_CONTACTS_DIR");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + u"/data"_s).toUtf8());
    qunsetenv("HOVELLA_CONTACTS_DIR");
    const QString suggested = VCardFolderAddressBook::defaultFolder();
    EXPECT_EQ(suggested, home.path() + u"/data/hovella/contacts"_s);

    QString offered;
    // Unlike the fixture's helper, this callback accepts whatever folder is suggested and notes it
    // for comparison.
    ContactsSourceAuthorizer auth(defaults, [this, &offered](QString folder) {
        offered = folder;
        return answer(ContactsSource::vCardFolder(folder), &asked, folder);
    });
    EXPECT_EQ(test::runTask(auth.requestAccess()), ContactsAccessStatus::Full);
    for (const auto &[name, value] : {std::pair{"HOME", savedHome},
                                      std::pair{"XDG_DATA_HOME", savedData},
                                      std::pair{"HOVELLA_CONTACTS_DIR", savedContacts}}) {
        // qgetenv gives an empty array for an unset variable, so an empty saved value means the
        // variable is removed again.
        if (value.isEmpty()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    }
    EXPECT_EQ(offered, suggested);
    // Nothing in the test creates this folder: accepting the suggestion has to.
    EXPECT_TRUE(QFileInfo(suggested).isDir());
    SystemAddressBook book(auth.source());
    EXPECT_TRUE(book.rawContacts().isEmpty()) << "an empty address book, not one that cannot be read";
}

} // namespace
} // namespace hv
