// The desktop's file chooser through a portal of the test's own on a private bus: what the app asks for, the files
// chosen, a chooser cancelled or closed, and no portal at all.
#include "Platform/DesktopFileChooser.h"
#include "support/FakeFileChooserPortal.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace hv {
namespace {

using namespace Qt::StringLiterals;

// The filters as the portal reads them, a(sa(us)), back into names and globs.
QList<std::pair<QString, QStringList>> filtersOf(const QVariant &value)
{
    QList<std::pair<QString, QStringList>> filters;
    // Qt D-Bus hands over a signature it has no C++ type for as a QDBusArgument. It is read
    // strictly in order, so each begin call needs its matching end before the next field can be
    // read.
    const auto argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString name;
        QStringList globs;
        argument.beginStructure();
        argument >> name;
        argument.beginArray();
        while (!argument.atEnd()) {
            uint kind = 0;
            QString glob;
            argument.beginStructure();
            argument >> kind >> glob;
            argument.endStructure();
            // Kind 0 is a glob; another kind gets a "mime:" prefix, so a filter sent by MIME type
            // cannot pass for a glob when the lists are compared.
            globs << (kind == 0 ? glob : u"mime:"_s + glob);
        }
        argument.endArray();
        argument.endStructure();
        filters.append({name, globs});
    }
    argument.endArray();
    return filters;
}

class DesktopFileChooserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip or a fatal failure in SetUp keeps the test body from running, so the tests may
        // take a running bus for granted.
        if (!test::PrivateDBus::available()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        ASSERT_TRUE(bus.start());
    }

    // A request with every field set. The filter is one string that holds both the name and its
    // globs; the chooser has to take it apart for the portal.
    const FileChooserRequest photos{.title = u"Choose Photos or Videos"_s,
                                    .folder = false,
                                    .multiple = true,
                                    .nameFilters = {u"Photos and videos (*.jpg *.mp4)"_s},
                                    .startFolder = u"/home/bo/Pictures"_s,
                                    .parentWindow = u"x11:4a0000b"_s};
    // A fixture member outlives the locals of a test body, so portals and choosers are gone before
    // the bus is.
    test::PrivateDBus bus;
};

TEST_F(DesktopFileChooserTest, ThePortalIsAskedAndTheChosenFilesComeBack)
{
    // The portal and the app each get a connection of their own, so the request really crosses the
    // bus.
    test::FakeFileChooserPortal portal(bus.connect(u"portal"_s));
    ASSERT_TRUE(portal.serve());
    // The answers are percent-encoded URIs: b%20c.mp4 must come back as the local file "b c.mp4".
    portal.answer = {u"file:///home/bo/Pictures/a.jpg"_s, u"file:///home/bo/Pictures/b%20c.mp4"_s};
    DesktopFileChooser chooser(bus.connect(u"app"_s));
    // The spy is attached before open(), so no signal can be missed.
    QSignalSpy chosen(&chooser, &DesktopFileChooser::chosen);

    chooser.open(photos);
    ASSERT_TRUE(test::runUntil([&] {
        return chosen.size() == 1;
    }));
    EXPECT_EQ(chosen.at(0).at(0).value<QList<QUrl>>(),
              (QList<QUrl>{QUrl::fromLocalFile(u"/home/bo/Pictures/a.jpg"_s),
                           QUrl::fromLocalFile(u"/home/bo/Pictures/b c.mp4"_s)}));
    ASSERT_EQ(portal.calls.size(), 1);
    const auto &call = portal.calls.constFirst();
    EXPECT_EQ(call.parentWindow, u"x11:4a0000b"_s);
    EXPECT_EQ(call.title, u"Choose Photos or Videos"_s);
    EXPECT_TRUE(call.options.value(u"multiple"_s).toBool());
    EXPECT_FALSE(call.options.value(u"directory"_s).toBool());
    // The folder travels as bytes ending in a null: 17 characters of path plus the terminator make
    // 18. The length is given because QByteArray would otherwise stop at the null and drop it.
    EXPECT_EQ(call.options.value(u"current_folder"_s).toByteArray(), QByteArray("/home/bo/Pictures\0", 18));
    const auto filters = filtersOf(call.options.value(u"filters"_s));
    ASSERT_EQ(filters.size(), 1);
    // "Photos and videos (*.jpg *.mp4)" is split: the text before the parenthesis becomes the name
    // and the two patterns become separate globs.
    EXPECT_EQ(filters[0].first, u"Photos and videos"_s);
    EXPECT_EQ(filters[0].second, (QStringList{u"*.jpg"_s, u"*.mp4"_s}));
}

TEST_F(DesktopFileChooserTest, AFolderIsAskedForAsOne)
{
    test::FakeFileChooserPortal portal(bus.connect(u"portal"_s));
    ASSERT_TRUE(portal.serve());
    portal.answer = {u"file:///home/bo/Contacts"_s};
    DesktopFileChooser chooser(bus.connect(u"app"_s));
    QSignalSpy chosen(&chooser, &DesktopFileChooser::chosen);

    // No filters and no start folder are set here; the checks below want those options left out
    // altogether, not sent empty.
    FileChooserRequest folder;
    folder.title = u"Choose an Address Book Folder"_s;
    folder.folder = true;
    chooser.open(folder);
    ASSERT_TRUE(test::runUntil([&] {
        return chosen.size() == 1;
    }));
    EXPECT_EQ(chosen.at(0).at(0).value<QList<QUrl>>(), QList<QUrl>{QUrl::fromLocalFile(u"/home/bo/Contacts"_s)});
    ASSERT_EQ(portal.calls.size(), 1);
    EXPECT_TRUE(portal.calls[0].options.value(u"directory"_s).toBool());
    // A missing key also reads as false, so this holds whether the option is sent as false or not
    // sent.
    EXPECT_FALSE(portal.calls[0].options.value(u"multiple"_s).toBool());
    EXPECT_FALSE(portal.calls[0].options.contains(u"filters"_s));
    EXPECT_FALSE(portal.calls[0].options.contains(u"current_folder"_s));
}

// Cancel (1) and Escape or the chooser's window closed (2) are the user's answer: nothing chosen, and no chooser of
// the app's own after the desktop's.
TEST_F(DesktopFileChooserTest, ACancelledOrClosedChooserIsNoChoiceAndNoSecondChooser)
{
    test::FakeFileChooserPortal portal(bus.connect(u"portal"_s));
    ASSERT_TRUE(portal.serve());
    DesktopFileChooser chooser(bus.connect(u"app"_s));
    QSignalSpy cancelled(&chooser, &DesktopFileChooser::cancelled);
    QSignalSpy unavailable(&chooser, &DesktopFileChooser::unavailable);
    QSignalSpy chosen(&chooser, &DesktopFileChooser::chosen);
    // One chooser serves both rounds, so this also shows that it can be opened again after a
    // cancel.
    for (const auto ending : {test::FakeFileChooserPortal::Cancelled, test::FakeFileChooserPortal::Closed}) {
        SCOPED_TRACE(int(ending));
        portal.ending = ending;
        // Cleared so that the count of 1 below belongs to this round alone. The other two spies
        // are kept, as one emission in either round is already a failure.
        cancelled.clear();
        chooser.open(photos);
        ASSERT_TRUE(test::runUntil([&] {
            // Waiting for either signal lets a wrong answer end the wait at once and fail on the
            // next check with its message, instead of running into the timeout.
            return cancelled.size() == 1 || !unavailable.isEmpty();
        }));
        ASSERT_TRUE(unavailable.isEmpty()) << "told to open a chooser of its own";
    }
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_EQ(portal.calls.size(), 2);
}

TEST_F(DesktopFileChooserTest, WithNoPortalTheCallerIsToldToShowItsOwn)
{
    // Nothing serves a portal on this bus, so open() has to end in the unavailable signal rather
    // than leave the caller waiting.
    DesktopFileChooser chooser(bus.connect(u"app"_s));
    QSignalSpy unavailable(&chooser, &DesktopFileChooser::unavailable);
    chooser.open(photos);
    ASSERT_TRUE(test::runUntil([&] {
        return unavailable.size() == 1;
    }));
}

} // namespace
} // namespace hv

#include "support/moc_FakeFileChooserPortal.cpp"
