// The recents strip over a large photo library: a folder of 2,000 files (1,900 camera JPEGs with EXIF dates,
// 90 PNG screenshots, 10 QuickTime movies) listed newest first with the thumbnails of the first 12, as the chat's
// recents strip asks. "Cold" is the first listing of a session (every file classified and dated, every thumbnail
// made); "warm" lists again with what the first listing learned.

#include "Photos/LibraryPhotos.h"
#include "Photos/PhotoLibraryFixture.h" // tests/Photos

#include <QCoroTask>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace Qt::StringLiterals;

constexpr int kJpegs = 1900;
constexpr int kPngs = 90;
constexpr int kMovies = 10;
constexpr int kRecents = 12;

// A camera-sized photo with an EXIF date, encoded once; each file gets its own date patched in.
QByteArray cameraJpeg()
{
    QImage image(2048, 1536, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            row[x] = qRgb((x * 7 + y) & 255, (y * 3) & 255, (x ^ y) & 255);
        }
    }
    return hv::test::jpegWithExif(image, 1, QDateTime(QDate(2020, 1, 1), QTime(0, 0)));
}

class Library
{
public:
    Library()
    {
        const QString root = dir.path();
        const QByteArray jpeg = cameraJpeg();
        const qsizetype dateAt = jpeg.indexOf("2020:01:01 00:00:00");
        for (int i = 0; i < kJpegs; ++i) {
            QByteArray bytes = jpeg;
            const QDateTime taken = QDateTime(QDate(2021, 1, 1), QTime(0, 0)).addSecs(qint64(i) * 3571);
            bytes.replace(dateAt, 19, taken.toString(u"yyyy:MM:dd HH:mm:ss"_s).toLatin1());
            const QString folder = root + u"/camera/%1"_s.arg(i / 200);
            QDir().mkpath(folder);
            QFile file(folder + u"/IMG_%1.JPG"_s.arg(i, 4, 10, QLatin1Char('0')));
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
        }
        QDir().mkpath(root + u"/screenshots"_s);
        QImage screenshot(1920, 1080, QImage::Format_RGB32);
        screenshot.fill(QColor(40, 44, 52));
        // Screenshots and movies carry no EXIF date: their file times place them among the photos, so the
        // newest dozen holds photos and a movie, as a camera roll would.
        for (int i = 0; i < kPngs; ++i) {
            const QString path = root + u"/screenshots/shot-%1.png"_s.arg(i);
            screenshot.save(path);
            hv::test::touch(path, QDateTime(QDate(2021, 3, 20), QTime(8, 0)).addDays(-i));
        }
        QDir().mkpath(root + u"/movies"_s);
        const QString first = root + u"/movies/clip-0.mov"_s;
        hv::test::makeQuickTimeMovie(first);
        for (int i = 0; i < kMovies; ++i) {
            const QString path = root + u"/movies/clip-%1.mov"_s.arg(i);
            if (i > 0) {
                QFile::copy(first, path);
            }
            hv::test::touch(path, QDateTime(QDate(2021, 3, 20), QTime(6, 0)).addDays(-(kMovies - 1 - i) * 8));
        }
    }
    QStringList roots() const { return {dir.path()}; }

private:
    QTemporaryDir dir;
};

Library &library()
{
    static Library instance;
    return instance;
}

void BM_RecentsCold(benchmark::State &state)
{
    for (auto _ : state) {
        hv::LibraryPhotos photos(std::make_shared<hv::FolderPhotoLibrary>(library().roots()),
                                 std::make_shared<hv::PhotoThumbnailCache>());
        const auto recents = QCoro::waitFor(photos.recentMedia(kRecents));
        const bool withMovie = std::any_of(recents.begin(), recents.end(), [](const hv::RecentMedia &media) {
            return media.kind == u"video"_s && media.thumbnail && media.duration > 0;
        });
        if (recents.size() != kRecents || !recents.front().thumbnail || !withMovie) {
            state.SkipWithError("the listing is short, or lacks a thumbnail or its movie");
        }
    }
}
BENCHMARK(BM_RecentsCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RecentsWarm(benchmark::State &state)
{
    hv::LibraryPhotos photos(std::make_shared<hv::FolderPhotoLibrary>(library().roots()),
                             std::make_shared<hv::PhotoThumbnailCache>());
    QCoro::waitFor(photos.recentMedia(kRecents));
    for (auto _ : state) {
        benchmark::DoNotOptimize(QCoro::waitFor(photos.recentMedia(kRecents)));
    }
}
BENCHMARK(BM_RecentsWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    library();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
