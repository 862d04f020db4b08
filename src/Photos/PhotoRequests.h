#pragma once

#include "Async/Cancellation.h"
#include "Async/OneShot.h"
#include "Photos/FolderPhotoLibrary.h"

#include <QCoroTask>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <vector>

namespace hv::photos {

//! What every photo request shares: one awaiting caller, resumed exactly once (by the result, by a cancellation or
//! by a refused late start), and a lock that guards the request's fields. No resumption, cancellation step or file
//! close runs while the lock is held.
template <typename T> class PhotoRequestBase
{
public:
    //! Installs the awaiting caller; false (and `waiter` failed with the cancellation error) when the request was
    //! cancelled or completed before, in which case the starter starts nothing.
    bool install(std::shared_ptr<OneShot<T>> waiter)
    {
        std::unique_lock lock(m_mutex);
        if (!m_cancelled && !m_completed) {
            m_waiter = std::move(waiter);
            return true;
        }
        m_completed = true;
        lock.unlock();
        waiter->fail(CancelledError());
        return false;
    }

protected:
    mutable std::mutex m_mutex;
    std::shared_ptr<OneShot<T>> m_waiter;
    bool m_cancelled = false;
    bool m_completed = false;
};

//! A request that yields one value from work running on another thread.
template <typename T> class PhotoValueRequest : public PhotoRequestBase<T>
{
public:
    //! Delivers the value (or error) to the installed caller; ignored when already completed.
    void finish(std::optional<T> value, std::exception_ptr error = nullptr)
    {
        std::unique_lock lock(this->m_mutex);
        if (this->m_completed || !this->m_waiter) {
            return;
        }
        this->m_completed = true;
        auto waiter = std::exchange(this->m_waiter, nullptr);
        m_cancellationSteps.clear();
        lock.unlock();
        if (error || !value) {
            waiter->fail(error ? error : std::make_exception_ptr(std::runtime_error("no value")));
        } else {
            waiter->resolve(std::move(*value));
        }
    }

    //! Stops the work started so far (each registered step, in order) and fails the caller with the cancellation
    //! error; nothing once completed.
    void cancel()
    {
        std::unique_lock lock(this->m_mutex);
        if (this->m_completed) {
            return;
        }
        this->m_cancelled = true;
        this->m_completed = true;
        auto waiter = std::exchange(this->m_waiter, nullptr);
        auto steps = std::exchange(m_cancellationSteps, {});
        lock.unlock();
        for (auto &step : steps) {
            step();
        }
        if (waiter) {
            waiter->fail(CancelledError());
        }
    }

    //! Keeps a step that stops a piece of started work; runs it at once when the request is already cancelled, and
    //! drops it once the request completed.
    void onCancel(std::function<void()> step)
    {
        std::unique_lock lock(this->m_mutex);
        if (this->m_cancelled) {
            lock.unlock();
            step();
            return;
        }
        if (!this->m_completed) {
            m_cancellationSteps.push_back(std::move(step));
        }
    }

private:
    std::vector<std::function<void()>> m_cancellationSteps;
};

//! A request whose data arrives in chunks and is written into a file under a byte cap. A chunk that would take
//! the total past the cap is not written: the request ends with `TooLarge` and stops the transfer.
class PhotoResourceFileRequest : public PhotoRequestBase<void>
{
public:
    PhotoResourceFileRequest(std::unique_ptr<QFile> file, qint64 maximumBytes);

    //! Stores the step that stops the transfer once it runs; runs it at once when already cancelled.
    void setCancelTransfer(std::function<void()> cancelTransfer);
    void append(const QByteArray &chunk);
    void finish(std::exception_ptr error);
    void cancel();

    qint64 receivedBytes() const;

private:
    void endWith(std::unique_lock<std::mutex> &lock, std::exception_ptr error);

    std::unique_ptr<QFile> m_file; // fixed at creation; written under the lock, closed after completion
    const qint64 m_maximumBytes;
    std::function<void()> m_cancelTransfer;
    qint64 m_receivedBytes = 0;
    std::exception_ptr m_writeError;
};

//! A new temporary file name: the temporary folder, "hovella-media-", a new UUID in upper case, "." and the
//! extension ("media" when empty).
QString temporaryMediaPath(const QString &extension);
//! Creates `path` exclusively (never through an existing file or link), readable by this user only.
std::unique_ptr<QFile> createExclusiveFile(const QString &path);
//! The size of a regular file; `Unreadable` for anything else.
qint64 regularFileSize(const QString &path);
//! Removes a file, ignoring a failure.
void removeTemporaryFile(const QString &path);

//! The library item's file copied into a new temporary file, under `maximumBytes`. The caller owns the file.
//! Throws `LibraryFetchError` (TooLarge for a limit below 1 or a larger file, Unreadable), a file error, or
//! `CancelledError` when `stop` fires; on every failure no file is left.
QCoro::Task<QString> resourceFile(FolderPhotoLibrary::Item item, qint64 maximumBytes, std::stop_token stop = {});

//! A JPEG (quality 70) of the video's frame at 0.1 seconds, at most `side` pixels wide and high. Throws
//! `LibraryFetchError::Unreadable` when no frame can be made, or `CancelledError`.
QCoro::Task<QByteArray> videoPosterJPEG(QString path, int side, std::stop_token stop = {});

} // namespace hv::photos
