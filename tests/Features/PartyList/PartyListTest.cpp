/*
 * Checks the parts around the party list that turn data into something to show: profile photos,
 * party rows, call quality figures and the friend invite sheet. The photo tests make their own
 * pictures in memory, red on one side and blue on the other, so a crop or a rotation can be read
 * from a few pixels. Photos go from raw bytes through a candidate to the store, which keeps them
 * in memory and on disk. The row and figure tests are tables of plain values, while the photo and
 * invite sheets also need the event loop to turn before their results show.
 */
#include "Async/NextTurn.h"
#include "Async/VirtualClock.h"
#include "Features/PartyList/CompactHome/PartyRowContent.h"
#include "Features/PartyList/Diagnostics/QoSCardContent.h"
#include "Features/PartyList/FriendInvite/EmailComposing.h"
#include "Features/PartyList/FriendInvite/FriendInviteShareModel.h"
#include "Features/PartyList/Profile/ProfilePhotoStore.h"
#include "Features/PartyList/Profile/ProfileSheetModel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv::partylist {
namespace {

using test::runUntil;

//! A picture of `size` whose left half is red and right half blue, encoded as `format`.
QByteArray picture(QSize size, const char *format = "png")
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    // The painter is a temporary and ends with this statement, so it has let go of the image
    // before the image is encoded.
    QPainter(&image).fillRect(0, 0, size.width() / 2, size.height(), Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

//! A JPEG with an EXIF orientation tag (APP1 inserted after SOI): 6 = rotate 90° clockwise to show.
QByteArray rotatedJpeg(QSize stored, quint16 orientation)
{
    QByteArray jpeg = picture(stored, "jpeg");
    // Lengths are given explicitly throughout because the data contains zero bytes; without them
    // the text would end at the first one.
    QByteArray tiff("MM\x00\x2a\x00\x00\x00\x08", 8); // big endian, IFD at 8
    tiff += QByteArray("\x00\x01", 2); // one entry
    tiff += QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8); // Orientation, SHORT, count 1
    // High byte first, as the header announces: orientation 6 becomes 00 06. A SHORT fills just
    // the first half of the four-byte value field, hence the two zero bytes that follow.
    tiff += char(orientation >> 8);
    tiff += char(orientation & 0xff);
    tiff += QByteArray(2, '\0');
    tiff += QByteArray(4, '\0'); // no next IFD
    const QByteArray payload = QByteArray("Exif\x00\x00", 6) + tiff;
    QByteArray app1("\xff\xe1", 2);
    // A JPEG segment's length counts its own two bytes but not the marker. The TIFF part is 8 + 2
    // + 12 + 4 = 26 bytes, the payload 6 + 26 = 32, so the length is 34, written as 00 22.
    const int length = static_cast<int>(payload.size()) + 2;
    app1 += char(length >> 8);
    app1 += char(length & 0xff);
    app1 += payload;
    // The first two bytes are the start marker; the new segment goes between them and the rest of
    // the unchanged file.
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

QImage decoded(const QByteArray &bytes)
{
    return QImage::fromData(bytes);
}

// The directory is declared before the store because the store is built from its path, and it
// outlives the store when the test ends. Each test gets a fresh, empty directory.
class ProfilePhotoTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    ProfilePhotoStore photos{dir.path()};
};

TEST_F(ProfilePhotoTest, CandidatesAreUprightCentredSquaresNoLargerThan1024)
{
    struct Case
    {
        const char *what;
        QByteArray bytes;
        int side;
    };
    // Shrinking comes before cropping: 3000 x 2000 becomes 1024 x 682, and the square takes the
    // shorter side, 682. Cropping first would give a larger square. The last case yields 300
    // whether or not the picture is turned, so the pixel checks further down are what prove the
    // rotation.
    const Case cases[] = {
        {"landscape 3000 x 2000 scales to 1024 wide, then the centre square", picture({3000, 2000}, "jpeg"), 682},
        {"portrait 600 x 900", picture({600, 900}), 600},
        {"square 500 x 500 is neither cropped nor enlarged", picture({500, 500}), 500},
        {"stored 400 x 300 with orientation 6 shows 300 x 400", rotatedJpeg({400, 300}, 6), 300},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto candidate = ProfilePhotoCandidate::make(c.bytes);
        ASSERT_TRUE(candidate);
        const QImage image = decoded(candidate->jpeg);
        EXPECT_EQ(image.size(), QSize(c.side, c.side));
        EXPECT_TRUE(candidate->jpeg.startsWith("\xff\xd8")) << "a JPEG";
    }
    // The 3000 x 2000 thumbnail is 1024 x 682, cropped at x = 171: red on the left of the square, blue on the right.
    const QImage square = decoded(ProfilePhotoCandidate::make(picture({3000, 2000}, "jpeg"))->jpeg);
    // The colours meet at 512 in the thumbnail, which is 512 - 171 = 341 in the square, so x = 10
    // and x = 670 lie well inside their halves. The threshold is 200 and not 255 because JPEG does
    // not keep colours exactly.
    EXPECT_GT(qRed(square.pixel(10, 300)), 200);
    EXPECT_GT(qBlue(square.pixel(670, 300)), 200);
    // Upright: stored landscape red-left, turned clockwise the red half is on top.
    const QImage upright = decoded(ProfilePhotoCandidate::make(rotatedJpeg({400, 300}, 6))->jpeg);
    // Shown upright the picture is 300 x 400 with the colours meeting at y = 200. The centred
    // square starts at y = 50, which puts the edge at 150, between the two points. Without the
    // rotation both points would lie in one column and have the same colour.
    EXPECT_GT(qRed(upright.pixel(150, 20)), 200);
    EXPECT_GT(qBlue(upright.pixel(150, 280)), 200);

    // Empty input and bytes that are not a picture give no candidate instead of an empty one.
    EXPECT_FALSE(ProfilePhotoCandidate::make(QByteArray()));
    EXPECT_FALSE(ProfilePhotoCandidate::make("just some text, not a picture"));
}

TEST_F(ProfilePhotoTest, TheStoreReadsEachUsersFileOnceAndASaveReplacesItAtOnce)
{
    const UserID ann(QUuid(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"_s));
    const UserID ben(QUuid::createUuid());
    // The file name is the user ID in lower case and without braces, whatever case the ID was
    // written in.
    EXPECT_EQ(photos.filePath(ann), dir.path() + u"/ProfilePhotos/6f9619ff-8b86-d011-b42d-00c04fc964ff.jpg"_s);

    EXPECT_FALSE(photos.image(ann)) << "no photo: the generated avatar";
    // A file placed by someone else after the first read is not seen: the miss is cached.
    QDir().mkpath(dir.path() + u"/ProfilePhotos"_s);
    QFile placed(photos.filePath(ann));
    ASSERT_TRUE(placed.open(QIODevice::WriteOnly));
    placed.write(picture({10, 10}, "jpeg"));
    placed.close();
    EXPECT_FALSE(photos.image(ann));

    QSignalSpy changed(&photos, &ProfilePhotoStore::photoChanged);
    const auto first = ProfilePhotoCandidate::make(picture({64, 64}, "jpeg"));
    photos.save(first->jpeg, ann);
    // Saving has to replace the cached miss as well as the file, otherwise the store would go on
    // answering that there is no photo.
    ASSERT_TRUE(photos.image(ann));
    EXPECT_EQ(photos.image(ann)->size(), QSize(64, 64));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().first().toString(), ProfilePhotoStore::key(ann));
    photos.save(ProfilePhotoCandidate::make(picture({32, 32}, "jpeg"))->jpeg, ann);
    EXPECT_EQ(photos.image(ann)->size(), QSize(32, 32));
    EXPECT_FALSE(photos.image(ben)) << "each user has their own photo";

    // A later launch decodes the file that is on disk.
    ProfilePhotoStore nextLaunch(dir.path());
    // A new store starts with nothing cached, so the 32 x 32 size must come from the file: the
    // last save has replaced both the 10 x 10 picture placed by hand and the 64 x 64 one.
    ASSERT_TRUE(nextLaunch.image(ann));
    EXPECT_EQ(nextLaunch.image(ann)->size(), QSize(32, 32));
}

// Stands in for reading the picked file, with the URL's scheme choosing the outcome. The URL is
// taken by value because it is used after the suspension, when a referenced argument might no
// longer exist. A good pick is 200 x 100, which the candidate crops to the 100 x 100 expected
// below.
QCoro::Task<QByteArray> loadFromURL(QUrl url)
{
    co_await nextTurn(); // a file is never read inside the tap
    co_return url.scheme() == u"good"_s ? picture({200, 100}) : QByteArray("damaged");
}

TEST_F(ProfilePhotoTest, TheSheetSavesAGoodPickAndExplainsABadOne)
{
    UserDTO user;
    user.id = UserID(QUuid::createUuid());
    user.displayName = u"Ann Lee"_s;
    ProfileSheetModel sheet(user, nullptr, &photos, &loadFromURL);
    sheet.pickPhoto(QUrl(u"bad:photo"_s));
    EXPECT_TRUE(sheet.isSaving());
    // This pick would succeed if it were taken. The error below shows that it was ignored and that
    // the first pick ran to its end.
    sheet.pickPhoto(QUrl(u"good:ignored-while-saving"_s));
    ASSERT_TRUE(runUntil([&] {
        return !sheet.isSaving();
    }));
    EXPECT_EQ(sheet.photoError(), u"Couldn't load that photo. Try another."_s);
    EXPECT_FALSE(photos.image(user.id));

    // The spy is attached after the failed pick, so its count of 1 belongs to the good pick alone.
    QSignalSpy preview(&sheet, &ProfileSheetModel::previewChanged);
    sheet.pickPhoto(QUrl(u"good:photo"_s));
    EXPECT_TRUE(sheet.photoError().isEmpty()) << "a new pick clears the error";
    ASSERT_TRUE(runUntil([&] {
        return !sheet.isSaving();
    }));
    EXPECT_TRUE(sheet.hasPreview());
    EXPECT_EQ(preview.count(), 1);
    ASSERT_TRUE(photos.image(user.id));
    EXPECT_EQ(photos.image(user.id)->size(), QSize(100, 100));
    EXPECT_TRUE(QFile::exists(photos.filePath(user.id)));

    sheet.signOut();
    // A second sign-out while the first is under way must leave the state as it is.
    sheet.signOut();
    EXPECT_TRUE(sheet.isSigningOut());
}

TEST(PartyRowContentTest, FacesSkipTheViewerAndCountTheRest)
{
    const UserID viewer(QUuid::createUuid());
    // Builds a party with the viewer first and the others named P0, P1 and so on. With viewerTwice
    // a second entry for the viewer goes in right after P0, so code that skips just the first
    // entry would be caught.
    auto partyOf = [&viewer](int others, bool viewerTwice) {
        PartyDTO p;
        p.id = PartyID(QUuid::createUuid());
        p.members.append({viewer, u"Me"_s});
        for (int i = 0; i < others; ++i) {
            p.members.append({UserID(QUuid::createUuid()), u"P"_s + QString::number(i)});
            if (viewerTwice && i == 0) {
                p.members.append({viewer, u"Me again"_s});
            }
        }
        return p;
    };
    struct Case
    {
        int others;
        bool viewerTwice;
        int faces;
        QString overflow;
        bool titleFace;
    };
    // At most three faces are shown and the rest become a number: 10 others give 3 faces and +7.
    // In the row with the viewer entered twice, 4 others give +1; counting the extra entry would
    // give +2. With nobody else there are no faces, and the title face takes their place.
    const Case cases[] = {{0, false, 0, {}, true},
                          {3, false, 3, {}, false},
                          {4, true, 3, u"+1"_s, false},
                          {10, false, 3, u"+7"_s, false}};
    for (const auto &c : cases) {
        const PartyDTO p = partyOf(c.others, c.viewerTwice);
        const auto row = PartyRowContent::make(p, viewer, 2, false);
        EXPECT_EQ(row.faces.size(), c.faces) << c.others;
        EXPECT_EQ(row.overflowText(), c.overflow) << c.others;
        EXPECT_EQ(row.showsTitleFace, c.titleFace) << c.others;
        for (int i = 0; i < row.faces.size(); ++i) {
            // The name and the position both follow the loop index, so the skipped viewer leaves
            // no gap: after P0 comes P1, even with the viewer's second entry between them.
            EXPECT_EQ(row.faces[i].name, u"P"_s + QString::number(i)) << "stored order, never re-sorted";
            EXPECT_EQ(row.faces[i].position, i);
        }
    }
    EXPECT_EQ(PartyRowContent::make(partyOf(0, false), viewer, 0, false).title, u"Just you"_s);
    // The last two arguments decide the identifier: the row number ends it, and the flag selects
    // the active form.
    EXPECT_EQ(PartyRowContent::make(partyOf(1, false), viewer, 0, false).identifier, u"parties.row.0"_s);
    EXPECT_EQ(PartyRowContent::make(partyOf(1, false), viewer, 2, true).identifier, u"parties.active.row.2"_s);
    PartyDTO named = partyOf(2, false);
    named.name = u"Friday"_s;
    const auto row = PartyRowContent::make(named, viewer, 0, true);
    EXPECT_EQ(row.title, u"Friday"_s);
    EXPECT_EQ(row.faces.size(), 2);
}

TEST(QoSCardContentTest, FiguresAreMarkedAgainstTheirBudgets)
{
    using Rung = ThermalGovernor::Rung;
    // Without a beacon there are no call rows, but the thermal figure is still filled in and
    // judged: critical is marked bad, fair is still good.
    const auto empty = QoSCardContent::make(std::nullopt, Rung::Critical);
    EXPECT_TRUE(empty.beaconRows.isEmpty());
    EXPECT_EQ(empty.thermal.value, u"critical (stride 6)"_s);
    EXPECT_EQ(empty.thermal.good, false);
    EXPECT_EQ(QoSCardContent::make(std::nullopt, Rung::Fair).thermal.good, true);

    struct Case
    {
        std::optional<qint64> joinToSeat;
        QString value;
        bool good;
    };
    // The budget is inclusive: 800 passes and 801 does not. A missing figure shows a dash and
    // counts as good, since nothing was measured that could be over.
    const Case cases[] = {{800, u"800 ms (budget 800)"_s, true},
                          {801, u"801 ms (budget 800)"_s, false},
                          {std::nullopt, u"—"_s, true}};
    for (const auto &c : cases) {
        CallQoSBeacon beacon;
        beacon.joinToSeatMs = c.joinToSeat;
        // These values are the same in every case and fix the other rows: 701 is over its budget,
        // 3000 is still within its own, and a single reconnect is already marked bad.
        beacon.seatToConnectedMs = 701;
        beacon.joinToFirstVideoMs = 3000;
        beacon.reconnects = 1;
        beacon.endReason = u"hangup"_s;
        const auto rows = QoSCardContent::make(beacon, Rung::Nominal).beaconRows;
        // The rows are read by index, so this must stop the test before a shorter list is
        // accessed. Their order is part of what is checked: join to seat, seat to connected, first
        // video, reconnects, end reason.
        ASSERT_EQ(rows.size(), 5);
        EXPECT_EQ(rows[0].value, c.value);
        EXPECT_EQ(rows[0].good, c.good);
        EXPECT_EQ(rows[1].good, false);
        EXPECT_EQ(rows[2].good, true);
        EXPECT_EQ(rows[3].value, u"1"_s);
        EXPECT_EQ(rows[3].good, false);
        EXPECT_EQ(rows[4].value, u"hangup"_s);
        EXPECT_EQ(rows[4].identifier, u"qos.lastBeacon"_s);
    }
}

// Keeps each request as its three separate parts, so the test sees what the sheet hands over
// before a composer joins message and link.
class FakeEmail final : public EmailComposing
{
public:
    void compose(const QString &subject, const QString &message, const QString &link) override
    {
        sent << QStringList{subject, message, link};
    }
    QList<QStringList> sent;
};

TEST(FriendInviteShareModelTest, TwoCopiesASecondApartResetOneAndAHalfSecondsAfterTheFirst)
{
    auto clock = std::make_shared<VirtualClock>();
    auto email = std::make_shared<FakeEmail>();
    QStringList copied;
    FriendInviteShareModel sheet({u"https://links.example/f/abc?x=1"_s, clock, email, [&copied](const QString &text) {
                                      copied << text;
                                  }});
    QSignalSpy changes(&sheet, &FriendInviteShareModel::copiedChanged);
    EXPECT_EQ(sheet.copyTitle(), u"Copy Link"_s);
    sheet.copy();
    EXPECT_TRUE(sheet.isCopied());
    EXPECT_EQ(sheet.copyTitle(), u"Copied"_s);
    EXPECT_EQ(sheet.copySymbol(), u"checkmark"_s);
    // Timeline: copied at 0, copied again at 1000 ms, still marked at 1499, reset at 1500. If the
    // second copy restarted the wait, the mark would stay until 2500.
    clock->advance(1000ms);
    test::spin();
    sheet.copy();
    EXPECT_EQ(changes.count(), 1) << "the second copy changes nothing";
    clock->advance(499ms);
    test::spin();
    EXPECT_TRUE(sheet.isCopied());
    clock->advance(1ms);
    EXPECT_TRUE(runUntil([&] {
        return !sheet.isCopied();
    }));
    // The second copy changed nothing on the sheet, but it did put the link on the clipboard
    // again.
    EXPECT_EQ(copied, (QStringList{u"https://links.example/f/abc?x=1"_s, u"https://links.example/f/abc?x=1"_s}));

    sheet.shareByEmail();
    ASSERT_EQ(email->sent.size(), 1);
    EXPECT_EQ(email->sent[0],
              (QStringList{u"Add me on Hovella"_s,
                           u"Tap this link to add me as a friend on Hovella."_s,
                           u"https://links.example/f/abc?x=1"_s}));
    // The desktop composer puts an empty line between message and link, so the link stands on its
    // own line.
    EXPECT_EQ(DesktopEmailComposer::body(u"Hi."_s, u"https://l/f/1"_s), u"Hi.\n\nhttps://l/f/1"_s);
}

} // namespace
} // namespace hv::partylist
