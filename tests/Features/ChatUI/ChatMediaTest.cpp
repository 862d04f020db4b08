// Thumbnails decoded off the main thread and cached by key and size, a thumbnail gone mid-decode caching nothing,
// and picked files copied under the chat's own name and cleaned up when they do not convert, or told when they are
// no local file.

#include "Features/ChatUI/ChatThumbnails.h"
#include "Features/ChatUI/FakeChatStoreRig.h"
#include "Features/ChatUI/PickedMediaFiles.h"
#include "Photos/DetachedWork.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

namespace hv::chatui {
namespace {

using namespace Qt::StringLiterals;

QByteArray pngOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QStringList pickerCopies()
{
    return QDir(QDir::tempPath()).entryList({u"hovella-picker-*"_s}, QDir::Files);
}

TEST(ChatMediaTest, ThumbnailsAreBoundedAndUndecodableBytesGiveNone)
{
    const auto wide = decodeThumbnail(pngOf(4000, 3000), 168);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->size(), QSize(168, 126));
    const auto small = decodeThumbnail(pngOf(40, 20), 168);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), QSize(40, 20)) << "never scaled up";
    EXPECT_FALSE(decodeThumbnail("not an image", 168));
    EXPECT_FALSE(decodeThumbnail({}, 168));
}

TEST(ChatMediaTest, AThumbnailIsCachedByKeyAndSizeAndNotWhenItsViewWentAway)
{
    ThumbnailCache cache;
    const QByteArray bytes = pngOf(600, 400);
    {
        AsyncThumbnail thumbnail;
        thumbnail.setCache(&cache);
        thumbnail.setCacheKey(u"staged-A"_s);
        thumbnail.setMaximumPixelSize(168);
        thumbnail.setBytes(bytes);
        thumbnail.componentComplete();
        test::waitFor([&thumbnail] {
            return thumbnail.hasImage();
        });
        EXPECT_EQ(thumbnail.image().size(), QSize(168, 112));
    }
    EXPECT_TRUE(cache.contains(u"staged-A:168"_s));
    {
        AsyncThumbnail again;
        again.setCache(&cache);
        again.setCacheKey(u"staged-A"_s);
        again.setBytes("not decoded again");
        again.componentComplete();
        EXPECT_TRUE(again.hasImage()) << "found in the cache it was given, at once";
    }
    EXPECT_FALSE(cache.contains(u"staged-A:192"_s)) << "another size is another entry";

    {
        // The decoding threads are held busy, so the item is surely gone before its decode ends.
        QThreadPool &pool = photos::workPool(photos::WorkPriority::Utility);
        QSemaphore hold;
        for (int i = 0; i < pool.maxThreadCount(); ++i) {
            pool.start([&hold] {
                hold.acquire();
            });
        }
        auto gone = std::make_unique<AsyncThumbnail>();
        gone->setCache(&cache);
        gone->setCacheKey(u"recent-B"_s);
        gone->setBytes(bytes);
        gone->componentComplete();
        gone.reset();
        hold.release(pool.maxThreadCount());
        // Until the decode has ended, however long a loaded machine takes: one still running as the test ends would
        // resume the item's coroutine after the event loop had gone, and the frames would be left over at exit.
        pool.waitForDone();
    }
    test::spin(std::chrono::milliseconds(100));
    EXPECT_FALSE(cache.contains(u"recent-B:168"_s));

    AsyncThumbnail broken;
    broken.setCache(&cache);
    broken.setCacheKey(u"staged-C"_s);
    broken.setBytes("garbage");
    broken.componentComplete();
    test::waitFor([&broken] {
        return broken.failed();
    });
    EXPECT_FALSE(cache.contains(u"staged-C:168"_s));
    // Each new setting restarted the decode, and the decodes it cancelled still run on the pool: their ends resume the
    // cancelled coroutines as the test ends, not after the event loop has gone.
    photos::workPool(photos::WorkPriority::Utility).waitForDone();
}

TEST(ChatMediaTest, APickedFileIsCopiedUnderTheChatsNameAndRemovedWhenItDoesNotConvert)
{
    QTemporaryDir dir;
    test::PrivateTemporaryFolder temporaryFolder;
    const QString plain = dir.filePath(u"notes"_s);
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a photo");
    file.close();

    const QString copy = copyPickedFile(plain);
    EXPECT_TRUE(QFileInfo(copy).fileName().startsWith(u"hovella-picker-"_s));
    EXPECT_TRUE(copy.endsWith(u".media"_s)) << "no extension gives .media";
    EXPECT_TRUE(QFile::exists(copy));
    QFile::remove(copy);

    const QStringList before = pickerCopies();
    EXPECT_THROW(test::runTask(pickedFileSelection(plain, false, 26'214'400)), LibraryFetchError);
    EXPECT_EQ(pickerCopies(), before) << "a failed conversion leaves no copy";
    EXPECT_TRUE(QFile::exists(plain)) << "the user's file is never touched";

    EXPECT_THROW(copyPickedFile(dir.filePath(u"missing.jpg"_s)), LibraryFetchError);
}

// A pick or drop the chat cannot read as a file (a web address from a browser, a file on another machine) is told in
// the tray as any failed attachment is, never dropped without a word.
TEST(ChatMediaTest, APickThatIsNoLocalFileIsToldNotDropped)
{
    test::FakeChatStoreRig rig;
    rig.start();
    stagePickedFiles(*rig.store, {QUrl(u"https://example.com/beach.jpg"_s)});
    test::waitFor([&] {
        return rig.store->staging().mediaError().has_value();
    });
    EXPECT_EQ(rig.store->staging().mediaError()->message(), u"Couldn't load that photo or video"_s);
    EXPECT_TRUE(rig.store->staging().staged().isEmpty());
}

TEST(ChatMediaTest, APickedFilesKindComesFromItsContent)
{
    QTemporaryDir dir;
    const QString photo = dir.filePath(u"photo.png"_s);
    QFile png(photo);
    ASSERT_TRUE(png.open(QIODevice::WriteOnly));
    png.write(pngOf(8, 8));
    png.close();
    EXPECT_EQ(pickedFileKind(photo), u"image"_s);
    EXPECT_EQ(pickedFileKind(dir.filePath(u"clip.mp4"_s)), u"video"_s);
    EXPECT_EQ(pickedFileKind(dir.filePath(u"clip.webm"_s)), u"video"_s);
}

} // namespace
} // namespace hv::chatui
