/*
 * Lists the images and sendable videos below a set of root folders, and looks up single files by
 * canonical path. A listing walks each root recursively, classifies each file by content, then
 * removes duplicates, sorts and cuts; a lookup first checks that the path belongs to a root and
 * then classifies it the same way. Classification and video facts share a cache keyed by path,
 * whose entries count only while the file's size and modification time are unchanged. The mutex
 * guards that cache alone and is released while files are read, so slow reads do not hold up other
 * threads.
 */
#include "Photos/FolderPhotoLibrary.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>

#include <algorithm>
#include <memory>

#include <libexif/exif-data.h>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

// The time a photo was taken, from its EXIF data (JPEG); absent when it has none.
std::optional<QDateTime> exifDateTaken(const QString &path)
{
    // The deleter frees the EXIF data on each way out; the entries read below point into it.
    std::unique_ptr<ExifData, decltype(&exif_data_unref)> data(exif_data_new_from_file(QFile::encodeName(path)),
                                                               exif_data_unref);
    if (!data) {
        return std::nullopt;
    }
    // The moment of capture is preferred, and the time of digitising is the fallback.
    for (const ExifTag tag : {EXIF_TAG_DATE_TIME_ORIGINAL, EXIF_TAG_DATE_TIME_DIGITIZED}) {
        ExifEntry *entry = exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], tag);
        // 19 is the length of "yyyy:MM:dd HH:mm:ss". The text is read with that explicit length,
        // so it need not end in a null character.
        if (!entry || entry->format != EXIF_FORMAT_ASCII || !entry->data || entry->size < 19) {
            continue;
        }
        const QString text = QString::fromLatin1(reinterpret_cast<const char *>(entry->data), 19);
        // EXIF times carry no zone: they are the camera's local time.
        const QDateTime taken = QDateTime::fromString(text, u"yyyy:MM:dd HH:mm:ss"_s);
        // A blank or zeroed time does not parse, so the next tag gets its turn.
        if (taken.isValid()) {
            return taken;
        }
    }
    return std::nullopt;
}

const QMimeDatabase &mimeDatabase()
{
    static const QMimeDatabase database;
    return database;
}

} // namespace

bool FolderPhotoLibrary::isSendableVideoType(const QString &mimeName)
{
    const QMimeType type = mimeDatabase().mimeTypeForName(mimeName);
    return type.isValid() && (type.inherits(u"video/mp4"_s) || type.inherits(u"video/quicktime"_s));
}

FolderPhotoLibrary::FolderPhotoLibrary(QStringList roots)
    : m_roots(std::move(roots))
{ }

QStringList FolderPhotoLibrary::defaultRoots()
{
    const QString configured = qEnvironmentVariable("HOVELLA_PHOTO_LIBRARY");
    if (!configured.isEmpty()) {
        // Empty parts are dropped, so "/a::/b" names two roots.
        return configured.split(u':', Qt::SkipEmptyParts);
    }
    QStringList roots;
    for (const auto location : {QStandardPaths::PicturesLocation, QStandardPaths::MoviesLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        // Without XDG user folders both name the home folder, which is no photo library.
        if (!folder.isEmpty() && folder != QDir::homePath() && !roots.contains(folder)) {
            roots.append(folder);
        }
    }
    return roots;
}

bool FolderPhotoLibrary::hasReadableRoot() const
{
    return std::any_of(m_roots.begin(), m_roots.end(), [](const QString &root) {
        // On a folder, the execute permission is what allows its entries to be reached, so being
        // readable is not enough.
        const QFileInfo info(root);
        return info.isDir() && info.isReadable() && info.isExecutable();
    });
}

std::optional<FolderPhotoLibrary::Stamp> FolderPhotoLibrary::stampOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        return std::nullopt;
    }
    return Stamp{info.size(), info.lastModified().toMSecsSinceEpoch()};
}

// Reads the facts without holding the lock, then looks the entry up again, since another thread
// may have replaced it meanwhile. The result is stored only if the entry still carries the stamp
// taken before the read. A file that classify has not recorded gets its facts returned but not
// cached.
std::optional<photos::VideoFacts> FolderPhotoLibrary::videoFacts(const Item &item) const
{
    const std::optional<Stamp> stamp = stampOf(item.id);
    if (!stamp) {
        return std::nullopt;
    }
    {
        std::lock_guard lock(m_mutex);
        const auto known = m_known.constFind(item.id);
        // The outer optional says whether the facts were read at all, the inner one whether that
        // worked, so a failed read is remembered too.
        if (known != m_known.constEnd() && known->stamp == *stamp && known->videoFacts) {
            return *known->videoFacts;
        }
    }
    std::optional<photos::VideoFacts> facts = photos::readVideoFacts(item.id);
    std::lock_guard lock(m_mutex);
    const auto known = m_known.find(item.id);
    if (known != m_known.end() && known->stamp == *stamp) {
        known->videoFacts = facts;
    }
    return facts;
}

// Files that are neither image nor sendable video are cached as well, with no item, so a later
// listing does not inspect their content again.
std::optional<FolderPhotoLibrary::Item> FolderPhotoLibrary::classify(const QString &canonicalPath) const
{
    const QFileInfo info(canonicalPath);
    if (!info.isFile()) {
        return std::nullopt;
    }
    // Taken before the content is read: if the file is written in between, the cached stamp is the
    // old one and the next call reads the file again.
    const Stamp stamp{info.size(), info.lastModified().toMSecsSinceEpoch()};
    {
        std::lock_guard lock(m_mutex);
        const auto known = m_known.constFind(canonicalPath);
        if (known != m_known.constEnd() && known->stamp == stamp) {
            return known->item;
        }
    }
    std::optional<Item> item;
    // Matching by content ignores the file name's extension.
    const QMimeType type = mimeDatabase().mimeTypeForFile(canonicalPath, QMimeDatabase::MatchContent);
    const QString name = type.name();
    const bool image = name.startsWith(u"image/"_s);
    if (image || isSendableVideoType(name)) {
        QDateTime date = image ? exifDateTaken(canonicalPath).value_or(QDateTime()) : QDateTime();
        if (!date.isValid()) {
            date = info.lastModified();
        }
        item = Item{canonicalPath,
                    image ? MediaType::Image : MediaType::Video,
                    name,
                    date,
                    QString::number(stamp.size) + u'-' + QString::number(stamp.modified)};
    }
    std::lock_guard lock(m_mutex);
    // Replaces the whole entry, which also drops video facts learned from an earlier state of the
    // file.
    m_known.insert(canonicalPath, Known{stamp, item, std::nullopt});
    return item;
}

// Appends what it finds to `out`; the root itself is depth 0. Names starting with a dot are
// skipped, folders included.
void FolderPhotoLibrary::scan(const QString &folder, int depth, QList<Item> &out) const
{
    const QDir dir(folder);
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Readable);
    for (const QFileInfo &entry : entries) {
        if (entry.fileName().startsWith(u'.')) {
            continue;
        }
        if (entry.isDir()) {
            // Linked folders are not followed, so a link back to a parent cannot cause a loop.
            if (depth < kMaxDepth && !entry.isSymLink()) {
                scan(entry.filePath(), depth + 1, out);
            }
            continue;
        }
        // Empty for a link whose target is gone. Using the target's path gives a file and a link
        // to it the same identifier, which newest then reduces to one item.
        const QString canonical = entry.canonicalFilePath();
        // A link to a file elsewhere is not part of the library (and could not be exported from it).
        if (canonical.isEmpty() || (entry.isSymLink() && !isInsideRoots(canonical))) {
            continue;
        }
        if (auto item = classify(canonical)) {
            out.append(std::move(*item));
        }
    }
}

QList<FolderPhotoLibrary::Item> FolderPhotoLibrary::newest(int limit, bool imagesOnly) const
{
    QList<Item> items;
    for (const QString &root : m_roots) {
        scan(root, 0, items);
    }
    // Two roots may hold the same file (one inside the other).
    std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        return a.id < b.id;
    });
    // std::unique removes only neighbours, which is why the items are sorted by identifier first.
    items.erase(std::unique(items.begin(),
                            items.end(),
                            [](const Item &a, const Item &b) {
                                return a.id == b.id;
                            }),
                items.end());
    // Filtered before the cut, so that `limit` counts images and videos do not use up places.
    if (imagesOnly) {
        items.removeIf([](const Item &item) {
            return item.mediaType != MediaType::Image;
        });
    }
    // A stable sort keeps the identifier order from above among items with equal dates.
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        return a.creationDate > b.creationDate;
    });
    if (limit >= 0 && items.size() > limit) {
        items.resize(limit);
    }
    return items;
}

// The added slash makes the match end at a folder boundary: root "/p/Pics" does not take in
// "/p/Pics2/a.jpg". Roots are resolved here because they may be links themselves; one that does
// not exist is passed over.
bool FolderPhotoLibrary::isInsideRoots(const QString &canonicalPath) const
{
    return std::any_of(m_roots.begin(), m_roots.end(), [&canonicalPath](const QString &root) {
        const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
        return !canonicalRoot.isEmpty() && canonicalPath.startsWith(canonicalRoot + u'/');
    });
}

std::optional<FolderPhotoLibrary::Item> FolderPhotoLibrary::item(const QString &id) const
{
    const QString canonical = QFileInfo(id).canonicalFilePath();
    // The identifier must already be canonical, so one that goes through a link or ".." is
    // refused, as is a missing file.
    if (canonical.isEmpty() || canonical != id) {
        return std::nullopt;
    }
    // Only files inside the library: an identifier never opens an arbitrary file of the user's.
    if (!isInsideRoots(canonical)) {
        return std::nullopt;
    }
    return classify(canonical);
}

} // namespace hv
