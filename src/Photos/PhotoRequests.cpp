/*
 * Copies a library file into a new temporary file under a byte cap and makes poster JPEGs of
 * videos, both cancellable through a stop token. For a copy, resourceFile installs a one-shot
 * waiter in a request and starts a pool job, which feeds chunks to append and ends with finish,
 * while the coroutine awaits the waiter. The request's mutex guards its state: whichever of
 * append, finish and cancel first marks it completed takes the waiter and settles the outcome.
 * Callbacks and the waiter are called after the mutex is released.
 */
#include "Photos/PhotoRequests.h"

#include "Async/Settled.h"
#include "Photos/DetachedWork.h"
#include "Photos/ImageCoding.h"
#include "Photos/PhotoLibraryRecords.h"
#include "Photos/VideoFrames.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>

namespace hv::photos {

using namespace Qt::StringLiterals;

namespace {

// The copy reads a megabyte at a time, so a cap or a cancellation stops it within one chunk.
constexpr qint64 kCopyChunkBytes = qint64(1) << 20;
constexpr double kPosterAtSeconds = 0.1;
constexpr int kPosterQuality = 70;

class FileWriteError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace

PhotoResourceFileRequest::PhotoResourceFileRequest(std::unique_ptr<QFile> file, qint64 maximumBytes)
    : m_file(std::move(file))
    , m_maximumBytes(maximumBytes)
{ }

void PhotoResourceFileRequest::setCancelTransfer(std::function<void()> cancelTransfer)
{
    std::unique_lock lock(m_mutex);
    // The request may have ended before the transfer registered itself. The callback then runs at
    // once, or the transfer would never learn that it should stop.
    if (m_cancelled) {
        lock.unlock();
        cancelTransfer();
        return;
    }
    m_cancelTransfer = std::move(cancelTransfer);
}

// Takes the lock already held and releases it. The state is settled first, so a later append,
// finish or cancel returns early; the callback and the waiter come after the unlock because one
// that called back into the request would deadlock on the mutex.
void PhotoResourceFileRequest::endWith(std::unique_lock<std::mutex> &lock, std::exception_ptr error)
{
    m_writeError = error;
    m_cancelled = true;
    m_completed = true;
    auto waiter = std::exchange(m_waiter, nullptr);
    auto cancelTransfer = m_cancelTransfer;
    lock.unlock();
    m_file->close();
    if (cancelTransfer) {
        cancelTransfer();
    }
    if (waiter) {
        waiter->fail(error);
    }
}

void PhotoResourceFileRequest::append(const QByteArray &chunk)
{
    std::unique_lock lock(m_mutex);
    if (m_completed || m_writeError) {
        return;
    }
    const qint64 n = chunk.size();
    // Subtracting from the cap avoids overflowing the sum. With a cap of 10 and 8 bytes received,
    // a chunk of 3 gives 7 < 8 and ends the copy, while a chunk of 2 gives 8 < 8, which is false,
    // and is written.
    if (m_maximumBytes - n < m_receivedBytes) {
        endWith(lock, std::make_exception_ptr(LibraryFetchError(LibraryFetchError::Kind::TooLarge)));
        return;
    }
    if (m_file->write(chunk) != n) {
        endWith(lock, std::make_exception_ptr(FileWriteError(m_file->errorString().toStdString())));
        return;
    }
    m_receivedBytes += n;
}

void PhotoResourceFileRequest::finish(std::exception_ptr error)
{
    std::unique_lock lock(m_mutex);
    if (m_completed || !m_waiter) {
        return;
    }
    m_completed = true;
    auto waiter = std::exchange(m_waiter, nullptr);
    const std::exception_ptr outcome = m_writeError ? m_writeError : error;
    lock.unlock();
    // Closing flushes what was written; a failure to flush is a failure of the copy.
    const bool flushed = m_file->flush();
    m_file->close();
    // The transfer's own error is reported ahead of a failed flush.
    if (outcome) {
        waiter->fail(outcome);
    } else if (!flushed) {
        waiter->fail(FileWriteError("the temporary file could not be written"));
    } else {
        waiter->resolve();
    }
}

void PhotoResourceFileRequest::cancel()
{
    std::unique_lock lock(m_mutex);
    if (m_completed) {
        return;
    }
    endWith(lock, std::make_exception_ptr(CancelledError()));
}

qint64 PhotoResourceFileRequest::receivedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_receivedBytes;
}

QString temporaryMediaPath(const QString &extension)
{
    const QString suffix = extension.isEmpty() ? u"media"_s : extension;
    // A random UUID in the name keeps parallel exports from meeting at the same path.
    return QDir(QDir::tempPath())
        .filePath(u"hovella-media-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u'.' + suffix);
}

std::unique_ptr<QFile> createExclusiveFile(const QString &path)
{
    // O_EXCL | O_NOFOLLOW: in a shared temporary folder another user could have placed a link at this name.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return nullptr;
    }
    // Once opened, the QFile owns the descriptor and closes it. If opening fails it has not taken
    // it over, so the descriptor is closed by hand and the new empty file removed.
    auto file = std::make_unique<QFile>(path);
    if (!file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        removeTemporaryFile(path);
        return nullptr;
    }
    return file;
}

qint64 regularFileSize(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        throw LibraryFetchError(LibraryFetchError::Kind::Unreadable);
    }
    return info.size();
}

void removeTemporaryFile(const QString &path)
{
    // The result is ignored, so a file that is already gone is no error.
    QFile::remove(path);
}

namespace {

// The library's side of a resource transfer: the file read in chunks on a pool thread, each handed to the request.
void startCopy(const QString &source, std::shared_ptr<PhotoResourceFileRequest> request)
{
    // The flag is shared by the callback and the pool job, as either may outlive the other. It is
    // registered before the job starts, so an earlier cancellation is seen at the first loop test.
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    request->setCancelTransfer([stopped] {
        *stopped = true;
    });
    workPool(WorkPriority::UserInitiated).start([source, request, stopped] {
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly)) {
            request->finish(std::make_exception_ptr(LibraryFetchError(LibraryFetchError::Kind::Unreadable)));
            return;
        }
        while (!*stopped) {
            const QByteArray chunk = file.read(kCopyChunkBytes);
            // An empty read means either the end of the file or a read error; only the file's
            // error state tells them apart.
            if (chunk.isEmpty()) {
                if (file.error() != QFileDevice::NoError) {
                    request->finish(std::make_exception_ptr(LibraryFetchError(LibraryFetchError::Kind::Unreadable)));
                } else {
                    request->finish(nullptr);
                }
                return;
            }
            // If this chunk passes the cap, append ends the request, which sets the flag, and the
            // loop stops at its next test.
            request->append(chunk);
        }
    });
}

} // namespace

QCoro::Task<QString> resourceFile(FolderPhotoLibrary::Item item, qint64 maximumBytes, std::stop_token stop)
{
    if (maximumBytes < 1) {
        throw LibraryFetchError(LibraryFetchError::Kind::TooLarge);
    }
    // A file already over the cap fails before anything is copied; one that grows while it is copied fails at the
    // chunk that passes the cap.
    if (regularFileSize(item.id) > maximumBytes) {
        throw LibraryFetchError(LibraryFetchError::Kind::TooLarge);
    }
    const QString path = temporaryMediaPath(QFileInfo(item.id).suffix());
    auto file = createExclusiveFile(path);
    if (!file) {
        throw LibraryFetchError(LibraryFetchError::Kind::Unreadable);
    }
    auto request = std::make_shared<PhotoResourceFileRequest>(std::move(file), maximumBytes);
    auto waiter = std::make_shared<OneShot<void>>();
    std::exception_ptr failure;
    {
        // A stop that was requested earlier runs the callback right here, before the waiter is
        // installed. The enclosing block unregisters the callback before the outcome is examined.
        std::stop_callback onStop(stop, [request] {
            request->cancel();
        });
        if (request->install(waiter)) {
            startCopy(item.id, request);
        }
        auto waiting = waiter->wait();
        const auto waited = co_await settled(waiting);
        failure = waited.failure();
    }
    // A stop that arrives just after the copy completed still counts as a cancellation, so the
    // file is removed rather than returned.
    if (!failure && stop.stop_requested()) {
        failure = std::make_exception_ptr(CancelledError());
    }
    if (!failure) {
        try {
            // The finished file is measured on disk as well, independently of the bytes counted
            // during the copy.
            if (regularFileSize(path) > maximumBytes) {
                throw LibraryFetchError(LibraryFetchError::Kind::TooLarge);
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Each failure after the file was created ends here, so the caller owns a file only when it
    // receives a path.
    if (failure) {
        removeTemporaryFile(path);
        std::rethrow_exception(failure);
    }
    co_return path;
}

QCoro::Task<QByteArray> videoPosterJPEG(QString path, int side, std::stop_token stop)
{
    auto request = std::make_shared<PhotoValueRequest<QByteArray>>();
    auto waiter = std::make_shared<OneShot<QByteArray>>();
    // Lives until the coroutine ends, so a stop during the wait below still reaches the request.
    std::stop_callback onStop(stop, [request] {
        request->cancel();
    });
    if (request->install(waiter)) {
        auto grab = std::make_shared<VideoFrameGrab>();
        // Passes a cancellation on to the frame grab running on the pool thread.
        request->onCancel([grab] {
            grab->cancel();
        });
        workPool(WorkPriority::UserInitiated).start([request, grab, path, side] {
            const std::optional<QImage> frame = grab->run(path, kPosterAtSeconds, side);
            // A missing frame and a failed encoding both leave this empty and end as Unreadable.
            std::optional<QByteArray> jpeg = frame ? jpegData(*frame, kPosterQuality) : std::nullopt;
            if (jpeg) {
                request->finish(std::move(jpeg));
            } else {
                request->finish(std::nullopt,
                                std::make_exception_ptr(LibraryFetchError(LibraryFetchError::Kind::Unreadable)));
            }
        });
    }
    auto waiting = waiter->wait();
    co_return co_await std::move(waiting);
}

} // namespace hv::photos
