/*
 * Takes a picked picture from file to stored photo, and starts sign-out. `pickPhoto` raises the
 * saving flag and detaches `runPick`, which loads the bytes, has them converted on a pool thread,
 * then saves the result and updates the sheet. The detached coroutines hold weak pointers and
 * copies, so they can outlive the sheet and must check each pointer after waiting. Failed loading
 * and failed conversion end in the same error text.
 */
#include "Features/PartyList/Profile/ProfileSheetModel.h"

#include "Async/Detach.h"
#include "Async/OneShot.h"
#include "CoreModels/Notifying.h"
#include "Features/PartyList/Profile/ProfilePhotoStore.h"
#include "Session/SessionController.h"

#include <QFile>
#include <QThreadPool>

namespace hv::partylist {

namespace {

// Both the read and the conversion run on a pool thread; the result is posted back to the awaiting thread.
template <typename T, typename F> QCoro::Task<T> offMainThread(F work)
{
    // Shared by the pool job and the waiting coroutine, so it lives until both have let go of it.
    auto result = std::make_shared<OneShot<T>>();
    QThreadPool::globalInstance()->start([result, work] {
        try {
            result->resolve(work());
        } catch (...) {
            // An exception must not leave a pool job, so it is handed over to the side that waits.
            result->fail(std::current_exception());
        }
    });
    auto waiting = result->wait();
    co_return co_await std::move(waiting);
}

QCoro::Task<QByteArray> readFile(QUrl file)
{
    // A URL that is not a local file gives an empty path; opening then fails and the result is
    // empty bytes, as for an unreadable file.
    const QString path = file.toLocalFile();
    auto reading = offMainThread<QByteArray>([path] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    });
    co_return co_await std::move(reading);
}

} // namespace

ProfileSheetModel::ProfileSheetModel(UserDTO user,
                                     SessionController *session,
                                     ProfilePhotoStore *photos,
                                     PictureLoader loader,
                                     QObject *parent)
    : QObject(parent)
    , m_user(std::move(user))
    , m_session(session)
    , m_photos(photos)
    , m_loader(loader ? std::move(loader) : PictureLoader(&readFile))
{ }

QString ProfileSheetModel::loadFailureText()
{
    return tr("Couldn't load that photo. Try another.");
}

void ProfileSheetModel::pickPhoto(const QUrl &file)
{
    if (m_saving || file.isEmpty()) {
        return;
    }
    // Raised before the work is detached, so a second pick is turned away until `runPick` lowers
    // it on either of its ways out.
    setSaving(true);
    setPhotoError(std::nullopt);
    // The loader and user id are copied and the objects passed as weak pointers, so the coroutine
    // does not depend on `this`.
    detach(runPick(QPointer(this), m_photos, m_user.id, m_loader, file));
}

QCoro::Task<void> ProfileSheetModel::runPick(QPointer<ProfileSheetModel> self,
                                             QPointer<ProfilePhotoStore> photos,
                                             UserID user,
                                             PictureLoader loader,
                                             QUrl file)
{
    QByteArray bytes;
    try {
        auto loading = loader(file);
        bytes = co_await std::move(loading);
    } catch (const std::exception &) {
        // A loader that throws is treated like one that returns nothing: the conversion is skipped
        // and the error shown.
        bytes.clear();
    }
    std::optional<ProfilePhotoCandidate> candidate;
    if (!bytes.isEmpty()) {
        auto making = offMainThread<std::optional<ProfilePhotoCandidate>>([bytes] {
            return ProfilePhotoCandidate::make(bytes);
        });
        candidate = co_await std::move(making);
    }
    if (!candidate) {
        if (self) {
            // The error is set before saving ends, so whoever reacts to the end of saving already
            // sees it.
            self->setPhotoError(loadFailureText());
            self->setSaving(false);
        }
        co_return;
    }
    // Saved even when the sheet has closed meanwhile: the user chose this photo.
    if (photos) {
        photos->save(candidate->jpeg, user);
    }
    if (self) {
        // `exchange` returns the old value, so the signal is sent for the first saved photo only;
        // later ones reach the views through the store's `photoChanged`. The save comes first, so
        // the photo is in the store when the preview appears.
        if (!std::exchange(self->m_hasPreview, true)) {
            Q_EMIT self->previewChanged();
        }
        self->setSaving(false);
    }
}

void ProfileSheetModel::signOut()
{
    if (m_signingOut) {
        return;
    }
    // Nothing here lowers this flag again: one sheet starts sign-out at most once.
    m_signingOut = true;
    Q_EMIT signingOutChanged();
    detach(runSignOut(m_session));
}

QCoro::Task<void> ProfileSheetModel::runSignOut(QPointer<SessionController> session)
{
    // The session may be gone before the sheet; there is nothing to sign out of then.
    if (session) {
        auto signingOut = session->signOut();
        co_await std::move(signingOut);
    }
}

void ProfileSheetModel::done()
{
    Q_EMIT dismissRequested();
}

void ProfileSheetModel::setSaving(bool saving)
{
    hv::setNotifying(m_saving, saving, this, &ProfileSheetModel::savingChanged);
}

void ProfileSheetModel::setPhotoError(std::optional<QString> error)
{
    hv::setNotifying(m_photoError, std::move(error), this, &ProfileSheetModel::photoErrorChanged);
}

} // namespace hv::partylist

#include "moc_ProfileSheetModel.cpp"
