#include "Platform/OwnerOnlyFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hv::OwnerOnlyFile {

namespace {

bool writeAll(int fd, const QByteArray &data)
{
    const char *p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

} // namespace

bool writeAtomically(const QString &path, const QByteArray &data)
{
    const QFileInfo target(path);
    const QByteArray dir = QFile::encodeName(target.absolutePath());
    QByteArray tempPath;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        tempPath = dir + '/' + '.' + QFile::encodeName(target.fileName()) + ".tmp-"
                   + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        // O_EXCL: never reuse a file someone else prepared; the mode applies at creation, before any byte exists.
        fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
        if (fd < 0 && errno != EEXIST) {
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }
    // A umask can only narrow the mode; fchmod makes it exact in case the file system widened it.
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) {
        ok = ::rename(tempPath.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) == 0;
    }
    if (!ok) {
        ::unlink(tempPath.constData());
        return false;
    }
    // The rename is durable only once the directory entry is on disk.
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool restrictToOwner(const QString &path)
{
    return ::chmod(QFile::encodeName(path).constData(), S_IRUSR | S_IWUSR) == 0;
}

bool makeOwnerOnlyDirectory(const QString &path)
{
    const QByteArray target = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    // Each missing level is made with 0700 at creation; a umask can only narrow that.
    for (qsizetype slash = target.indexOf('/', 1); slash != -1; slash = target.indexOf('/', slash + 1)) {
        const QByteArray level = target.left(slash);
        if (::mkdir(level.constData(), S_IRWXU) != 0 && errno != EEXIST) {
            return false;
        }
    }
    if (::mkdir(target.constData(), S_IRWXU) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat info
    { };
    if (::lstat(target.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return false;
    }
    // A folder left by an earlier version that made it with the umask's mode.
    if (info.st_uid == ::geteuid() && (info.st_mode & 07777) != S_IRWXU) {
        return ::chmod(target.constData(), S_IRWXU) == 0;
    }
    return true;
}

bool restrictTreeToOwner(const QString &folder)
{
    if (!makeOwnerOnlyDirectory(folder)) {
        return false;
    }
    // Bounded: the app's folders hold a few dozen files; a tree far larger is not walked to its end.
    constexpr int kMostEntries = 100'000;
    int seen = 0;
    QDirIterator entries(folder,
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext() && ++seen <= kMostEntries) {
        const QByteArray path = QFile::encodeName(entries.next());
        struct stat info
        { };
        if (::lstat(path.constData(), &info) != 0 || info.st_uid != ::geteuid()) {
            continue;
        }
        const mode_t wanted = S_ISDIR(info.st_mode) ? S_IRWXU : (S_ISREG(info.st_mode) ? (info.st_mode & 0700) : 0);
        if (wanted != 0 && (info.st_mode & 07777) != wanted) {
            ::chmod(path.constData(), wanted);
        }
    }
    return true;
}

} // namespace hv::OwnerOnlyFile
