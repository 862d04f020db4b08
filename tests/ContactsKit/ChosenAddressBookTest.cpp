/*
 * Follows a change of the chosen folder, or of a file in it, through the changed signal to
 * ContactsSyncEngine and on to the uploads recorded by a fake API. One ChosenAddressBook serves
 * the engine both as the notifier of changes and, through book(), as what it reads. File system
 * notices need real time in the event loop while the debounce needs the virtual clock, so the
 * fixture's advance() serves both in turn.
 */
#include "Async/VirtualClock.h"
#include "ContactsKit/ChosenAddressBook.h"
#include "ContactsKit/ContactsSyncEngine.h"
#include "support/FakeContactsSyncAPI.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace hv {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Member order matters: the engine is built from api, chosen and clock, so it is declared after
// them and destroyed before them.
class ChosenAddressBookTest : public ::testing::Test
{
protected:
    // A failed ASSERT leaves this helper only: the test is marked as failed but goes on.
    void write(const QString &name, const QByteArray &vcards)
    {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(vcards);
    }
    //! Lets a file system notice reach the engine, then moves virtual time on.
    void advance(std::chrono::milliseconds d)
    {
        // Real time first: a notice that arrived after the clock had moved would start its
        // debounce late, and the time just passed would not count.
        test::spin(20ms);
        clock.advance(d);
        test::spin(5ms);
    }
    // Needs at least one upload, as last() may not be called on an empty list.
    QStringList uploadedNames() const
    {
        QStringList names;
        for (const ContactEntry &entry : api->uploads.last().contacts) {
            names.append(entry.name);
        }
        return names;
    }

    QTemporaryDir folder;
    VirtualClock clock;
    std::shared_ptr<test::FakeContactsSyncAPI> api = std::make_shared<test::FakeContactsSyncAPI>();
    ChosenAddressBook chosen;
    ContactsSyncEngine engine{api,
                              chosen.book(),
                              [] {
                                  return std::optional<QString>(u"tok"_s);
                              },
                              clock,
                              &chosen};
};

// The folder chosen at the gate is followed: choosing it and editing it each sync once, half a second after the
// change on the engine's clock; "no address book" watches nothing.
TEST_F(ChosenAddressBookTest, ChosenFolderIsFollowedAndEditsResyncAfterTheDebounce)
{
    write(u"people.vcf"_s, "BEGIN:VCARD\nVERSION:3.0\nFN:Ann Lee\nTEL:+1 415 555 0100\nEND:VCARD\n");
    engine.startObserving();
    EXPECT_TRUE(chosen.watchedPaths().isEmpty()) << "nothing is chosen yet";

    QSignalSpy changed(&chosen, &AddressBookChangeSource::changed);
    chosen.setSource(ContactsSource::vCardFolder(folder.path()));
    // Choosing the same folder again is no change, so the signal count stays at 1.
    chosen.setSource(ContactsSource::vCardFolder(folder.path()));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(chosen.watchedPaths().contains(folder.path()));
    // 400 ms is too early, and the 100 ms below complete the 500 ms debounce.
    advance(400ms);
    EXPECT_TRUE(api->uploads.isEmpty());
    advance(100ms);
    ASSERT_TRUE(test::runUntil([&] {
        return api->uploads.size() == 1;
    }));
    EXPECT_EQ(uploadedNames(), QStringList{u"Ann Lee"_s});

    write(u"people.vcf"_s,
          "BEGIN:VCARD\nVERSION:3.0\nFN:Ann Lee\nTEL:+1 415 555 0100\nEND:VCARD\n"
          "BEGIN:VCARD\nVERSION:3.0\nFN:Bo Diaz\nTEL:+1 415 555 0101\nEND:VCARD\n");
    // One signal came from the choice and at least one comes from the edit. A single write may
    // raise several notices, hence no exact count.
    ASSERT_TRUE(test::runUntil([&] {
        return changed.count() >= 2;
    }));
    // Late notices of the same write land in the real-time wait before the clock moves, so they do
    // not shift the deadline: nothing at 499 ms, the upload at 500.
    advance(499ms);
    EXPECT_EQ(api->uploads.size(), 1);
    advance(1ms);
    ASSERT_TRUE(test::runUntil([&] {
        return api->uploads.size() == 2;
    }));
    EXPECT_EQ(uploadedNames(), (QStringList{u"Ann Lee"_s, u"Bo Diaz"_s}));

    // No address book: the folder is let go, and the empty book is what the next sync sends.
    changed.clear();
    chosen.setSource(ContactsSource::none());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(chosen.watchedPaths().isEmpty());
    advance(500ms);
    ASSERT_TRUE(test::runUntil([&] {
        return api->uploads.size() == 3;
    }));
    EXPECT_TRUE(api->uploads.last().contacts.isEmpty());
    // The folder is no longer watched, so this write must raise no signal and no upload, even
    // after four times the debounce.
    write(u"people.vcf"_s, "BEGIN:VCARD\nVERSION:3.0\nFN:Cy\nTEL:1\nEND:VCARD\n");
    advance(2s);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(api->uploads.size(), 3);
}

} // namespace
} // namespace hv
