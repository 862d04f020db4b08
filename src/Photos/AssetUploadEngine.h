#pragma once

#include "CoreModels/AssetRecords.h"
#include "Networking/Rest/RequestBodies.h"
#include "Photos/PhotoLibraryRecords.h"

#include <QCoroTask>

#include <QObject>
#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace hv {

class AssetsAPI;

//! Puts one photo or one prepared media file onto the back end's asset store: declare, upload, and (for a photo)
//! download the stored copy to verify it. When the upload request fails the engine asks whether the asset
//! arrived anyway, and accepts it when it matches. One run at a time; its progress is `state`. Lives on the main
//! thread.
class AssetUploadEngine : public QObject
{
    Q_OBJECT
    Q_PROPERTY(hv::AssetUploadEngine::Phase phase READ phase NOTIFY stateChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged)
    Q_PROPERTY(bool verified READ verified NOTIFY stateChanged)

public:
    enum class Phase { Idle, Working, Done, Failed };
    Q_ENUM(Phase)

    struct State
    {
        Phase phase = Phase::Idle;
        QString text; //!< the step while Working ("Hashing…"), the sentence when Failed
        std::optional<AssetDTO> asset; //!< when Done
        bool verified = false; //!< when Done: the stored bytes were downloaded and found identical

        static State idle() { return {}; }
        static State working(QString step) { return {Phase::Working, std::move(step), std::nullopt, false}; }
        static State done(AssetDTO asset, bool verified) { return {Phase::Done, {}, std::move(asset), verified}; }
        static State failed(QString sentence) { return {Phase::Failed, std::move(sentence), std::nullopt, false}; }
        bool operator==(const State &) const = default;
    };

    struct PhotoDeclaration
    {
        QString sha256;
        QUuid id;
        bool operator==(const PhotoDeclaration &) const = default;
    };
    struct FileDeclaration
    {
        QString fingerprint;
        QUuid id;
        bool operator==(const FileDeclaration &) const = default;
    };

    using Bearer = std::function<std::optional<QString>()>;

    //! Files go up with this many parts in flight at most.
    static constexpr int kPartConcurrency = 3;

    AssetUploadEngine(std::shared_ptr<const AssetsAPI> api, Bearer bearer, QObject *parent = nullptr);

    //! Hashes, declares, uploads and verifies `photo`. The outcome is the final state; cancelling `stop` ends the
    //! run in Idle. A request while a run is going is dropped.
    QCoro::Task<void> uploadPhoto(UploadablePhoto photo, std::stop_token stop = {});
    //! Declares and uploads `file` (in parts when the back end asks for it); not downloaded again.
    QCoro::Task<void> uploadAssetFile(UploadableAssetFile file, std::stop_token stop = {});

    const State &state() const { return m_state; }
    Phase phase() const { return m_state.phase; }
    QString statusText() const { return m_state.text; }
    bool verified() const { return m_state.verified; }
    const std::optional<PhotoDeclaration> &retryDeclaration() const { return m_retryDeclaration; }
    const std::optional<FileDeclaration> &retryFileDeclaration() const { return m_retryFileDeclaration; }

    //! One item of a caller that keeps a declaration per item across tries (the chat's tray does).
    struct DeclaredFile
    {
        UploadableAssetFile file;
        QUuid declarationID; //!< the same on every try of the item
        std::optional<CreateAssetResponseDTO> declared; //!< what an earlier try declared
    };
    //! Told each change of the item's declaration: made (a value) or gone (none). Never called once the run is
    //! stopped, so whoever owns the record may be gone by then.
    using DeclarationChanged = std::function<void(const std::optional<CreateAssetResponseDTO> &)>;

    //! Puts `item` on the asset store outside the engine's own run: keeps an earlier declaration the back end holds
    //! as uploaded, removes one it holds in another shape, declares (again under the same id), uploads in parts,
    //! and accepts an asset that arrived although the answer was lost. Throws the failure; `api` must outlive it.
    static QCoro::Task<AssetDTO>
    putFile(const AssetsAPI &api, QString bearer, DeclaredFile item, DeclarationChanged changed, std::stop_token stop);

    //! The sentence the user reads for a failed run.
    static QString failureText(const std::exception_ptr &error);

    //! Lower-case hexadecimal SHA-256 of `data`, 64 characters.
    static QString sha256Hex(const QByteArray &data);
    //! The 4 by 3 preview hash of encoded image bytes, from a thumbnail of at most 64 pixels; absent when the
    //! bytes do not decode.
    static std::optional<QString> imageDataBlurhash(const QByteArray &data);

Q_SIGNALS:
    void stateChanged();
    void retryDeclarationChanged();
    void retryFileDeclarationChanged();

private:
    struct PhotoHashes
    {
        QString sha256;
        std::optional<QString> blurhash;
    };

    struct Uploaded
    {
        CreateAssetResponseDTO declaration;
        AssetDTO stored;
    };
    using Upload =
        std::function<QCoro::Task<AssetDTO>(const AssetsAPI &, const CreateAssetResponseDTO &, std::stop_token)>;

    //! Declares `body`, then runs `upload` against the declaration. When the upload fails, the asset as the back end
    //! holds it counts as stored if `matches` accepts it; otherwise the upload's failure (or the fetch's own) is
    //! thrown again.
    static QCoro::Task<Uploaded> declareAndUpload(std::shared_ptr<const AssetsAPI> api,
                                                  CreateAssetBody body,
                                                  QString token,
                                                  Upload upload,
                                                  std::function<bool(const AssetDTO &)> matches,
                                                  std::stop_token stop);
    //! The photo's hashing, upload and check against what the back end hands back, each step shown in the state;
    //! returns quietly once the engine is gone, and throws the failure for the run to end with.
    QCoro::Task<void> runPhotoUpload(UploadablePhoto photo, QString token, std::stop_token stop);
    void setState(State state);
    void endRun(std::exception_ptr error, const std::stop_token &stop);
    //! The token of a run that starts with `firstStep`; absent when none starts (no token, one is running, or
    //! `stop` has fired), with the state saying why where it should.
    std::optional<QString> beginRun(const QString &firstStep, const std::stop_token &stop);

    std::shared_ptr<const AssetsAPI> m_api;
    Bearer m_bearer;
    State m_state;
    // Separate from `state`: a request made without a token overwrites the state with its failure while a run
    // goes on, and must not let a second run start beside it.
    bool m_running = false;
    std::optional<PhotoDeclaration> m_retryDeclaration;
    std::optional<FileDeclaration> m_retryFileDeclaration;
};

} // namespace hv
