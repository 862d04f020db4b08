/*
 * Tests how library media are listed, given thumbnails, exported and cleaned up, using real files
 * in temporary folders. One library folder is built once for the suite and is only read by the
 * tests, while each fixture test gets its own temporary folder, library object and thumbnail
 * cache. Coroutines are run to their end with a time limit through `runTask`, and refusals are
 * compared by kind through `fetchFailure`. Because exports land in the test's own folder, listing
 * that folder shows whether anything was left behind.
 */
#include "PhotoLibraryFixture.h"
#include "Photos/ImageCoding.h"
#include "Photos/LibraryPhotos.h"
#include "Photos/PhotoRequests.h"
#include "Photos/PhotosConsentAuthorizer.h"
#include "Photos/VideoFrames.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeDatabase>
#include <QTemporaryDir>
#include <QtEndian>

#include <sys/stat.h>

namespace hv {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Kind = LibraryFetchError::Kind;

// The text carries no offset, so Qt reads it as local time; the tests depend on the order of these
// times alone.
QDateTime at(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

// PNG's chunk checksum (CRC-32, as zlib computes it).
quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k) {
            // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the
            // polynomial is mixed in without a branch.
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

QSize jpegSize(const QByteArray &bytes)
{
    return QImage::fromData(bytes, "JPEG").size();
}

// Runs `task` to its end and gives the kind of the fetch error it threw, or nullopt when it
// succeeded, in which case the result is dropped. Exceptions of another type pass through, so they
// fail the test instead of looking like a refusal.
template <typename T> std::optional<Kind> fetchFailure(QCoro::Task<T> task)
{
    try {
        test::runTask(std::move(task), 30s);
    } catch (const LibraryFetchError &error) {
        return error.kind();
    }
    return std::nullopt;
}

// The start of a Matroska file of the given document type ("webm" for WebM), as content sniffing reads it.
QByteArray ebmlHeader(const QByteArray &docType)
{
    QByteArray header("\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\xf7\x81\x01\x42\xf2\x81\x04\x42\xf3\x81\x08\x42\x82",
                      23);
    // A one-byte length has its top bit set: the four letters of "webm" give 0x80 | 4 = 0x84. This
    // form fits names of up to 126 bytes.
    header.append(char(0x80 | docType.size()));
    header.append(docType);
    header.append(QByteArray(64, '\0'));
    return header;
}

// A library folder made for the suite: a photo whose EXIF data turns it upright and dates it, a PNG, a QuickTime
// movie, headers that only sniff as MP4 and HEIC, and files that are no media at all.
class LibraryPhotosTest : public ::testing::Test
{
protected:
    // Runs once, before the first fixture object is made, which `folder` relies on when its
    // initializer reads `s_root`. Most files get fixed times because the listing order is tested.
    static void SetUpTestSuite()
    {
        s_root = new QTemporaryDir();
        const QString root = s_root->path();
        QDir(root).mkpath(u"trip/day1"_s);
        QImage landscape(400, 200, QImage::Format_RGB32);
        landscape.fill(Qt::darkCyan);
        // Stored 400 × 200, shown turned a quarter (EXIF orientation 6): 200 × 400. Taken in 2024-03, although
        // its file is older than everything else.
        test::writeFile(root + u"/trip/day1/IMG_0001.JPG"_s,
                        test::jpegWithExif(landscape, 6, at("2024-03-01T12:00:00")),
                        at("2020-01-01T00:00:00"));
        QImage square(300, 300, QImage::Format_ARGB32);
        square.fill(Qt::magenta);
        square.save(root + u"/square.png"_s);
        test::touch(root + u"/square.png"_s, at("2024-01-01T00:00:00"));
        // Kept instead of asserted here, so only the tests that need the movie fail without
        // GStreamer's tools.
        s_haveMovie = test::makeQuickTimeMovie(root + u"/clip.mov"_s);
        test::touch(root + u"/clip.mov"_s, at("2024-02-01T00:00:00"));
        test::writeFile(root + u"/sniffed.mp4"_s, test::isoMediaHeader("isom"), at("2023-12-01T00:00:00"));
        test::writeFile(root + u"/sniffed.heic"_s, test::isoMediaHeader("heic"), at("2023-11-01T00:00:00"));
        test::writeFile(root + u"/notes.txt"_s, "not a picture", at("2025-01-01T00:00:00"));
        // A recording the chat cannot send, newer than everything above: it must not be offered.
        test::writeFile(root + u"/take.webm"_s, ebmlHeader("webm"), at("2025-02-01T00:00:00"));
        // Dot files stay out of the listing, even `.cache.png`, which is a real picture and keeps
        // its current file time.
        test::writeFile(root + u"/.hidden.png"_s, "", at("2025-01-01T00:00:00"));
        square.save(root + u"/.cache.png"_s);
    }
    static void TearDownTestSuite()
    {
        delete s_root;
        s_root = nullptr;
    }

    void SetUp() override
    {
        // `tmp` already exists when `TMPDIR` is set, so it lies in the usual temporary folder;
        // temporary folders made later in a test go inside it.
        ASSERT_TRUE(tmp.isValid());
        // Exports go to a temporary folder of this test's own, so leftovers are this test's alone.
        qputenv("TMPDIR", tmp.path().toUtf8());
    }
    void TearDown() override { qunsetenv("TMPDIR"); }

    // Identifiers are canonical paths. A file that does not exist gives an empty string.
    QString item(const QString &name) const { return QFileInfo(s_root->path() + u'/' + name).canonicalFilePath(); }

    static inline QTemporaryDir *s_root = nullptr;
    static inline bool s_haveMovie = false;
    QTemporaryDir tmp;
    std::shared_ptr<FolderPhotoLibrary> folder = std::make_shared<FolderPhotoLibrary>(QStringList{s_root->path()});
    LibraryPhotos library{folder, std::make_shared<PhotoThumbnailCache>()};
};

// The time taken decides the order where there is one: the photo's file is dated 2020, but its
// EXIF date of 2024-03 puts it ahead of the movie of 2024-02.
TEST_F(LibraryPhotosTest, RecentMediaAreNewestFirstWithThumbnails)
{
    ASSERT_TRUE(s_haveMovie) << "gst-launch-1.0 could not make the movie";
    const QList<RecentMedia> recents = test::runTask(library.recentMedia(12), 60s);
    QStringList ids;
    for (const RecentMedia &media : recents) {
        ids.append(media.id);
    }
    EXPECT_EQ(ids,
              (QStringList{item(u"trip/day1/IMG_0001.JPG"_s),
                           item(u"clip.mov"_s),
                           item(u"square.png"_s),
                           item(u"sniffed.mp4"_s),
                           item(u"sniffed.heic"_s)}));
    ASSERT_EQ(recents.size(), 5);
    // The WebM file is a video by content, yet it is not listed.
    EXPECT_EQ(QMimeDatabase().mimeTypeForFile(s_root->path() + u"/take.webm"_s, QMimeDatabase::MatchContent).name(),
              u"video/webm"_s);
    EXPECT_FALSE(folder->item(item(u"take.webm"_s)));

    // Thumbnails at most 168 pixels, the photo upright; the movie's from its poster frame.
    EXPECT_EQ(jpegSize(*recents[0].thumbnail), QSize(84, 168));
    EXPECT_EQ(recents[0].kind, u"image"_s);
    EXPECT_EQ(recents[0].duration, 0);
    EXPECT_EQ(recents[1].kind, u"video"_s);
    ASSERT_TRUE(recents[1].thumbnail);
    // The longer side becomes 168: 240 × 168 / 320 = 126 for the movie, just as 200 × 168 / 400 =
    // 84 for the upright photo above.
    EXPECT_EQ(jpegSize(*recents[1].thumbnail), QSize(168, 126));
    EXPECT_GT(recents[1].duration, 0.5);
    EXPECT_EQ(jpegSize(*recents[2].thumbnail), QSize(168, 168));
    // Headers without content have no thumbnail.
    EXPECT_FALSE(recents[3].thumbnail);
    EXPECT_FALSE(recents[4].thumbnail);

    // A limit below the count keeps the newest; listing again serves the same thumbnails.
    const QList<RecentMedia> two = test::runTask(library.recentMedia(2), 60s);
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[0], recents[0]);
    EXPECT_EQ(two[1].thumbnail, recents[1].thumbnail);
    EXPECT_TRUE(test::temporaryMediaFiles().isEmpty());
}

// Both listings go through one cache and one path, so a cache that looked at the path alone would
// serve the old 168 × 84 picture the second time.
TEST_F(LibraryPhotosTest, APhotoEditedInPlaceGetsANewThumbnail)
{
    QTemporaryDir editedRoot;
    const QString path = editedRoot.path() + u"/edited.png"_s;
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(Qt::red);
    picture.save(path);
    LibraryPhotos edited(std::make_shared<FolderPhotoLibrary>(QStringList{editedRoot.path()}),
                         std::make_shared<PhotoThumbnailCache>());
    EXPECT_EQ(jpegSize(*test::runTask(edited.recentMedia(1), 30s).front().thumbnail), QSize(168, 84));
    picture = picture.scaled(100, 100);
    picture.save(path);
    // Moves the time a minute ahead, because the two saves may be so close that their times look
    // equal.
    test::touch(path, QDateTime::currentDateTime().addSecs(60));
    EXPECT_EQ(jpegSize(*test::runTask(edited.recentMedia(1), 30s).front().thumbnail), QSize(100, 100));
}

TEST_F(LibraryPhotosTest, ExportsAPhotoUprightAndAMovieWithItsPoster)
{
    ASSERT_TRUE(s_haveMovie);
    const UploadableMedia photo =
        test::runTask(library.uploadableMedia(item(u"trip/day1/IMG_0001.JPG"_s), 300'000'000), 30s);
    EXPECT_EQ(photo.kind, u"image"_s);
    EXPECT_EQ(photo.mime, u"image/jpeg"_s);
    EXPECT_EQ(QSize(*photo.width, *photo.height), QSize(200, 400));
    QFile exported(photo.filePath);
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    EXPECT_EQ(photo.poster, exported.readAll()); // small enough to be its own poster
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(photo.filePath).constData(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: readable and writable by the
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(QFileInfo(photo.filePath).fileName().startsWith(u"hovella-media-"_s));

    const UploadableMedia movie = test::runTask(library.uploadableMedia(item(u"clip.mov"_s), 300'000'000), 30s);
    EXPECT_EQ(movie.kind, u"video"_s);
    EXPECT_EQ(movie.mime, u"video/quicktime"_s);
    EXPECT_EQ(movie.byteCount, QFileInfo(item(u"clip.mov"_s)).size());
    EXPECT_EQ(QSize(*movie.width, *movie.height), QSize(320, 240));
    ASSERT_TRUE(movie.poster);
    const QSize poster = jpegSize(*movie.poster);
    EXPECT_TRUE(poster.width() <= 512 && poster.height() <= 512 && !poster.isEmpty());
    // Both exports are still there, since removing them is up to the caller.
    EXPECT_EQ(test::temporaryMediaFiles().size(), 2);

    // Identifiers name library files only, and a link out of the library is not listed.
    EXPECT_EQ(fetchFailure(library.uploadableMedia(u"/etc/passwd"_s, 1000)), Kind::Unreadable);
    QTemporaryDir outside;
    QImage elsewhere(20, 20, QImage::Format_RGB32);
    elsewhere.fill(Qt::blue);
    ASSERT_TRUE(elsewhere.save(outside.filePath(u"private.png"_s)));
    QTemporaryDir linkingRoot;
    ASSERT_TRUE(QFile::link(outside.filePath(u"private.png"_s), linkingRoot.filePath(u"link.png"_s)));
    ASSERT_TRUE(elsewhere.save(linkingRoot.filePath(u"own.png"_s)));
    // Two names are in the folder, but `link.png` resolves outside the root, so just `own.png`
    // counts.
    EXPECT_EQ(FolderPhotoLibrary({linkingRoot.path()}).newest(-1).size(), 1);
    EXPECT_EQ(
        fetchFailure(library.uploadableMedia(QFileInfo(outside.filePath(u"private.png"_s)).canonicalFilePath(), 1000)),
        Kind::Unreadable);
    EXPECT_EQ(fetchFailure(library.uploadableMedia(item(u"notes.txt"_s), 1000)), Kind::Unreadable);
    // A HEIC header with no image behind it is listed by its content but fails on export.
    EXPECT_EQ(fetchFailure(library.uploadableMedia(item(u"sniffed.heic"_s), 1000)), Kind::Unreadable);
}

// The cap is inclusive: a file of `size` bytes passes at `size` and is refused at `size - 1`, and
// a cap of 0 refuses it too.
TEST_F(LibraryPhotosTest, ExportCapsLeaveNoFileBehind)
{
    ASSERT_TRUE(s_haveMovie);
    const qint64 size = QFileInfo(item(u"clip.mov"_s)).size();
    const UploadableMedia exact = test::runTask(library.uploadableMedia(item(u"clip.mov"_s), size), 30s);
    EXPECT_EQ(exact.byteCount, size);
    // Removed by hand, so anything found below was left by a refused export.
    QFile::remove(exact.filePath);
    EXPECT_EQ(fetchFailure(library.uploadableMedia(item(u"clip.mov"_s), size - 1)), Kind::TooLarge);
    EXPECT_EQ(fetchFailure(library.uploadableMedia(item(u"clip.mov"_s), 0)), Kind::TooLarge);
    // A video copied whole but without a poster frame is refused, and its copy goes with it.
    EXPECT_EQ(fetchFailure(library.uploadableMedia(item(u"sniffed.mp4"_s), size)), Kind::Unreadable);
    EXPECT_TRUE(test::temporaryMediaFiles().isEmpty());

    // The resource copy itself: equal to the cap is fine, one byte over is refused.
    const FolderPhotoLibrary::Item movie = *folder->item(item(u"clip.mov"_s));
    const QString copy = test::runTask(photos::resourceFile(movie, size), 30s);
    EXPECT_EQ(QFileInfo(copy).size(), size);
    QFile::remove(copy);
    EXPECT_EQ(fetchFailure(photos::resourceFile(movie, size - 1)), Kind::TooLarge);
    EXPECT_TRUE(test::temporaryMediaFiles().isEmpty());
}

TEST_F(LibraryPhotosTest, CancellingMidCopyLeavesNoTemporaryFile)
{
    // A large library file, so the copy is still running when it is cancelled.
    QTemporaryDir bigRoot;
    const QString path = bigRoot.path() + u"/big.mov"_s;
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(test::isoMediaHeader("qt  "));
        // Grows the file to 400 MiB (419,430,400 bytes) without writing that much data here.
        ASSERT_TRUE(file.resize(qint64(400) << 20));
    }
    const FolderPhotoLibrary::Item big{QFileInfo(path).canonicalFilePath(),
                                       FolderPhotoLibrary::MediaType::Video,
                                       u"video/quicktime"_s,
                                       QDateTime::currentDateTime(),
                                       {}};
    std::stop_source stop;
    // QCoro tasks start when they are called, so the copy is under way before `runTask` gets it.
    // The cap is four times `kVideoByteCap` to keep the size from ending the copy first.
    auto copying = photos::resourceFile(big, kVideoByteCap * 4, stop.get_token());
    ASSERT_TRUE(test::runUntil(
        [] {
            // Waits for a temporary file that already has bytes, so the stop arrives with a
            // partial copy on disk to be removed. The list holds bare names, hence the folder in
            // front.
            const QStringList files = test::temporaryMediaFiles();
            return !files.isEmpty() && QFileInfo(QDir::tempPath() + u'/' + files.front()).size() > 0;
        },
        30s));
    stop.request_stop();
    bool cancelled = false;
    try {
        // Running the task to its end brings the cancellation back as an exception; a copy that
        // completed would leave `cancelled` false.
        test::runTask(std::move(copying), 30s);
    } catch (const CancelledError &) {
        cancelled = true;
    }
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(test::temporaryMediaFiles().isEmpty());
}

TEST_F(LibraryPhotosTest, PostersAndVideoFactsLeaveNothingBehind)
{
    ASSERT_TRUE(s_haveMovie);
    // Counts the process's open descriptors through Linux's /proc. `QDir::System` is needed
    // because links to sockets and pipes have no file behind them. The descriptor used for the
    // listing itself is in both counts and cancels out.
    const auto openFiles = [] {
        return QDir(u"/proc/self/fd"_s).entryList(QDir::Files | QDir::System).size();
    };
    const QString movie = item(u"clip.mov"_s);
    // The first round loads GStreamer's plugins and starts its threads; later rounds must add nothing.
    test::runTask(photos::videoPosterJPEG(movie, 168), 30s);
    const auto before = openFiles();
    // A leak of a single descriptor per round would add 12, well over the allowance of 2 below.
    for (int round = 0; round < 12; ++round) {
        ASSERT_FALSE(test::runTask(photos::videoPosterJPEG(movie, 168), 30s).isEmpty());
        ASSERT_TRUE(photos::readVideoFacts(movie));
    }
    EXPECT_LE(openFiles(), before + 2);

    // A cancelled grab stops at once and is not an answer.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(test::runTask(photos::videoPosterJPEG(movie, 168, stop.get_token()), 30s), CancelledError);
    EXPECT_EQ(fetchFailure(photos::videoPosterJPEG(item(u"sniffed.mp4"_s), 168)), Kind::Unreadable);
}

TEST_F(LibraryPhotosTest, PickedFilesKeepTheCapsAndTheirOwnership)
{
    // Makes a file of exactly `size` bytes: 0 cuts the header off again, and a larger size pads
    // with zeros after it.
    const auto picked = [this](const QString &name, qint64 size) {
        const QString path = tmp.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(test::isoMediaHeader("qt  "));
        file.resize(size);
        return path;
    };
    // Images: an empty file and one over the cap are refused, and the input file goes in every outcome.
    for (const qint64 size : {qint64(0), kPhotoByteCap + 1}) {
        const QString path = picked(u"picked.jpg"_s, size);
        // The caller's cap is twice `kPhotoByteCap` here, so the file one byte over shows that the
        // fixed cap holds as well. An empty file is reported as too large too.
        EXPECT_EQ(fetchFailure(LibraryPhotos::uploadableImageFile(path, kPhotoByteCap * 2)), Kind::TooLarge);
        EXPECT_FALSE(QFile::exists(path));
    }
    const QString atCap = picked(u"picked.jpg"_s, kPhotoByteCap);
    // Exactly at the cap the size is accepted, and the refusal comes from the content, which is a
    // movie header instead of a picture.
    EXPECT_EQ(fetchFailure(LibraryPhotos::uploadableImageFile(atCap, kPhotoByteCap)), Kind::Unreadable);
    EXPECT_FALSE(QFile::exists(atCap));

    // Videos: the answer names the caller's file, which stays.
    const QString video = picked(u"picked.mov"_s, 4096);
    const UploadableMedia media = test::runTask(LibraryPhotos::uploadableVideoFile(video, kVideoByteCap), 30s);
    EXPECT_EQ(media, (UploadableMedia{video, 4096, u"video"_s, u"video/quicktime"_s, {}, {}, {}}));
    EXPECT_EQ(fetchFailure(LibraryPhotos::uploadableVideoFile(video, 4095)), Kind::TooLarge);
    EXPECT_TRUE(QFile::exists(video));
}

TEST_F(LibraryPhotosTest, VideoContainersAreSniffed)
{
    // `mime` is empty where sniffing must throw. Image brands share the `ftyp` box with videos, 11
    // bytes are one short of a whole header, and the AVI text needs its length given because it
    // contains NULs.
    const struct
    {
        QByteArray bytes;
        std::optional<QString> mime;
    } cases[] = {
        {test::isoMediaHeader("qt  "), u"video/quicktime"_s},
        {test::isoMediaHeader("isom"), u"video/mp4"_s},
        {test::isoMediaHeader("mp42"), u"video/mp4"_s},
        {test::isoMediaHeader("heic"), std::nullopt},
        {test::isoMediaHeader("mif1"), std::nullopt},
        {test::isoMediaHeader("isom").left(11), std::nullopt},
        {QByteArray("RIFF\0\0\0\0AVI ", 12), std::nullopt},
    };
    for (const auto &c : cases) {
        const QString path = tmp.filePath(u"sniff.bin"_s);
        test::writeFile(path, c.bytes, QDateTime::currentDateTime());
        // Stays empty when `videoMIMEType` throws, so one comparison covers both outcomes.
        std::optional<QString> mime;
        try {
            mime = LibraryPhotos::videoMIMEType(path);
        } catch (const LibraryFetchError &error) {
            EXPECT_EQ(error.kind(), Kind::Unreadable);
        }
        EXPECT_EQ(mime, c.mime) << c.bytes.toHex().toStdString();
    }
}

// Works on type names alone, without files. An unknown name is refused like a known type that
// cannot be sent.
TEST(FolderPhotoLibraryTest, OnlyVideosTheChatCanSendAreOffered)
{
    const QList<std::pair<QString, bool>> cases{
        {u"video/mp4"_s, true},
        {u"video/quicktime"_s, true},
        {u"video/x-m4v"_s, true},
        {u"video/webm"_s, false},
        {u"video/x-matroska"_s, false},
        {u"video/x-msvideo"_s, false},
        {u"image/png"_s, false},
        {u"nonsense/none"_s, false},
    };
    for (const auto &[name, sendable] : cases) {
        EXPECT_EQ(FolderPhotoLibrary::isSendableVideoType(name), sendable) << name.toStdString();
    }
}

TEST_F(LibraryPhotosTest, ImagesThatWouldDecodeToGigabytesAreRefused)
{
    // A valid PNG header that claims 60000 × 60000 pixels: a few dozen bytes that would decode to 13 GiB.
    QImage tiny(1, 1, QImage::Format_RGB32);
    tiny.fill(Qt::white);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        tiny.save(&buffer, "PNG");
    }
    // The chunk's letters come after the 8-byte signature and a 4-byte length, at 8 + 4 = 12.
    // Within this slice the width is at 4, behind the letters, and the height at 8.
    QByteArray ihdr = png.mid(12, 17); // "IHDR" + 13 bytes of data
    qToBigEndian<quint32>(60000, ihdr.data() + 4);
    qToBigEndian<quint32>(60000, ihdr.data() + 8);
    png.replace(12, 17, ihdr);
    // The checksum covers the letters and the data and sits right behind them, at 12 + 17 = 29.
    // With the old one, a decoder could refuse the file as damaged and the size would go untested.
    qToBigEndian<quint32>(crc32(ihdr), png.data() + 29);
    const QString path = tmp.filePath(u"bomb.png"_s);
    test::writeFile(path, png, QDateTime::currentDateTime());
    EXPECT_EQ(fetchFailure(LibraryPhotos::uploadableImageFile(path, kPhotoByteCap)), Kind::Unreadable);
    EXPECT_EQ(fetchFailure(LibraryPhotos::uploadableImageData(png)), Kind::Unreadable);
}

TEST_F(LibraryPhotosTest, DecodesHeicPhotosWhereLibheifIsInstalled)
{
    QTemporaryDir heicRoot;
    QImage picture(160, 96, QImage::Format_RGB32);
    picture.fill(QColor(250, 200, 30));
    const QString path = heicRoot.path() + u"/IMG_0002.HEIC"_s;
    if (!photos::canDecodeHeif() || !test::writeHeic(picture, path)) {
        GTEST_SKIP() << "libheif with its HEVC encoder is not installed";
    }
    LibraryPhotos heicLibrary(std::make_shared<FolderPhotoLibrary>(QStringList{heicRoot.path()}));
    const QList<RecentMedia> recents = test::runTask(heicLibrary.recentMedia(12), 30s);
    ASSERT_EQ(recents.size(), 1);
    ASSERT_TRUE(recents[0].thumbnail);
    EXPECT_EQ(jpegSize(*recents[0].thumbnail), QSize(160, 96)); // smaller than the thumbnail side: kept
    const UploadableMedia media = test::runTask(heicLibrary.uploadableMedia(recents[0].id, kPhotoByteCap), 30s);
    EXPECT_EQ(media.mime, u"image/jpeg"_s);
    EXPECT_EQ(QSize(*media.width, *media.height), QSize(160, 96));
    EXPECT_NEAR(QImage(media.filePath).pixelColor(80, 48).red(), 250, 6); // lossy twice, but the same yellow
}

// The newer `notes.txt`, `take.webm` and hidden picture must be passed over. An empty folder is
// reported with an error kind of its own.
TEST_F(LibraryPhotosTest, TheLatestPhotoIsTheNewestImage)
{
    const UploadablePhoto photo = test::runTask(library.latestPhoto(), 30s);
    EXPECT_EQ(QSize(photo.width, photo.height), QSize(200, 400));
    EXPECT_EQ(photo.mime, u"image/jpeg"_s);
    QTemporaryDir empty;
    LibraryPhotos none(std::make_shared<FolderPhotoLibrary>(QStringList{empty.path()}));
    EXPECT_EQ(fetchFailure(none.latestPhoto()), Kind::EmptyLibrary);
    EXPECT_TRUE(test::temporaryMediaFiles().isEmpty());
}

TEST_F(LibraryPhotosTest, ThePhotosPermissionIsTheUsersConsent)
{
    QTemporaryDir settings;
    UserDefaults defaults = UserDefaults::atPath(settings.filePath(u"hovella.conf"_s));
    // Captured by reference in the question below, so both must outlive the authorizer.
    std::optional<bool> answer = true;
    int asked = 0;
    PhotosConsentAuthorizer authorizer(defaults, folder, [&answer, &asked]() -> QCoro::Task<std::optional<bool>> {
        ++asked;
        co_return answer;
    });
    EXPECT_EQ(authorizer.status(), PhotosAccessStatus::NotDetermined);
    EXPECT_EQ(test::runTask(authorizer.requestAccess(), 5s), PhotosAccessStatus::Full);
    // The second request is answered from the stored consent, so the question is not put again and
    // `asked` stays 1.
    EXPECT_EQ(test::runTask(authorizer.requestAccess(), 5s), PhotosAccessStatus::Full);
    EXPECT_EQ(asked, 1);
    authorizer.setConsent(false);
    EXPECT_EQ(authorizer.status(), PhotosAccessStatus::Blocked);

    // Whatever the consent, no readable library folder is blocked.
    PhotosConsentAuthorizer nowhere(defaults, std::make_shared<FolderPhotoLibrary>(QStringList{u"/nonexistent"_s}));
    // `nowhere` was given the same `defaults`, so with consent granted again the missing folder is
    // what is left to block it.
    authorizer.setConsent(true);
    EXPECT_EQ(nowhere.status(), PhotosAccessStatus::Blocked);
}

} // namespace
} // namespace hv
