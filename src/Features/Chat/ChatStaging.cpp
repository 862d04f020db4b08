/*
 * Takes photos and videos from import to uploaded asset. An import first reserves a tray slot and
 * bytes of the shared budget; stageFile then turns its file into a payload, a tray item and a
 * journal entry, and starts the upload, which leaves the item Ready or Failed. One stage id ties
 * these together with the declared asset and the upload task, and the removal methods differ in
 * how much of that they take down. The journal lets a later run clear leftovers. Coroutines check
 * their stop token after a wait before touching members, since a stopped one may outlive the
 * object.
 */
#include "Features/Chat/ChatStaging.h"

#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Async/NextTurn.h"
#include "Async/OneShot.h"
#include "Async/Settled.h"
#include "CoreModels/Notifying.h"
#include "Features/Chat/ChatMessageCheck.h"
#include "Features/Chat/Logging.h"
#include "Networking/Rest/AssetsAPI.h"
#include "Photos/Blurhash.h"
#include "Photos/DetachedWork.h"
#include "Photos/ImageCoding.h"
#include "Photos/PhotoLibraryRecords.h"
#include "Platform/OwnerOnlyFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

ChatStoreError chatMediaRefusal(const QString &text)
{
    return ChatStoreError::validation(text);
}

// The type of a stored exception can only be learned by rethrowing it. `error` must not be null,
// as rethrowing a null pointer is undefined.
bool isChatMediaTooLarge(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const LibraryFetchError &fetch) {
        return fetch.kind() == LibraryFetchError::Kind::TooLarge;
    } catch (...) {
        return false;
    }
}

//! The size of a regular file; none when it cannot be read or is no regular file.
std::optional<qint64> regularFileSize(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        return std::nullopt;
    }
    return info.size();
}

//! The 4 by 3 hash of a 64-pixel thumbnail, from the preview when there is one (even one that does not decode),
//! else from the file.
std::optional<QString> stagedBlurhash(const std::optional<QByteArray> &preview, const std::optional<QString> &file)
{
    constexpr int side = 64;
    std::optional<QImage> thumbnail;
    if (preview) {
        thumbnail = photos::decodeImageData(*preview, side);
    } else if (file) {
        thumbnail = photos::decodeImageFile(*file, side);
    }
    if (!thumbnail) {
        return std::nullopt;
    }
    return Blurhash::encode(*thumbnail, 4, 3);
}

// The cast checks no range. The values come from payloads, which stageFile creates only after the
// dimension check.
std::optional<int> dimension(std::optional<qint64> value)
{
    return value ? std::optional(int(*value)) : std::nullopt;
}

// The graph's assets port outlives the chat's tasks.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
QCoro::Task<void> deleteOrphanChatAsset(const AssetsAPI &api, AssetID asset, QString bearer)
{
    // The callers detach this task, so nobody waits for its result: a failure has to end here, as
    // a warning.
    try {
        co_await api.removeAsset(asset, bearer);
    } catch (...) {
        qCWarning(lcChat).noquote() << "orphan cleanup failed:"
                                    << ChatStoreError::from(std::current_exception()).technicalText();
    }
}

} // namespace

// The journal path is read from m_context because `context` has been moved from. That needs
// m_context declared before m_journal, since members are initialised in declaration order. The
// leftovers are taken before this object can add entries of its own.
ChatStaging::ChatStaging(ChatContext context, QObject *parent)
    : QObject(parent)
    , m_context(std::move(context))
    , m_journal(m_context.stagingJournalPath)
{
    clearLeftovers();
}

// Tasks are stopped by their handles; a stopped task never touches the tray.
ChatStaging::~ChatStaging()
{
    // Each payload still held loses its file and its journal entry together, so a later run does
    // not report it as left behind.
    for (auto payload = m_stagedPayloads.cbegin(); payload != m_stagedPayloads.cend(); ++payload) {
        QFile::remove(payload->filePath);
        m_journal.remove(payload.key());
    }
}

void ChatStaging::clearLeftovers()
{
    const QList<ChatStagingJournal::Entry> leftovers = m_journal.take(m_context.party);
    if (leftovers.isEmpty()) {
        return;
    }
    // The token is read once for the whole list. Without one the local files still go, but no
    // asset removal is requested.
    const std::optional<QString> bearer = m_context.bearerToken();
    for (const ChatStagingJournal::Entry &entry : leftovers) {
        // Only files the app itself made in the temporary folder are removed, whatever the journal says.
        const QFileInfo file(entry.filePath);
        // A file from stageData passes, being named hovella-chat- plus an id and placed directly
        // in the temporary folder; one in a subfolder of it does not.
        if (file.fileName().startsWith(u"hovella-"_s) && QDir(file.absolutePath()) == QDir(QDir::tempPath())) {
            QFile::remove(entry.filePath);
        }
        if (entry.asset && bearer) {
            detach(deleteOrphanChatAsset(m_context.assets, *entry.asset, *bearer));
        }
    }
    qCInfo(lcChat) << "cleared" << leftovers.size() << "tray items an earlier run left";
    setMediaError(ChatStoreError::other(
        leftovers.size() == 1
            ? u"A photo or video you were sending when Hovella closed wasn't sent. Attach it again."_s
            : u"Some photos or videos you were sending when Hovella closed weren't sent. Attach them again."_s));
}

void ChatStaging::dismissMediaError()
{
    setMediaError(std::nullopt);
}

void ChatStaging::setMediaError(std::optional<ChatStoreError> error)
{
    hv::setNotifying(m_mediaError, std::move(error), this, &ChatStaging::mediaErrorChanged);
}

void ChatStaging::setTray(QList<StagedAttachment> tray)
{
    hv::setNotifying(m_staged, std::move(tray), this, &ChatStaging::stagedChanged);
}

// What counts against maxStagedBytes: the payloads at their real size, including those of items
// that left the tray for a plan, and the running imports at their reserved size. Payloads of 30
// and 20 with a reservation of 10 give 60.
qint64 ChatStaging::committedStagingBytes() const
{
    qint64 total = 0;
    for (const StagedPayload &payload : m_stagedPayloads) {
        total += payload.byteCount;
    }
    for (const MediaReservation &reservation : m_mediaReservations) {
        total += reservation.byteCount;
    }
    return total;
}

// MARK: Staging

bool ChatStaging::stageMedia(const QString &kind, std::optional<qint64> byteHint, MediaImport import)
{
    const QString tooMany = u"Attach at most %1 items"_s.arg(maxStagedItems);
    // Running imports hold slots as well. Were the limit 4, three items and one import would
    // already fill the tray.
    if (m_context.liveTextOnly || !m_acceptsMediaWork
        || m_staged.size() + m_mediaReservations.size() > maxStagedItems - 1) {
        setMediaError(chatMediaRefusal(tooMany));
        return false;
    }
    qint64 cap = 0;
    if (kind == u"image"_s) {
        cap = maxImageBytes;
    } else if (kind == u"video"_s) {
        cap = maxVideoBytes;
    } else {
        setMediaError(chatMediaRefusal(u"Unsupported attachment"_s));
        return false;
    }
    const qint64 remaining = maxStagedBytes - committedStagingBytes();
    if (remaining < 1) {
        setMediaError(chatMediaRefusal(u"Attachments can total at most 250 MB"_s));
        return false;
    }
    // A hint counts only between 1 and the cap, and without one the whole cap is wanted. With a
    // cap of 20, no hint and 15 left in the budget, 15 is reserved; a hint of 0 reserves 1.
    const qint64 wanted = byteHint ? std::min(cap, std::max<qint64>(*byteHint, 1)) : cap;
    const qint64 reserved = std::min(remaining, wanted);
    const QUuid importID = QUuid::createUuid();
    // The reservation goes in before the import starts, so that another call made meanwhile sees
    // the slot and the bytes as taken.
    m_mediaReservations.insert(importID, MediaReservation{kind, reserved});
    setMediaError(std::nullopt);
    auto &task = m_mediaSelectionTasks[importID];
    task = std::make_unique<TaskHandle>();
    task->start([this, importID, import = std::move(import), reserved](std::stop_token token) {
        return runMediaSelection(importID, import, reserved, token);
    });
    return true;
}

// Runs one import and passes its file to stageFile, or turns a failure into the media error. A
// stopped run leaves without touching members, because its reservation is then the business of
// whoever stopped it. The parameters are values so that they last across the waits.
QCoro::Task<void>
ChatStaging::runMediaSelection(QUuid importID, MediaImport import, qint64 reserved, std::stop_token token)
{
    // Waiting a turn keeps the import out of the stageMedia call that started it. A stop that
    // comes before then means the import is never called.
    co_await nextTurn();
    if (token.stop_requested()) {
        co_return;
    }
    auto importing = import(reserved, token);
    // The import's exception comes back as a value here, so that a failure, a stop and a returned
    // file can be sorted out in order below.
    auto imported = co_await settled(importing);
    std::exception_ptr failure = imported.failure();
    std::optional<ChatMediaSelection> selection;
    if (imported) {
        selection = std::move(imported).value();
    }
    // A stopped import never touches the tray (it may be gone); a file it still returned is deleted.
    if (selection && (token.stop_requested() || !m_acceptsMediaWork)) {
        QFile::remove(selection->filePath);
        // Media work has closed but nobody stopped this task, so the object still exists and the
        // reservation must be given back here.
        if (!token.stop_requested()) {
            finishMediaSelection(importID);
        }
        co_return;
    }
    if (token.stop_requested()) {
        co_return;
    }
    if (selection) {
        // The importer's own count is preferred and the file is measured only when it gave none.
        // This size is compared with the reservation; stageFile measures the file again for the
        // payload.
        const std::optional<qint64> size =
            selection->byteCount ? selection->byteCount : regularFileSize(selection->filePath);
        if (!size) {
            failure = std::make_exception_ptr(LibraryFetchError(LibraryFetchError::Kind::Unreadable));
        } else if (*size >= 1 && *size <= reserved) {
            // The reservation must go before stageFile runs, because stageFile counts reservations
            // against both limits. Left in place, this import would count twice, and one that took
            // the last slot would be refused because of itself.
            m_mediaReservations.remove(importID);
            stageFile(selection->filePath,
                      selection->kind,
                      selection->mime,
                      selection->width,
                      selection->height,
                      selection->preview);
        } else {
            // The reservation is the limit, not the cap of the kind: after a hint of 5, a file of
            // 8 is turned down here even if the cap would allow it.
            QFile::remove(selection->filePath);
            failure = std::make_exception_ptr(LibraryFetchError(LibraryFetchError::Kind::TooLarge));
        }
    }
    // A cancellation shows no error, but its reservation and handle still go below.
    if (failure && !isCancellation(failure) && m_acceptsMediaWork) {
        qCInfo(lcChat,
               "media import failed error=\"%s\"",
               qUtf8Printable(ChatStoreError::from(failure).technicalText()));
        setMediaError(ChatStoreError::other(isChatMediaTooLarge(failure) ? u"That attachment is too large"_s
                                                                         : u"Couldn't load that photo or video"_s));
    }
    finishMediaSelection(importID);
}

void ChatStaging::finishMediaSelection(const QUuid &importID)
{
    // After a successful staging the reservation is already gone, and this removal finds nothing.
    m_mediaReservations.remove(importID);
    // The handle of the running import (this one, about to return) goes; releasing it stops nothing more.
    m_mediaSelectionTasks.erase(importID);
}

// Stops the imports only; tray items and their uploads go on. A stopped import does not return its
// own reservation, so all of them are cleared here.
void ChatStaging::cancelImports()
{
    m_mediaSelectionTasks.clear(); // releasing the handles stops the imports
    m_mediaReservations.clear();
}

// Takes over the file at `filePath`: each refusal deletes it, and acceptance makes it a payload
// whose file releasePayload or the destructor deletes later. A caller must not use or remove the
// file afterwards.
void ChatStaging::stageFile(const QString &filePath,
                            const QString &kind,
                            const QString &mime,
                            std::optional<qint64> width,
                            std::optional<qint64> height,
                            std::optional<QByteArray> preview)
{
    if (m_context.liveTextOnly || !m_acceptsMediaWork) {
        QFile::remove(filePath);
        return;
    }
    if (m_staged.size() > maxStagedItems - 1) {
        Q_EMIT refused(chatMediaRefusal(u"Attach at most %1 items"_s.arg(maxStagedItems)));
        QFile::remove(filePath);
        return;
    }
    // The size is read from the disk because it goes into the payload, where both the budget and
    // the upload rely on it.
    const std::optional<qint64> size = regularFileSize(filePath);
    if (!size) {
        QFile::remove(filePath);
        setMediaError(chatMediaRefusal(u"Couldn't read the selected attachment"_s));
        return;
    }
    // The dimensions are held to the receivers' check too: a message that every receiver drops, the sender's own
    // list included once its row is acknowledged, would vanish without a word.
    const bool typeAccepted =
        ((kind == u"image"_s && (mime == u"image/jpeg"_s || mime == u"image/png"_s) && *size <= maxImageBytes)
         || (kind == u"video"_s && (mime == u"video/mp4"_s || mime == u"video/quicktime"_s) && *size <= maxVideoBytes))
        && ChatMessageCheck::hasAcceptableDimensions(kind == u"image"_s, width, height);
    // Unlike the tray check above, this one counts reservations, so other running imports keep the
    // slots and bytes they were given. Were the byte limit 250, with 100 in payloads and 60
    // reserved, a file of 90 would fit and one of 91 would not.
    if (m_staged.size() + m_mediaReservations.size() > maxStagedItems - 1 || !typeAccepted || *size < 1
        || committedStagingBytes() + *size > maxStagedBytes) {
        Q_EMIT refused(chatMediaRefusal(u"Unsupported or oversized attachment"_s));
        QFile::remove(filePath);
        return;
    }
    // An oversized preview does not refuse the file. The preview is dropped, after which an image
    // is hashed from its file and a video goes without a hash.
    if (preview && preview->size() > maxPreviewBytes) {
        preview.reset();
    }
    const QUuid stageID = QUuid::createUuid();
    QList<StagedAttachment> tray = m_staged;
    tray.append(StagedAttachment{stageID, kind, preview, StagedAttachment::Uploading{}});
    setTray(std::move(tray));
    // The declaration id is made once and kept in the payload, so a retry gives the upload engine
    // the same id as the first attempt.
    m_stagedPayloads.insert(stageID, StagedPayload{QUuid::createUuid(), filePath, *size, mime, width, height});
    // Journalled before the upload starts, with no asset yet: if the process ends now, a later run
    // can still find the file. The upload puts the entry again once an asset is declared.
    m_journal.put({stageID, m_context.party, filePath, std::nullopt});
    setMediaError(std::nullopt);
    // With no payload passed, startUpload looks up the stored one, so the insert above has to come
    // first; otherwise it would return without starting anything.
    startUpload(stageID, kind, std::nullopt);
}

void ChatStaging::stageData(const QByteArray &bytes,
                            const QString &kind,
                            const QString &mime,
                            std::optional<qint64> width,
                            std::optional<qint64> height,
                            std::optional<QByteArray> preview)
{
    if (m_context.liveTextOnly || !m_acceptsMediaWork) {
        return;
    }
    // The start of this name is what clearLeftovers looks for before it deletes a file, so the two
    // must change together.
    const QString path =
        QDir::temp().filePath(u"hovella-chat-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // The user's photo or video, in a folder others may read: theirs alone.
    if (!OwnerOnlyFile::writeAtomically(path, bytes)) {
        setMediaError(ChatStoreError::other(u"Couldn't prepare the attachment"_s));
        return;
    }
    stageFile(path, kind, mime, width, height, std::move(preview));
}

// MARK: Leaving the tray

void ChatStaging::removeStaged(QUuid stageID)
{
    // The upload is stopped before its declaration is discarded, so that it cannot record the
    // asset again afterwards.
    if (const auto task = m_uploadTasks.find(stageID); task != m_uploadTasks.end()) {
        task->second->cancel();
    }
    discardDeclaredAsset(stageID);
    forget(stageID);
}

// Changes the tray alone. Payload, upload task and declaration stay, so a plan can go on using the
// items it took.
void ChatStaging::removeFromTray(const QSet<QUuid> &stageIDs)
{
    QList<StagedAttachment> tray = m_staged;
    tray.removeIf([&](const StagedAttachment &item) {
        return stageIDs.contains(item.id);
    });
    setTray(std::move(tray));
}

// Drops the local state without asking the server to delete anything. A caller that wants the
// asset gone must call discardDeclaredAsset first, because the record it needs is erased here. The
// id is a value since a reference into the tray would dangle once the tray is replaced.
void ChatStaging::forget(QUuid stageID)
{
    removeFromTray({stageID});
    releasePayload(stageID);
    m_uploadTasks.erase(stageID);
    m_declaredAssets.remove(stageID);
}

// Stops the upload and discards the asset of an item whose plan is gone. While the tray still
// shows the item its payload is kept, because retryStagedUpload refuses an item without one.
void ChatStaging::dropPlanned(QUuid stageID)
{
    if (const auto task = m_uploadTasks.find(stageID); task != m_uploadTasks.end()) {
        task->second->cancel();
    }
    discardDeclaredAsset(stageID);
    // No plan or tray item refers to the payload any more: its file would only hold the budget.
    if (!std::ranges::any_of(m_staged, [&](const StagedAttachment &item) {
            return item.id == stageID;
        })) {
        releasePayload(stageID);
    }
}

void ChatStaging::discardAllBut(const QSet<QUuid> &keeping)
{
    // This pass needs the full tray, as its items name the uploads to stop and the assets to
    // discard. The shorter tray is therefore set only afterwards.
    for (const StagedAttachment &item : std::as_const(m_staged)) {
        if (!keeping.contains(item.id)) {
            m_uploadTasks.erase(item.id); // releasing the handle stops the upload
            discardDeclaredAsset(item.id);
        }
    }
    QList<StagedAttachment> tray;
    for (const StagedAttachment &item : std::as_const(m_staged)) {
        if (keeping.contains(item.id)) {
            tray.append(item);
        }
    }
    setTray(std::move(tray));
    // Every released payload's file goes, whether or not its item was still in the tray: a file of a dropped
    // plan would otherwise stay behind in the temporary folder.
    for (const QUuid &stageID : m_stagedPayloads.keys()) {
        if (!keeping.contains(stageID)) {
            // Erasing during the loop is allowed because keys() returned a separate list.
            releasePayload(stageID);
        }
    }
    // Only local records go here; no request is sent for them.
    m_declaredAssets.removeIf([&](const auto &entry) {
        return !keeping.contains(entry.key());
    });
}

// Asks the server to delete the asset declared for an item. The record decides: without one
// nothing happens, so a second call for the same item sends no second request.
void ChatStaging::discardDeclaredAsset(QUuid stageID)
{
    const auto declared = m_declaredAssets.constFind(stageID);
    if (declared == m_declaredAssets.cend()) {
        return;
    }
    const std::optional<QString> bearer = m_context.bearerToken();
    if (!bearer) {
        return; // the record stays; the asset stays on the server
    }
    // The id is copied out first because the erase invalidates `declared`.
    const AssetID asset = declared->asset.id;
    m_declaredAssets.erase(declared);
    detach(deleteOrphanChatAsset(m_context.assets, asset, *bearer));
}

// Deletes the file and frees its bytes in the budget. The journal entry goes last, so that it
// still names the file if the process ends halfway. An unknown id does nothing, which lets several
// removal paths call this for the same item.
void ChatStaging::releasePayload(QUuid stageID)
{
    const auto payload = m_stagedPayloads.constFind(stageID);
    if (payload == m_stagedPayloads.cend()) {
        return;
    }
    // A file that cannot be removed stays; nothing else depends on it any more.
    QFile::remove(payload->filePath);
    m_stagedPayloads.erase(payload);
    m_journal.remove(stageID);
}

// MARK: Upload

void ChatStaging::retryStagedUpload(QUuid stageID)
{
    // Only a failed item with its payload still held starts again. A second call finds the phase
    // already set to Uploading and returns, so two uploads of one item do not run side by side.
    const auto item = std::ranges::find(m_staged, stageID, &StagedAttachment::id);
    if (item == m_staged.end() || !std::holds_alternative<StagedAttachment::Failed>(item->phase)
        || !m_stagedPayloads.contains(stageID)) {
        return;
    }
    // Copied before the phase changes: setStagedPhase emits stagedChanged, and a receiver that
    // alters the tray could leave `item` dangling.
    const QString kind = item->kind;
    setStagedPhase(stageID, StagedAttachment::Uploading{});
    startUpload(stageID, kind, m_stagedPayloads.value(stageID));
}

void ChatStaging::setStagedPhase(const QUuid &stageID, StagedAttachment::Phase phase)
{
    const auto item = std::ranges::find(m_staged, stageID, &StagedAttachment::id);
    if (item == m_staged.end()) {
        return; // a late result for an item that left the tray
    }
    item->phase = std::move(phase);
    Q_EMIT stagedChanged();
}

void ChatStaging::startUpload(const QUuid &stageID, const QString &kind, std::optional<StagedPayload> payload)
{
    if (!payload) {
        const auto stored = m_stagedPayloads.constFind(stageID);
        if (stored == m_stagedPayloads.cend()) {
            return;
        }
        payload = *stored;
    }
    // A retry starts only from a failed item, whose earlier task has ended.
    auto &task = m_uploadTasks[stageID];
    task = std::make_unique<TaskHandle>();
    // The task carries its own copy of the payload, so releasing the stored one during the upload
    // leaves it no dangling reference.
    task->start([this, stageID, kind, payload = *payload](std::stop_token token) {
        return runUpload(stageID, kind, payload, token);
    });
}

// Runs one upload attempt and turns its outcome into the item's phase: Ready with the asset id, or
// Failed with a text to show. A stopped run sets no phase.
QCoro::Task<void> ChatStaging::runUpload(QUuid stageID, QString kind, StagedPayload payload, std::stop_token token)
{
    co_await nextTurn();
    if (token.stop_requested()) {
        co_return;
    }
    // The token is read anew for each attempt, so an item that failed while signed out can succeed
    // on a retry after signing in.
    const std::optional<QString> bearer = m_context.bearerToken();
    if (!bearer) {
        setStagedPhase(stageID, StagedAttachment::Failed{u"Not signed in"_s});
        co_return;
    }
    std::optional<QByteArray> preview;
    // The item may have left the tray during the turn. It then has no preview here, and an image
    // is hashed from its file instead.
    if (const auto item = std::ranges::find(m_staged, stageID, &StagedAttachment::id); item != m_staged.end()) {
        preview = item->preview;
    }
    // A video gets a hash only from its preview (the export's poster).
    const std::optional<QString> file = kind == u"image"_s && !preview ? std::optional(payload.filePath) : std::nullopt;

    // The payload is moved away here, which is why `file` had to be taken from it beforehand.
    auto uploading = uploadStaged(stageID, kind, std::move(payload), std::move(preview), file, *bearer, token);
    auto uploaded = co_await settled(uploading);
    if (uploaded) {
        setStagedPhase(stageID, StagedAttachment::Ready{uploaded->id});
        co_return;
    }
    // Cancelled by removing the item or ending the lifecycle: the tray may be gone, and whoever cancelled has
    // released the declaration already.
    if (token.stop_requested()) {
        co_return;
    }
    // The upload was cancelled although nobody stopped this task, so no canceller has released the
    // declaration and it is done here.
    if (uploaded.cancelled()) {
        discardDeclaredAsset(stageID);
        co_return;
    }
    qCWarning(lcChat).noquote() << "attachment upload failed:"
                                << ChatStoreError::from(uploaded.failure()).technicalText();
    setStagedPhase(stageID, StagedAttachment::Failed{AssetUploadEngine::failureText(uploaded.failure())});
}

// Hashes first and uploads second, because the hash is part of what the engine declares. A missing
// hash does not stop the upload; the file is then declared without one.
QCoro::Task<AssetDTO> ChatStaging::uploadStaged(QUuid stageID,
                                                QString kind,
                                                StagedPayload payload,
                                                std::optional<QByteArray> preview,
                                                std::optional<QString> file,
                                                QString bearer,
                                                std::stop_token token)
{
    // Decoding runs on a worker thread. The work is handed to the pool here rather than through a coroutine
    // parameter: GCC 12 can destroy a coroutine's by-value lambda argument twice.
    auto hashed = std::make_shared<OneShot<std::optional<QString>>>();
    // The lambda owns copies of its inputs and shares the OneShot, so it can finish even after
    // this coroutine has been stopped and destroyed.
    photos::workPool(photos::WorkPriority::UserInitiated).start([hashed, preview, file] {
        hashed->resolve(stagedBlurhash(preview, file));
    });
    const std::optional<QString> blurhash = co_await hashed->wait(token);
    // Members are read just below, so a run stopped during the hashing must leave here: the object
    // may be gone.
    throwIfCancelled(token);
    // A declaration kept from an earlier attempt is handed over with the file, so the engine knows
    // of the asset already declared for it.
    AssetUploadEngine::DeclaredFile item{
        UploadableAssetFile{payload.filePath,
                            payload.byteCount,
                            kind,
                            payload.mime,
                            dimension(payload.width),
                            dimension(payload.height),
                            blurhash},
        payload.declarationID,
        m_declaredAssets.contains(stageID) ? std::optional(m_declaredAssets.value(stageID)) : std::nullopt};
    // The engine tells a declaration only while the run goes on: a stopped run may have outlived the tray.
    auto uploading = AssetUploadEngine::putFile(
        m_context.assets,
        bearer,
        std::move(item),
        [this, stageID, filePath = payload.filePath](const std::optional<CreateAssetResponseDTO> &declared) {
            // The record follows what the engine reports, which lets discardDeclaredAsset find the
            // asset of an item removed in the middle of its upload.
            if (declared) {
                m_declaredAssets.insert(stageID, *declared);
            } else {
                m_declaredAssets.remove(stageID);
            }
            // The journal follows the record: an entry with the asset id lets a later run remove
            // the asset as well as the file, one without it only the file.
            m_journal.put(
                {stageID, m_context.party, filePath, declared ? std::optional(declared->asset.id) : std::nullopt});
        },
        token);
    AssetDTO stored = co_await std::move(uploading);
    // Turns a stop that came during the last wait into an exception. runUpload relies on this when
    // it sets the Ready phase without looking at the token itself.
    throwIfCancelled(token);
    co_return stored;
}

} // namespace hv

#include "moc_ChatStaging.cpp"
