#pragma once

#include "Async/TaskHandle.h"
#include "CoreModels/AssetRecords.h"
#include "Features/Chat/ChatContext.h"
#include "Features/Chat/ChatStagingJournal.h"
#include "Features/Chat/ChatStoreError.h"
#include "Features/Chat/ChatStoreRecords.h"
#include "Photos/AssetUploadEngine.h"

#include <QCoroTask>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

namespace hv {

//! The composer's tray: picked media imported into files of the chat's own, each uploaded through the asset store
//! as soon as it is staged, within a budget of items and bytes. A tray item's file and declared asset go when the
//! item goes; an item a send plan carries leaves the tray but keeps both until the plan is delivered or dropped.
class ChatStaging : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString mediaErrorMessage READ mediaErrorMessage NOTIFY mediaErrorChanged)

public:
    static constexpr int maxStagedItems = 4;
    static constexpr qint64 maxImageBytes = 26'214'400;
    static constexpr qint64 maxVideoBytes = 209'715'200;
    static constexpr qint64 maxStagedBytes = 262'144'000;
    static constexpr qint64 maxPreviewBytes = 1'048'576;
    static constexpr int uploadPartConcurrency = AssetUploadEngine::kPartConcurrency;
    //! Exports a picked item into a file of at most the given bytes; the file is the tray's once returned.
    using MediaImport = std::function<QCoro::Task<ChatMediaSelection>(qint64 byteLimit, std::stop_token)>;

    //! Items an earlier run of the app left in the journal (it was killed while they were staged or sending) are
    //! cleared away: their files removed, their assets deleted, and the tray says they were not sent.
    explicit ChatStaging(ChatContext context, QObject *parent = nullptr);
    //! Staged files are the tray's own and go with it.
    ~ChatStaging() override;

    //! The media in the composer tray.
    const QList<StagedAttachment> &staged() const { return m_staged; }
    const std::optional<ChatStoreError> &mediaError() const { return m_mediaError; }
    QString mediaErrorMessage() const { return m_mediaError ? m_mediaError->message() : QString(); }
    void dismissMediaError();
    bool acceptsMediaWork() const { return m_acceptsMediaWork; }
    void setAcceptsMediaWork(bool accepts) { m_acceptsMediaWork = accepts; }

    //! Reserves a tray slot and bytes for a picked item and starts its import; false (with `mediaError`) when the
    //! tray or the budget is full or the kind unsupported.
    bool stageMedia(const QString &kind, std::optional<qint64> byteHint, MediaImport import);
    //! Stages bytes already in memory through a temporary file of the tray's own.
    void stageData(const QByteArray &bytes,
                   const QString &kind,
                   const QString &mime,
                   std::optional<qint64> width,
                   std::optional<qint64> height,
                   std::optional<QByteArray> preview);
    //! Removes a tray item: its upload stops, its declared asset is deleted and its file removed.
    void removeStaged(QUuid stageID);
    //! Uploads a failed tray item again.
    void retryStagedUpload(QUuid stageID);

    // What the outbox does with the items its plans carry.
    //! The items leave the tray; their files and declarations stay for the plan.
    void removeFromTray(const QSet<QUuid> &stageIDs);
    //! An item was delivered: its file and record go (the asset is the message's now).
    void forget(QUuid stageID);
    //! An item of a plan a clear overtook: its upload stops, its asset is deleted, and its file goes unless the
    //! tray still shows it.
    void dropPlanned(QUuid stageID);

    //! Stops the running imports and frees what they reserved.
    void cancelImports();
    //! Drops every item but `keeping`, in the tray or carried by a plan: uploads stop, assets and files go.
    void discardAllBut(const QSet<QUuid> &keeping);

Q_SIGNALS:
    void stagedChanged();
    void mediaErrorChanged();
    //! A staged file was refused: the composer shows why.
    void refused(const ChatStoreError &error);

private:
    QCoro::Task<void> runMediaSelection(QUuid importID, MediaImport import, qint64 reserved, std::stop_token token);
    void finishMediaSelection(const QUuid &importID);
    void stageFile(const QString &filePath,
                   const QString &kind,
                   const QString &mime,
                   std::optional<qint64> width,
                   std::optional<qint64> height,
                   std::optional<QByteArray> preview);
    qint64 committedStagingBytes() const;
    void setMediaError(std::optional<ChatStoreError> error);
    void setTray(QList<StagedAttachment> tray);
    void startUpload(const QUuid &stageID, const QString &kind, std::optional<StagedPayload> payload);
    QCoro::Task<void> runUpload(QUuid stageID, QString kind, StagedPayload payload, std::stop_token token);
    //! Hashes the item and puts its file: the stored asset, or the failure (a cancellation once stopped).
    QCoro::Task<AssetDTO> uploadStaged(QUuid stageID,
                                       QString kind,
                                       StagedPayload payload,
                                       std::optional<QByteArray> preview,
                                       std::optional<QString> file,
                                       QString bearer,
                                       std::stop_token token);
    void setStagedPhase(const QUuid &stageID, StagedAttachment::Phase phase);
    void discardDeclaredAsset(QUuid stageID);
    void releasePayload(QUuid stageID);
    void clearLeftovers();

    const ChatContext m_context;
    ChatStagingJournal m_journal;

    QList<StagedAttachment> m_staged;
    std::optional<ChatStoreError> m_mediaError;
    bool m_acceptsMediaWork = true;
    QHash<QUuid, StagedPayload> m_stagedPayloads;
    QHash<QUuid, CreateAssetResponseDTO> m_declaredAssets;
    QHash<QUuid, MediaReservation> m_mediaReservations;
    std::map<QUuid, std::unique_ptr<TaskHandle>> m_mediaSelectionTasks;
    std::map<QUuid, std::unique_ptr<TaskHandle>> m_uploadTasks;
};

} // namespace hv
