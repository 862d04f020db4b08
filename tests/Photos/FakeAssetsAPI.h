/*
 * Stands in for the asset endpoints, so a test can drive uploads without a network. The calls
 * share one pattern: note the request, wait a turn, throw if a stop was requested, throw the
 * failure set for that kind of call if there is one, and otherwise answer from the public fields.
 * A test fills those fields beforehand and reads `calls` and `lastUpload` afterwards. The
 * overrides are const, which is why these two are mutable.
 */
#pragma once

#include "Async/NextTurn.h"
#include "Async/OneShot.h"
#include "Networking/Rest/APIFailure.h"
#include "Networking/Rest/AssetsAPI.h"

#include <QCryptographicHash>

#include <memory>
#include <optional>

namespace hv::test {

//! The asset endpoints as the upload engine sees them: answers on a later turn, records what it was asked, and
//! fails where a test says so. `upload` may be held open with `holdUploads`.
class FakeAssetsAPI final : public AssetsAPI
{
public:
    struct Calls
    {
        QList<CreateAssetBody> declarations;
        int uploads = 0;
        int fileUploads = 0;
        int fetches = 0;
        int downloads = 0;
        QList<int> partConcurrency;
        QList<AssetID> removed;
    };

    FakeAssetsAPI()
    {
        declaration.asset.id = AssetID(QUuid::createUuid());
        declaration.asset.state = QStringLiteral("pending");
        declaration.uploadURL = QStringLiteral("/v1/assets/x/blob");
        declaration.downloadURL = QStringLiteral("/v1/assets/x/blob");
        declaration.uploadToken = QStringLiteral("up");
        declaration.downloadToken = QStringLiteral("down");
    }

    //! The asset as stored after an upload of `bytes`.
    AssetDTO stored(const QByteArray &bytes,
                    QString kind = QStringLiteral("image"),
                    QString mime = QStringLiteral("image/jpeg")) const
    {
        // Starts from the declared asset, so the answer keeps the id the caller was given; size
        // and hash come from the real bytes.
        AssetDTO asset = declaration.asset;
        asset.kind = std::move(kind);
        asset.mime = std::move(mime);
        asset.bytes = bytes.size();
        asset.sha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        asset.state = QStringLiteral("ready");
        return asset;
    }

    QCoro::Task<CreateAssetResponseDTO>
    createAsset(CreateAssetBody body, QString, std::stop_token stop = {}) const override
    {
        // Recorded before the first suspension, so a call that is later cancelled or fails still
        // shows up in `calls`.
        calls.declarations.append(body);
        co_await nextTurn();
        // Cancellation is checked before the scripted failure, so a stopped call ends as cancelled
        // even when `declareFailure` is set.
        throwIfCancelled(stop);
        if (declareFailure) {
            throw *declareFailure;
        }
        co_return declaration;
    }
    QCoro::Task<AssetDTO>
    uploadAssetBlob(QByteArray content, QString, QString, QString, std::stop_token stop = {}) const override
    {
        ++calls.uploads;
        lastUpload = content;
        co_await nextTurn();
        // `held` is read after the turn, so a hold set between the call and its resumption still
        // catches this upload. The stop token goes into the wait and is checked again afterwards.
        if (held) {
            auto waiting = held->wait(stop);
            co_await std::move(waiting);
        }
        throwIfCancelled(stop);
        if (uploadFailure) {
            throw *uploadFailure;
        }
        co_return stored(content);
    }
    QCoro::Task<AssetDTO> uploadAssetFile(QString,
                                          CreateAssetResponseDTO,
                                          QString kind,
                                          QString mime,
                                          int parts,
                                          std::stop_token stop = {}) const override
    {
        ++calls.fileUploads;
        calls.partConcurrency.append(parts);
        co_await nextTurn();
        throwIfCancelled(stop);
        if (uploadFailure) {
            throw *uploadFailure;
        }
        // The path is never opened: the answer describes `fileContent`, with the caller's kind and
        // type. `holdUploads` has no effect here.
        co_return stored(fileContent, kind, mime);
    }
    QCoro::Task<QByteArray> downloadAssetBlob(QString, QString, std::stop_token stop = {}) const override
    {
        ++calls.downloads;
        co_await nextTurn();
        throwIfCancelled(stop);
        // Unless a test sets `downloaded`, the last blob upload comes back, or an empty array when
        // there was none.
        co_return downloaded.value_or(lastUpload);
    }
    QCoro::Task<QByteArray>
    downloadAssetBlobWithin(QString url, QString token, qint64, std::stop_token stop = {}) const override
    {
        // The qint64 argument is ignored, and the call counts once in `downloads`.
        return downloadAssetBlob(std::move(url), std::move(token), std::move(stop));
    }
    QCoro::Task<void> removeAsset(AssetID asset, QString, std::stop_token stop = {}) const override
    {
        calls.removed.append(asset);
        co_await nextTurn();
        throwIfCancelled(stop);
    }
    QCoro::Task<AssetDTO> assetMeta(AssetID, QString, std::stop_token stop = {}) const override
    {
        ++calls.fetches;
        co_await nextTurn();
        throwIfCancelled(stop);
        if (fetchFailure) {
            throw *fetchFailure;
        }
        // Without `fetched` the declared asset is returned, so by default its state is still
        // "pending" after an upload.
        co_return fetched.value_or(declaration.asset);
    }

    //! Uploads wait until `releaseUploads`.
    void holdUploads() { held = std::make_shared<OneShot<void>>(); }
    // Needs an earlier `holdUploads`, since `held` starts out null.
    void releaseUploads() { held->resolve(); }

    CreateAssetResponseDTO declaration;
    std::optional<APIFailure> declareFailure;
    std::optional<APIFailure> uploadFailure;
    std::optional<APIFailure> fetchFailure;
    std::optional<AssetDTO> fetched;
    std::optional<QByteArray> downloaded;
    QByteArray fileContent;
    mutable Calls calls;
    mutable QByteArray lastUpload;
    std::shared_ptr<OneShot<void>> held;
};

} // namespace hv::test
