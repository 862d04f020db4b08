/*
 * Checks how a folder of card files is read into contacts and how a watcher reports changes in it.
 * Every test works on its own temporary copy of the fixture files, so it can add and overwrite
 * freely. The address book is read directly, while the watcher relies on real file system events
 * and a walk that finishes later, so those tests poll until the expected folders are watched
 * before they touch a file. Only the burst test replaces the watcher's clock with a virtual one.
 */
#include "Async/VirtualClock.h"
#include "ContactsKit/VCardFolderAddressBook.h"
#include "ContactsKit/VCardFolderWatcher.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace hv {

// The test library finds this printer through the namespace of RawContact, so it stays outside the
// unnamed namespace below, where that lookup would miss it.
void PrintTo(const RawContact &contact, std::ostream *os)
{
    *os << '"' << contact.name.toStdString() << "\" " << contact.numbers.join(u", ").toStdString();
}

namespace {

using namespace Qt::StringLiterals;

//! A copy of the fixture book (tests/fixtures/contacts/book) in a folder of its own.
class VCardFolderAddressBookTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Two suffixes and a sub-folder are covered, and notes.txt is there to be left out.
        for (const QString &name :
             {u"people.vcf"_s, u"legacy21.vcf"_s, u"zz-linked.vcf"_s, u"sub/emile.vcard"_s, u"notes.txt"_s}) {
            write(name, test::fixture(u"contacts/book/"_s + name));
        }
    }
    // Creates missing parent folders and replaces an existing file completely. The file is flushed
    // and closed when the function returns, so a reader started afterwards sees all of it.
    void write(const QString &name, const QByteArray &bytes)
    {
        QDir(dir.path()).mkpath(QFileInfo(name).path());
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir dir;
};

TEST_F(VCardFolderAddressBookTest, ReadsEveryCardWithNumbersAndUnifiesLinkedCards)
{
    const VCardFolderAddressBook book(dir.path());
    // The comparison includes the order. Ann Lee is a single entry holding the numbers of her
    // linked cards, and a card without a name is kept because it has a number.
    const QList<RawContact> expected{
        {u"René Dürr"_s, {u"+49 30 1234567"_s}},
        {u"Ann Lee"_s, {u"+1 (415) 555-0142"_s, u"+1 415 555 0100"_s, u"+1 415 555 0199"_s}},
        {QString(), {u"+1 415 555 0177"_s}},
        {u"Acme Plumbing"_s, {u"(415) 555-0188"_s}},
        {u"Émile Zola"_s, {u"+33-6-12-34-56-78"_s}},
    };
    EXPECT_EQ(book.rawContacts(), expected);
}

TEST_F(VCardFolderAddressBookTest, DeviceContactsCarryIdsAndLabelsPreferredFirst)
{
    const QList<DeviceContact> contacts = VCardFolderAddressBook(dir.path()).deviceContacts();
    ASSERT_EQ(contacts.size(), 5);
    // Takes the first match without checking for the end of the list, so it may only be asked for
    // names the fixture contains.
    const auto find = [&contacts](const QString &name) {
        return *std::find_if(contacts.cbegin(), contacts.cend(), [&name](const DeviceContact &c) {
            return c.name == name;
        });
    };
    const DeviceContact ann = find(u"Ann Lee"_s);
    EXPECT_EQ(ann.id, u"ann-lee-1"_s);
    // Preference decides the order here: the number ending in 0142 is first in the raw contacts
    // but last in this list.
    EXPECT_EQ(ann.numbers,
              (QList<LabeledPhoneNumber>{{u"mobile"_s, u"+1 415 555 0100"_s},
                                         {u"iPhone"_s, u"+1 415 555 0199"_s},
                                         {u"home"_s, u"+1 (415) 555-0142"_s}}));
    EXPECT_EQ(find(u"Acme Plumbing"_s).numbers, (QList<LabeledPhoneNumber>{{u"main"_s, u"(415) 555-0188"_s}}));
    // This id is built from the file name and a number, which keeps the cards of one file apart;
    // Ann Lee's has no such form.
    EXPECT_EQ(find(u"Acme Plumbing"_s).id, u"people.vcf#2"_s);
    EXPECT_EQ(find(u"René Dürr"_s).numbers, (QList<LabeledPhoneNumber>{{u"work"_s, u"+49 30 1234567"_s}}));
    EXPECT_EQ(find(QString()).id, u"people.vcf#1"_s);
    EXPECT_EQ(contacts.first().name, QString()) << "sorted by name";
}

TEST_F(VCardFolderAddressBookTest, NumberStoredTwiceInOneCardIsListedTwice)
{
    // Neither the equal digits nor the differing type merges the two lines. The fixture gives five
    // contacts, so Tess is the sixth and last.
    write(u"twice.vcf"_s, "BEGIN:VCARD\nUID:t\nFN:Tess\nTEL:555 0100\nTEL;TYPE=CELL:555 0100\nEND:VCARD\n");
    const QList<RawContact> contacts = VCardFolderAddressBook(dir.path()).rawContacts();
    ASSERT_EQ(contacts.size(), 6);
    EXPECT_EQ(contacts[5], (RawContact{u"Tess"_s, {u"555 0100"_s, u"555 0100"_s}}));
}

TEST_F(VCardFolderAddressBookTest, MissingFolderIsAnErrorAndOversizedFilesAreSkipped)
{
    // An absent folder throws, so callers can tell it from a book that has no contacts.
    EXPECT_THROW(VCardFolderAddressBook(dir.filePath(u"gone"_s)).rawContacts(), AddressBookError);
    EXPECT_THROW(VCardFolderAddressBook(QString()).rawContacts(), AddressBookError);

    QFile big(dir.filePath(u"big.vcf"_s));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // One byte over the limit, made by resizing so that no content has to be written. The file is
    // passed over without an error and the other five contacts are still returned.
    ASSERT_TRUE(big.resize(VCardFolderAddressBook::kMaxFileBytes + 1));
    big.close();
    EXPECT_EQ(VCardFolderAddressBook(dir.path()).rawContacts().size(), 5);
}

TEST_F(VCardFolderAddressBookTest, WatcherSeesEditsNewFilesAndNewSubfolders)
{
    VCardFolderWatcher watcher(dir.path());
    QSignalSpy changed(&watcher, &AddressBookChangeSource::changed);
    EXPECT_TRUE(watcher.watchedPaths().contains(dir.path())) << "the folder itself is followed at once";
    // The root is watched from the constructor on, but sub-folders are added only when the walk
    // has found them.
    ASSERT_TRUE(test::runUntil([&] {
        return watcher.watchedPaths() == QStringList{dir.path(), dir.filePath(u"sub"_s)};
    }));

    write(u"people.vcf"_s, test::fixture(u"contacts/book/people.vcf"_s) + "\n");
    ASSERT_TRUE(test::runUntil([&] {
        return changed.count() > 0;
    }));

    changed.clear();
    write(u"new/fresh.vcf"_s, "BEGIN:VCARD\nFN:Fresh\nTEL:1\nEND:VCARD\n");
    ASSERT_TRUE(test::runUntil([&] {
        return changed.count() > 0;
    }));
    // Wait for the new folder's own watch before writing into it again, because the next step
    // relies on that watch to report the second file.
    ASSERT_TRUE(test::runUntil([&] {
        return watcher.watchedPaths().contains(dir.filePath(u"new"_s));
    })) << "a new sub-folder is watched once it is seen";
    changed.clear();
    write(u"new/second.vcf"_s, "BEGIN:VCARD\nFN:Second\nTEL:2\nEND:VCARD\n");
    ASSERT_TRUE(test::runUntil([&] {
        return changed.count() > 0;
    }));

    // Another folder chosen: the old one is no longer followed, and the switch itself is a change.
    QTemporaryDir other;
    changed.clear();
    watcher.setFolder(other.path());
    // The switch is signalled inside the call, so no event loop is needed here. Setting the same
    // folder again does nothing.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(watcher.watchedPaths(), QStringList{other.path()});
    watcher.setFolder(other.path());
    EXPECT_EQ(changed.count(), 1);
}

// A large folder costs one watch per folder the book reads, never one per file, and no more than the cap however
// deep the tree: the user's inotify watches are shared with every other program.
TEST_F(VCardFolderAddressBookTest, WatcherFollowsTheFoldersTheBookReadsWithinItsCap)
{
    // Five hundred files in one folder add a single watch, so the expected list has three paths.
    // The hidden folder and the link to an outside folder add none.
    for (int i = 0; i < 500; ++i) {
        write(u"many/card-%1.vcf"_s.arg(i), "BEGIN:VCARD\nFN:X\nTEL:1\nEND:VCARD\n");
    }
    write(u".hidden/secret.vcf"_s, "BEGIN:VCARD\nFN:Hidden\nTEL:1\nEND:VCARD\n");
    QTemporaryDir outside;
    ASSERT_TRUE(QFile::link(outside.path(), dir.filePath(u"linked"_s)));

    VCardFolderWatcher watcher(dir.path());
    // Both conditions are needed: the list holds more than the root only once a walk has delivered
    // its folders, and the walk must also have ended.
    ASSERT_TRUE(test::runUntil([&] {
        return !watcher.isWalking() && watcher.watchedPaths().size() > 1;
    }));
    EXPECT_EQ(watcher.watchedPaths(), (QStringList{dir.path(), dir.filePath(u"many"_s), dir.filePath(u"sub"_s)}));

    QTemporaryDir deep;
    QDir(deep.path()).mkpath(u"a"_s);
    // With the root and the folder a, the tree has 202 folders more than the cap. The watched list
    // must stop exactly at the cap, with the root counted in it.
    for (int i = 0; i < VCardFolderWatcher::kMaxWatchedFolders + 200; ++i) {
        ASSERT_TRUE(QDir(deep.path()).mkpath(u"a/%1"_s.arg(i)));
    }
    watcher.setFolder(deep.path());
    ASSERT_TRUE(test::runUntil([&] {
        return !watcher.isWalking() && watcher.watchedPaths().size() > 1;
    }));
    EXPECT_EQ(watcher.watchedPaths().size(), VCardFolderWatcher::kMaxWatchedFolders);
    EXPECT_EQ(VCardFolderWatcher::foldersToRead(deep.path(),
                                                [] {
                                                    return true;
                                                }),
              QStringList{})
        << "a walk told to stop returns nothing";
}

// A burst of changes (a synchroniser writing many cards) is one change once it settles, on the watcher's clock;
// files the book does not read (other suffixes, hidden files) are no change at all.
TEST_F(VCardFolderAddressBookTest, WatcherTellsABurstOnceItSettlesAndIgnoresFilesTheBookSkips)
{
    // Sharing the clock with the watcher lets the test see its settle timer as a pending timer and
    // decide when it expires.
    auto clock = std::make_shared<VirtualClock>();
    VCardFolderWatcher watcher(dir.path(), clock);
    QSignalSpy changed(&watcher, &AddressBookChangeSource::changed);
    ASSERT_TRUE(test::runUntil([&] {
        return !watcher.isWalking() && watcher.watchedPaths().size() == 2;
    }));

    // A wrong suffix, a hidden card and a wrong suffix in a sub-folder: the folder watches notice
    // all three, yet none may start the settle timer.
    write(u"notes.txt"_s, "not a card");
    write(u".draft.vcf"_s, "BEGIN:VCARD\nFN:Draft\nEND:VCARD\n");
    write(u"sub/notes.md"_s, "nor this");
    // This must time out. The 200 ms are real time, in which the file events can arrive.
    EXPECT_FALSE(test::runUntil(
        [&] {
            return clock->pendingTimers() > 0;
        },
        std::chrono::milliseconds(200)));

    for (int i = 0; i < 50; ++i) {
        write(u"sub/burst-%1.vcf"_s.arg(i), "BEGIN:VCARD\nFN:Burst\nTEL:1\nEND:VCARD\n");
    }
    ASSERT_TRUE(test::runUntil([&] {
        return clock->pendingTimers() == 1;
    }));
    test::spin(std::chrono::milliseconds(100)); // the rest of the burst's events are read meanwhile
    // Fifty new files share one timer instead of starting one each.
    EXPECT_EQ(clock->pendingTimers(), 1u);
    // Virtual time stood still during the burst, so the full settle time remains: one millisecond
    // short of it gives no signal, and the last millisecond gives exactly one.
    clock->advance(VCardFolderWatcher::kSettleTime - std::chrono::milliseconds(1));
    EXPECT_EQ(changed.count(), 0);
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(changed.count(), 1);
    test::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(clock->pendingTimers(), 0u);
    EXPECT_EQ(changed.count(), 1);
}

} // namespace
} // namespace hv
