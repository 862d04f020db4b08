/*
 * Loads chat attachments and keeps their bytes, decoded images, placeholders and error texts by
 * message ID. For an image, `loadAttachment` shows a blurhash placeholder, has `fetchData`
 * download the bytes, then decodes them on a worker pool and caches the result; a video stops
 * after the placeholder and gets its link from the video methods. Coroutines can resume after this
 * object is gone or the entry was dropped, so they check a QPointer, the stop token,
 * `m_acceptsMediaWork` or a render generation before storing. Byte totals and order lists must
 * change together with the two caches, because eviction relies on them.
 */
#include "Features/Chat/ChatAttachments.h"

#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Async/OneShot.h"
#include "Async/Settled.h"
#include "Features/Chat/ChatStoreError.h"
#include "Features/Chat/Logging.h"
#include "Networking/Rest/APIFailure.h"
#include "Networking/Rest/AssetsAPI.h"
#include "Networking/Rest/ChatAPI.h"
#include "Photos/Blurhash.h"
#include "Photos/DetachedWork.h"
#include "Photos/ImageCoding.h"

#include <QPointer>

#include <algorithm>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

// Counts memory by row stride, padding included, and widens before multiplying so the product is
// not computed in int. At four bytes a pixel, 2048 x 2048 costs 8192 * 2048 = 16,777,216 bytes.
qint64 chatImageCost(const QImage &image)
{
    return qint64(image.bytesPerLine()) * image.height();
}

// Among API failures only a 401 or 403 status suggests a stale link, so a 404 gives false. Any
// other exception type gives true and earns one refresh.
bool isRefreshableDownloadFailure(const std::exception_ptr &error)
{
    // A cancellation is not worth a history request: nobody waits for the result (a mended fault).
    if (isCancellation(error)) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const APIFailure &failure) {
        return failure.kind() == APIFailure::Kind::Status
               && (failure.httpStatus() == 401 || failure.httpStatus() == 403);
    } catch (...) {
        return true;
    }
}

} // namespace

ChatAttachments::ChatAttachments(ChatContext context, QObject *parent)
    : QObject(parent)
    , m_context(std::move(context))
{ }

ChatAttachments::~ChatAttachments()
{
    // Workers hold shared ownership of their flag and result, so they may outlast this object; the
    // flag spares those not yet started the decoding.
    cancelRenders();
}

QCoro::Task<void> ChatAttachments::loadAttachment(ChatMessageDTO message, std::stop_token token)
{
    if (m_context.liveTextOnly || !message.attachment || m_images.contains(message.id)) {
        co_return;
    }
    const bool isImage = message.attachment->kind == u"image"_s;
    if (!isImage && message.attachment->kind != u"video"_s) {
        co_return;
    }
    const MessageID id = message.id;
    // Becomes null if this object is destroyed during a suspension, so it is checked after each
    // co_await before members are touched.
    QPointer<ChatAttachments> self(this);
    if (!m_placeholders.contains(id) && message.attachment->blurhash) {
        auto decoded = std::make_shared<OneShot<std::optional<QImage>>>();
        photos::workPool(photos::WorkPriority::Utility).start([decoded, hash = *message.attachment->blurhash] {
            decoded->resolve(Blurhash::decode(hash, placeholderSide, placeholderSide, 1.0));
        });
        const std::optional<QImage> placeholder = co_await decoded->wait();
        if (!self || token.stop_requested() || !m_acceptsMediaWork) {
            co_return;
        }
        if (placeholder) {
            m_placeholders.insert(id, *placeholder);
            Q_EMIT changed();
        }
    }
    // A video is played from its link, never downloaded here: its tile shows the blurred poster alone.
    if (!isImage) {
        co_return;
    }
    if (!m_data.contains(id)) {
        co_await fetchData(message, token);
        if (!self) {
            co_return;
        }
    }
    // State may have changed during the download. Missing data means the fetch failed, was refused
    // by the cache, or belongs to another caller still running it; that caller continues to the
    // render itself.
    if (token.stop_requested() || !m_acceptsMediaWork || !m_data.contains(id) || m_images.contains(id)) {
        co_return;
    }
    if (m_renderTasks.contains(id)) {
        co_return; // the running render stores its own outcome
    }
    // Identifies this particular render: after a retry the same message ID can belong to a newer
    // one, whose entries this coroutine must not remove.
    const QUuid generation = QUuid::createUuid();
    m_renderGenerations.insert(id, generation);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    m_renderTasks.insert(id, cancelled);
    auto rendered = std::make_shared<OneShot<std::optional<QImage>>>();
    // The flag is read once, before decoding. A decode already under way runs to its end, and the
    // generation check below discards its result. The bytes are captured by value, so evicting the
    // cache entry does not affect the worker.
    photos::workPool(photos::WorkPriority::UserInitiated).start([rendered, cancelled, bytes = m_data.value(id)] {
        // Decoded here, at most 2048 pixels on the longer side with the orientation applied.
        rendered->resolve(cancelled->load() ? std::nullopt : photos::decodeImageData(bytes, renderSide));
    });
    const std::optional<QImage> image = co_await rendered->wait();
    // A cancelled render has no entry, and `value` then returns a null QUuid, which never equals a
    // created one.
    if (!self || m_renderGenerations.value(id) != generation) {
        co_return; // cancelled or overtaken meanwhile
    }
    // Cleared before the acceptance check, since a leftover entry would make every later load of
    // this message return early.
    m_renderTasks.remove(id);
    m_renderGenerations.remove(id);
    if (!m_acceptsMediaWork) {
        co_return;
    }
    // Cancelled renders have already left above, so an empty result here means the bytes could not
    // be decoded.
    if (!image) {
        m_errors.insert(id, tr("Couldn't display attachment"));
    } else {
        cacheImage(*image, id);
        m_errors.remove(id);
    }
    Q_EMIT changed();
}

QCoro::Task<void> ChatAttachments::fetchData(ChatMessageDTO message, std::stop_token token)
{
    // A second caller for the same message returns at once instead of downloading twice; it does
    // not wait for the first.
    if (m_context.liveTextOnly || !message.attachment || message.attachment->kind != u"image"_s
        || m_data.contains(message.id) || m_fetches.contains(message.id)) {
        co_return;
    }
    const MessageID id = message.id;
    m_fetches.insert(id);
    QPointer<ChatAttachments> self(this);
    // The cap holds while the bytes arrive: a body past it is refused, never held whole.
    auto downloading = m_context.assets.downloadAssetBlobWithin(message.attachment->downloadURL,
                                                                message.attachment->downloadToken,
                                                                maxDownloadBytes,
                                                                token);
    // `settled` turns an exception into a value. The refresh below has to await, which C++ does
    // not allow inside a catch handler.
    auto downloaded = co_await settled(downloading);
    std::exception_ptr failure = downloaded.failure();
    std::optional<QByteArray> bytes;
    if (downloaded) {
        bytes = std::move(downloaded).value();
    }
    if (failure && self && isRefreshableDownloadFailure(failure)) {
        // The link's token may have expired: ask the history for a fresh one, once.
        auto refreshing = refreshedAttachment(message);
        const auto fresh = co_await settled(refreshing);
        // A failed refresh replaces the original error. If the history no longer has the
        // attachment, neither branch runs and the first download's failure stands.
        if (!fresh) {
            failure = fresh.failure();
        } else if (*fresh && self) {
            auto again = m_context.assets.downloadAssetBlobWithin((*fresh)->downloadURL,
                                                                  (*fresh)->downloadToken,
                                                                  maxDownloadBytes,
                                                                  token);
            auto retried = co_await settled(again);
            failure = retried.failure();
            if (retried) {
                bytes = std::move(retried).value();
            }
        }
    }
    if (!self) {
        co_return;
    }
    // The outcome is settled before anything is cached: oversized or stopped downloads become
    // failures, and good bytes clear an earlier error.
    if (!failure && bytes) {
        if (bytes->size() > maxDownloadBytes) {
            failure = std::make_exception_ptr(ChatStoreError::validation(u"Downloaded attachment is too large"_s));
        } else if (token.stop_requested()) {
            failure = std::make_exception_ptr(CancelledError());
        } else if (m_acceptsMediaWork) {
            cacheData(*bytes, id);
            m_errors.remove(id);
            Q_EMIT changed();
        }
    }
    // A stopped load leaves no error text, because the user did not see a download fail.
    if (failure && !token.stop_requested() && m_acceptsMediaWork) {
        m_errors.insert(id, tr("Couldn't download attachment"));
        Q_EMIT changed();
        qCWarning(lcChat).noquote() << "attachment fetch failed:" << ChatStoreError::from(failure).technicalText();
    }
    // Reached on success and failure alike while the object lives; without it later fetches of
    // this message would be turned away.
    m_fetches.remove(id);
}

QCoro::Task<std::optional<ChatAttachmentDTO>> ChatAttachments::refreshedAttachment(ChatMessageDTO message)
{
    const std::optional<QString> bearer = m_context.bearerToken();
    if (!message.attachment || !bearer) {
        throw ChatStoreError::authenticationRequired();
    }
    QPointer<ChatAttachments> self(this);
    const ChatHistoryDTO history = co_await m_context.api.partyMessages(m_context.party, *bearer);
    if (!self) {
        throw CancelledError();
    }
    // The asset ID must match as well as the message ID, so a link to a different attachment is
    // never returned for this one.
    const auto found = std::ranges::find_if(history.messages, [&](const ChatMessageDTO &candidate) {
        return candidate.id == message.id && candidate.attachment
               && candidate.attachment->assetID == message.attachment->assetID;
    });
    if (found == history.messages.end()) {
        co_return std::nullopt;
    }
    Q_EMIT refreshed(*found);
    co_return found->attachment;
}

void ChatAttachments::retryAttachment(const ChatMessageDTO &message)
{
    // Each step removes something that would make `loadAttachment` return early or reuse old
    // bytes: a running render, cached data, a cached image. The placeholder is kept, so the tile
    // still has a picture meanwhile.
    cancelRender(message.id);
    forgetData(message.id);
    forgetImage(message.id);
    m_errors.remove(message.id);
    Q_EMIT changed();
    detach(loadAttachment(message));
}

// MARK: Videos

std::optional<ChatVideoSource> ChatAttachments::videoSource(const ChatMessageDTO &message) const
{
    if (!message.attachment) {
        return std::nullopt;
    }
    const std::optional<QUrl> url = m_context.api.assetURL(message.attachment->downloadURL);
    if (!url) {
        return std::nullopt;
    }
    return ChatVideoSource{*url, message.attachment->downloadToken};
}

QCoro::Task<std::optional<ChatVideoSource>> ChatAttachments::loadVideoSource(ChatMessageDTO message)
{
    QPointer<ChatAttachments> self(this);
    auto refreshing = refreshedAttachment(message);
    auto refreshed = co_await settled(refreshing);
    if (!self) {
        co_return std::nullopt;
    }
    // A failed refresh and an attachment absent from the history both become an empty value, and
    // so end in the same video error.
    const std::optional<ChatAttachmentDTO> fresh = std::move(refreshed).valueOr(std::nullopt);
    const std::optional<QUrl> url = fresh ? m_context.api.assetURL(fresh->downloadURL) : std::nullopt;
    if (!url) {
        reportVideoFailure(message.id);
        co_return std::nullopt;
    }
    // `remove` tells whether an error was stored, so listeners are notified only when one
    // disappears.
    if (m_errors.remove(message.id)) {
        Q_EMIT changed();
    }
    co_return ChatVideoSource{*url, fresh->downloadToken};
}

void ChatAttachments::reportVideoFailure(const MessageID &id)
{
    m_errors.insert(id, tr("Couldn't load video"));
    Q_EMIT changed();
}

// MARK: Caches

void ChatAttachments::forgetData(const MessageID &id)
{
    const auto entry = m_data.constFind(id);
    if (entry == m_data.cend()) {
        return;
    }
    // The size must be read before `erase`, which invalidates the iterator.
    m_dataBytes -= entry->size();
    m_data.erase(entry);
    m_dataOrder.removeAll(id);
}

void ChatAttachments::cacheData(const QByteArray &bytes, const MessageID &id)
{
    // Dropping the old entry first keeps its bytes from being counted twice. It also means that an
    // oversized replacement leaves nothing cached for this message.
    forgetData(id);
    if (bytes.size() > dataCacheBudget) {
        return;
    }
    // Evicted in storing order: reading an entry does not protect it.
    while (m_dataBytes + bytes.size() > dataCacheBudget && !m_dataOrder.isEmpty()) {
        // With a budget of 100, entries of 60 and 30 held and 20 arriving, 110 is too much, so the
        // 60 goes and the total ends at 50.
        const MessageID oldest = m_dataOrder.takeFirst();
        m_dataBytes -= m_data.take(oldest).size();
    }
    m_data.insert(id, bytes);
    m_dataOrder.append(id);
    m_dataBytes += bytes.size();
}

void ChatAttachments::cacheImage(const QImage &image, const MessageID &id)
{
    forgetImage(id);
    const qint64 cost = chatImageCost(image);
    if (cost > imageCacheBudget) {
        return; // the placeholder stays
    }
    // An image that fits the budget alone always finds room, since the loop can empty the cache.
    while (m_imageBytes + cost > imageCacheBudget && !m_imageOrder.isEmpty()) {
        forgetImage(m_imageOrder.first());
    }
    m_images.insert(id, image);
    m_imageOrder.append(id);
    m_imageBytes += cost;
}

void ChatAttachments::forgetImage(const MessageID &id)
{
    if (const auto entry = m_images.constFind(id); entry != m_images.cend()) {
        m_imageBytes -= chatImageCost(*entry);
        m_images.erase(entry);
    }
    m_imageOrder.removeAll(id);
}

// Raising the flag stops a worker that has not begun decoding, and removing the generation makes
// the waiting coroutine drop its result. Does nothing for a message without a render.
void ChatAttachments::cancelRender(const MessageID &id)
{
    if (const auto task = m_renderTasks.take(id)) {
        task->store(true);
    }
    m_renderGenerations.remove(id);
}

void ChatAttachments::cancelRenders()
{
    for (const auto &task : std::as_const(m_renderTasks)) {
        task->store(true);
    }
    m_renderTasks.clear();
    m_renderGenerations.clear();
}

void ChatAttachments::forget(const MessageID &id)
{
    forgetData(id);
    cancelRender(id);
    forgetImage(id);
    m_placeholders.remove(id);
    m_errors.remove(id);
}

void ChatAttachments::prune(const QSet<MessageID> &keeping)
{
    // Iterates over a copy, because `forgetData` edits `m_dataOrder`.
    const QList<MessageID> stored = m_dataOrder;
    for (const MessageID &id : stored) {
        if (!keeping.contains(id)) {
            forgetData(id);
        }
    }
    const QList<MessageID> rendering = m_renderTasks.keys();
    for (const MessageID &id : rendering) {
        if (!keeping.contains(id)) {
            cancelRender(id);
        }
    }
    // The key list is a snapshot too, so `forgetImage` can erase entries and correct the byte
    // total during the loop.
    const QList<MessageID> shown = m_images.keys();
    for (const MessageID &id : shown) {
        if (!keeping.contains(id)) {
            forgetImage(id);
        }
    }
    m_placeholders.removeIf([&](const auto &entry) {
        return !keeping.contains(entry.key());
    });
    m_errors.removeIf([&](const auto &entry) {
        return !keeping.contains(entry.key());
    });
    Q_EMIT changed();
}

void ChatAttachments::clear()
{
    m_data.clear();
    m_images.clear();
    m_placeholders.clear();
    m_errors.clear();
    cancelRenders();
    m_dataOrder.clear();
    m_imageOrder.clear();
    // The maps were emptied directly, without the forget methods that subtract sizes, so both
    // totals are reset here by hand.
    m_dataBytes = 0;
    m_imageBytes = 0;
    Q_EMIT changed();
}

} // namespace hv

#include "moc_ChatAttachments.cpp"
