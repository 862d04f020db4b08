/*
 * Uploads photos and files as assets: each is declared to the back end, its bytes are sent, and an
 * unclear outcome is settled by asking for the stored asset. uploadPhoto and uploadAssetFile drive
 * the observable state, one run at a time: beginRun claims m_running, and either the success path
 * or endRun releases it. Both remember a declaration id until success, so a retry of the same
 * content declares under the same id. putFile leaves the state alone and reports its declarations
 * through a callback instead. Since the engine may be destroyed during a co_await, the runs check
 * a QPointer before touching members again.
 */
#include "Photos/AssetUploadEngine.h"

#include "Async/Cancellation.h"
#include "Async/Settled.h"
#include "CoreModels/Notifying.h"
#include "Networking/Failure.h"
#include "Networking/FailureText.h"
#include "Networking/Rest/APIFailure.h"
#include "Networking/Rest/AssetsAPI.h"
#include "Networking/Rest/FileError.h"
#include "Photos/Blurhash.h"
#include "Photos/DetachedWork.h"
#include "Photos/ImageCoding.h"
#include "Photos/Logging.h"

#include <QCryptographicHash>
#include <QPointer>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

// Enough for the blurhash, whose few components hold no fine detail, and much cheaper to encode
// than the full image.
constexpr int kPreviewSide = 64;

QString hashingStep()
{
    return QObject::tr("Hashing…");
}
QString uploadingStep()
{
    return QObject::tr("Uploading…");
}
QString verifyingStep()
{
    return QObject::tr("Verifying…");
}

} // namespace

AssetUploadEngine::AssetUploadEngine(std::shared_ptr<const AssetsAPI> api, Bearer bearer, QObject *parent)
    : QObject(parent)
    , m_api(std::move(api))
    , m_bearer(std::move(bearer))
{ }

void AssetUploadEngine::setState(State state)
{
    hv::setNotifying(m_state, std::move(state), this, &AssetUploadEngine::stateChanged);
}

QString AssetUploadEngine::sha256Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// Data that does not decode as an image gives no hash; the photo upload then goes on without one.
std::optional<QString> AssetUploadEngine::imageDataBlurhash(const QByteArray &data)
{
    const std::optional<QImage> thumbnail = photos::decodeImageData(data, kPreviewSide);
    if (!thumbnail) {
        return std::nullopt;
    }
    return Blurhash::encode(*thumbnail, 4, 3);
}

QString AssetUploadEngine::failureText(const std::exception_ptr &error)
{
    const Failure failure = Failure::from(error);
    if (failure.kind() == Failure::Kind::Other) {
        // A developer's text: it goes to the log, the user reads the table's sentence.
        qCInfo(lcPhotos, "asset upload failed: %s", qUtf8Printable(failure.detail()));
    }
    return FailureText::sentence(failure, FailureText::Teller::Upload);
}

// Returns the bearer token when the run was started. On an empty result the caller must return
// without calling endRun, because m_running may belong to another run.
std::optional<QString> AssetUploadEngine::beginRun(const QString &firstStep, const std::stop_token &stop)
{
    // The token check, the guard and the first state in one stretch: two overlapping requests cannot both start.
    const std::optional<QString> token = m_bearer ? m_bearer() : std::nullopt;
    if (!token) {
        setState(State::failed(tr("Not signed in.")));
        return std::nullopt;
    }
    // The state is left as it is, since it describes the run already in progress.
    if (m_running) {
        return std::nullopt;
    }
    if (stop.stop_requested()) {
        setState(State::idle());
        return std::nullopt;
    }
    m_running = true;
    setState(State::working(firstStep));
    return token;
}

// Uses no member of the engine and holds the port by shared_ptr, so it can finish after the engine
// is gone. The two callbacks carry what differs between photo and file: how the bytes are sent,
// and when a stored asset counts as this upload.
QCoro::Task<AssetUploadEngine::Uploaded>
AssetUploadEngine::declareAndUpload(std::shared_ptr<const AssetsAPI> api,
                                    CreateAssetBody body,
                                    QString token,
                                    Upload upload,
                                    std::function<bool(const AssetDTO &)> matches,
                                    std::stop_token stop)
{
    // The token is copied, not moved, because the lookup after a failed upload needs it again.
    auto declaring = api->createAsset(std::move(body), token, stop);
    CreateAssetResponseDTO declaration = co_await std::move(declaring);
    throwIfCancelled(stop);

    auto uploading = upload(*api, declaration, stop);
    // settled turns a thrown error into a value. The fallback has to await as well, and C++ allows
    // no co_await inside a catch block.
    auto stored = co_await settled(uploading);
    if (stored) {
        co_return Uploaded{std::move(declaration), std::move(stored).value()};
    }
    throwIfCancelled(stop);
    // The bytes may have arrived although the answer did not: ask the back end.
    auto fetching = api->assetMeta(declaration.asset.id, std::move(token), stop);
    AssetDTO fetched = co_await std::move(fetching);
    // An asset that does not match proves nothing arrived, so the caller gets the upload's own
    // error. If the lookup itself fails, its error is thrown from the await above.
    if (!matches(fetched)) {
        stored.rethrow();
    }
    co_return Uploaded{std::move(declaration), std::move(fetched)};
}

namespace {

// True when the back end holds this file complete: same id, ready, and equal in kind, type and
// size. Content is not compared.
bool storedAs(const AssetDTO &asset, const AssetID &id, const UploadableAssetFile &file)
{
    return asset.id == id && asset.isReady() && asset.kind == file.kind && asset.mime == file.mime
           && asset.bytes == file.byteCount;
}

// Outcome of checking an earlier declaration. With stored set there is nothing left to upload;
// with forgotten set a fresh declaration is needed; with neither, the old declaration still stands
// and its bytes are sent again.
struct Reuse
{
    std::optional<AssetDTO> stored; //!< the earlier declaration, uploaded
    bool forgotten = false; //!< the earlier declaration is gone
};

//! Whether the declaration an earlier try made still serves: it does when the back end holds it uploaded. One that
//! is gone is forgotten; one in another shape is removed first, so the item's next declaration starts clean.
// The upload awaits it at once, over the port it was given.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
QCoro::Task<Reuse> reusedDeclaration(const AssetsAPI &api,
                                     QString bearer,
                                     AssetUploadEngine::DeclaredFile item,
                                     AssetUploadEngine::DeclarationChanged changed,
                                     std::stop_token stop)
{
    // Requires item.declared to be set, which putFile checks before calling.
    const CreateAssetResponseDTO declared = *item.declared;
    AssetDTO stored;
    try {
        stored = co_await api.assetMeta(declared.asset.id, bearer, stop);
    } catch (const APIFailure &failure) {
        // Only a 404 shows that the asset is gone. Other failures, such as a 500, are thrown on
        // and leave the caller's record in place.
        if (failure.kind() == APIFailure::Kind::Status && failure.httpStatus() == 404) {
            throwIfCancelled(stop);
            changed(std::nullopt);
            co_return Reuse{std::nullopt, true};
        }
        throw;
    }
    throwIfCancelled(stop);
    if (storedAs(stored, declared.asset.id, item.file)) {
        co_return Reuse{stored, false};
    }
    if (stored.id == declared.asset.id && !stored.isReady() && stored.kind == item.file.kind
        && stored.mime == item.file.mime) {
        co_return Reuse{}; // declared again under the same declaration id, and uploaded again
    }
    // Removed before it is forgotten: if the removal fails, the record survives and the next try
    // finds the same declaration again.
    co_await api.removeAsset(declared.asset.id, bearer, stop);
    throwIfCancelled(stop);
    changed(std::nullopt);
    co_return Reuse{std::nullopt, true};
}

} // namespace

// The caller's assets port outlives the upload it awaits.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
QCoro::Task<AssetDTO> AssetUploadEngine::putFile(const AssetsAPI &api,
                                                 QString bearer,
                                                 DeclaredFile item,
                                                 DeclarationChanged changed,
                                                 std::stop_token stop)
{
    const UploadableAssetFile file = item.file;
    if (item.declared) {
        auto reusing = reusedDeclaration(api, bearer, item, changed, stop);
        Reuse reused = co_await std::move(reusing);
        if (reused.stored) {
            co_return std::move(*reused.stored);
        }
        throwIfCancelled(stop);
        if (reused.forgotten) {
            // Without this, the id check after createAsset would compare the new asset with the
            // one that is gone and throw.
            item.declared.reset();
        }
    }
    // A named body: GCC 12 can destroy a braced temporary inside a co_await expression twice.
    const CreateAssetBody
        body{item.declarationID, file.kind, file.mime, file.byteCount, file.blurhash, file.width, file.height};
    const CreateAssetResponseDTO declared = co_await api.createAsset(body, bearer, stop);
    // Checked before anything is told: a run stopped while it declared may have outlived whoever keeps the record.
    throwIfCancelled(stop);
    // Declaring again under one declaration id must lead to the same asset. If the earlier try got
    // asset A and this one gets B, the run fails before the caller's record is replaced.
    if (item.declared && item.declared->asset.id != declared.asset.id) {
        throw APIFailure::decoding(u"the back end declared another asset under the same declaration id"_s);
    }
    // Told before the first byte is sent, so an upload that breaks off leaves a record from which
    // the next try can continue.
    changed(declared);
    auto uploading = api.uploadAssetFile(file.filePath, declared, file.kind, file.mime, kPartConcurrency, stop);
    auto uploaded = co_await settled(uploading);
    // Tested before the result: a stop request ends the run as cancelled even if the upload
    // succeeded.
    throwIfCancelled(stop);
    if (!uploaded) {
        // The upload may have completed on the back end although its answer was lost.
        auto asking = api.assetMeta(declared.asset.id, bearer, stop);
        // Settled too, so a failed lookup does not hide the upload's error, which is rethrown
        // below.
        auto stored = co_await settled(asking);
        throwIfCancelled(stop);
        if (stored && storedAs(*stored, declared.asset.id, file)) {
            co_return std::move(stored).value();
        }
        uploaded.rethrow();
    }
    // A successful answer is checked as well: if 1000 bytes were declared and 900 are reported as
    // stored, the upload counts as failed.
    if (!storedAs(*uploaded, declared.asset.id, file)) {
        throw APIFailure::decoding(u"the stored asset does not match the upload"_s);
    }
    co_return std::move(*uploaded);
}

void AssetUploadEngine::endRun(std::exception_ptr error, const std::stop_token &stop)
{
    // Released before the state changes, so a listener that reacts to the new state can start the
    // next run at once.
    m_running = false;
    if (!error) {
        return;
    }
    // The remembered declaration stays, so that the next try declares under the same id.
    if (isCancellation(error) || stop.stop_requested()) {
        // A stop request takes precedence: an error that arrives after one, such as a broken
        // connection, is not shown as a failure.
        setState(State::idle());
        return;
    }
    qCInfo(lcPhotos, "asset upload failed: %s", qUtf8Printable(failureText(error)));
    setState(State::failed(failureText(error)));
}

// Wraps runPhotoUpload so that whatever it throws ends in endRun. On success there is nothing left
// to do here, because the inner coroutine has already released the run and set the final state.
QCoro::Task<void> AssetUploadEngine::uploadPhoto(UploadablePhoto photo, std::stop_token stop)
{
    const std::optional<QString> token = beginRun(hashingStep(), stop);
    if (!token) {
        co_return;
    }

    QPointer self(this);
    auto uploading = runPhotoUpload(std::move(photo), *token, stop);
    const auto uploaded = co_await settled(uploading);
    if (self && !uploaded) {
        endRun(uploaded.failure(), stop);
    }
}

QCoro::Task<void> AssetUploadEngine::runPhotoUpload(UploadablePhoto photo, QString token, std::stop_token stop)
{
    QPointer self(this);
    // The lambda captures only the photo's data, so hashing does not depend on the engine staying
    // alive.
    auto hashing = photos::runDetached(photos::WorkPriority::UserInitiated, [data = photo.data] {
        return PhotoHashes{sha256Hex(data), imageDataBlurhash(data)};
    });
    const PhotoHashes hashes = co_await std::move(hashing);
    if (!self) {
        co_return;
    }
    // Comes after the self check: the throw reaches uploadPhoto, which again looks at its own
    // pointer before using the engine.
    throwIfCancelled(stop);
    setState(State::working(uploadingStep()));

    // The content hash decides whether this is a retry. The same bytes after a failure keep the
    // old id; a different photo gets a new one, and the earlier photo's id is given up.
    if (!m_retryDeclaration || m_retryDeclaration->sha256 != hashes.sha256) {
        hv::setNotifying(m_retryDeclaration,
                         std::optional(PhotoDeclaration{hashes.sha256, QUuid::createUuid()}),
                         this,
                         &AssetUploadEngine::retryDeclarationChanged);
    }
    CreateAssetBody body{m_retryDeclaration->id,
                         u"image"_s,
                         photo.mime,
                         photo.data.size(),
                         hashes.blurhash,
                         photo.width,
                         photo.height};
    // A local copy of the pointer keeps the port available for the download after the upload has
    // been awaited.
    const auto api = m_api;
    auto uploading = declareAndUpload(
        api,
        std::move(body),
        token,
        [data = photo.data, mime = photo.mime](const AssetsAPI &assets,
                                               const CreateAssetResponseDTO &declaration,
                                               std::stop_token uploadStop) {
            return assets.uploadAssetBlob(data, declaration.uploadURL, declaration.uploadToken, mime, uploadStop);
        },
        [size = photo.data.size(), digest = hashes.sha256](const AssetDTO &fetched) {
            // The digest must be present and equal: an asset reported without a sha256 does not
            // match, even if its size is right.
            return fetched.isReady() && fetched.bytes == size && fetched.sha256 == std::optional(digest);
        },
        stop);
    const auto [declaration, stored] = co_await std::move(uploading);
    if (!self) {
        co_return;
    }

    // From here on the bytes are stored. A stop or a failed download still ends the run without
    // success and keeps the declaration id for the next try.
    throwIfCancelled(stop);
    setState(State::working(verifyingStep()));
    auto downloading = api->downloadAssetBlob(declaration.downloadURL, declaration.downloadToken, stop);
    const QByteArray downloaded = co_await std::move(downloading);
    if (!self) {
        co_return;
    }
    throwIfCancelled(stop);
    m_running = false;
    // The second value tells whether the downloaded bytes equal the photo. A difference does not
    // fail the run; it ends as done with false.
    setState(State::done(stored, downloaded == photo.data));
    // Cleared only on success, so a later upload of the same photo is declared under a new id.
    hv::setNotifying(m_retryDeclaration,
                     std::optional<PhotoDeclaration>(),
                     this,
                     &AssetUploadEngine::retryDeclarationChanged);
}

QCoro::Task<void> AssetUploadEngine::uploadAssetFile(UploadableAssetFile file, std::stop_token stop)
{
    const std::optional<QString> token = beginRun(uploadingStep(), stop);
    if (!token) {
        co_return;
    }
    // Identifies a retry without reading the file, for example "/tmp/a.mp4|1000|video|video/mp4".
    // A change in any of the four parts leads to a new declaration id.
    const QString fingerprint =
        file.filePath + u'|' + QString::number(file.byteCount) + u'|' + file.kind + u'|' + file.mime;
    if (!m_retryFileDeclaration || m_retryFileDeclaration->fingerprint != fingerprint) {
        hv::setNotifying(m_retryFileDeclaration,
                         std::optional(FileDeclaration{fingerprint, QUuid::createUuid()}),
                         this,
                         &AssetUploadEngine::retryFileDeclarationChanged);
    }

    // Taken before the first suspension, while the engine certainly exists.
    QPointer self(this);
    CreateAssetBody
        body{m_retryFileDeclaration->id, file.kind, file.mime, file.byteCount, file.blurhash, file.width, file.height};
    auto uploading = declareAndUpload(
        m_api,
        std::move(body),
        *token,
        [file](const AssetsAPI &assets, const CreateAssetResponseDTO &declaration, std::stop_token uploadStop) {
            return assets
                .uploadAssetFile(file.filePath, declaration, file.kind, file.mime, kPartConcurrency, uploadStop);
        },
        [file](const AssetDTO &fetched) {
            // No digest was computed for a file, so kind, type and size have to match instead.
            return fetched.isReady() && fetched.kind == file.kind && fetched.mime == file.mime
                   && fetched.bytes == file.byteCount;
        },
        stop);
    const auto uploaded = co_await settled(uploading);
    if (!self) {
        co_return;
    }
    if (!uploaded) {
        endRun(uploaded.failure(), stop);
        co_return;
    }
    m_running = false;
    // The false says that the stored bytes were not compared: files, unlike photos, are not
    // downloaded again.
    setState(State::done(uploaded->stored, false));
    hv::setNotifying(m_retryFileDeclaration,
                     std::optional<FileDeclaration>(),
                     this,
                     &AssetUploadEngine::retryFileDeclarationChanged);
}

} // namespace hv

#include "moc_AssetUploadEngine.cpp"
