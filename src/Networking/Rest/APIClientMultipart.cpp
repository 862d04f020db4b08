/*
 * Uploads an asset file in one request or, for videos above a threshold, in parts sent side by
 * side. uploadAssetFile measures the file and picks the way; for parts it opens a session, checks
 * it against the file size, runs uploadParts and completes with the collected replies. uploadParts
 * adds one runPart child per part, and the children share a slot table that turns replies arriving
 * in any order into a list ordered by part number. The order create, parts, complete is fixed,
 * since later requests need the session's upload ID and completion needs the reply of every part.
 */
#include "Async/Cancellation.h"
#include "Async/PoolWork.h"
#include "Async/Settled.h"
#include "Async/Sleep.h"
#include "Async/TaskGroup.h"
#include "CoreModels/AssetRecords.h"
#include "Networking/Rest/APIClient.h"
#include "Networking/Rest/FileError.h"

#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <memory>
#include <vector>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

// Lower bound in bytes for both the announced and the session's part size. The last part may still
// be shorter, as it holds only what is left of the file.
constexpr qint64 kSmallestPartSize = 5'242'880;
// Each running part holds its whole content in memory, so this also bounds memory use: at most
// eight times the part size.
constexpr int kMaxPartConcurrency = 8;
// Counts the first try as well, so a part is repeated at most twice.
constexpr int kAttemptsPerPart = 3;
constexpr auto kFirstRetryWait = std::chrono::milliseconds(250);

const QString kFileChanged = u"upload file changed while reading"_s;

// Session, part and completion requests may each run up to the upload deadline; only the abort is short.
QNetworkRequest multipartRequest(const QUrl &url, std::chrono::seconds timeout, const QString &token)
{
    QNetworkRequest request(url);
    // Qt's transfer timeout aborts when no data moves for this long, while the bounds applied
    // below set separate limits on the reply and the whole transfer.
    request.setTransferTimeout(int(std::chrono::milliseconds(timeout).count()));
    // The timeout doubles as the selector of the deadline: exactly kUploadTimeout gets the upload
    // deadline, and every other value gets the request deadline. A new timeout meant for long
    // uploads must therefore be added to this comparison.
    TransferBounds{kDefaultReplyLimit,
                   timeout == APIClient::kUploadTimeout ? std::chrono::milliseconds(TransferBounds::kUploadDeadline)
                                                        : std::chrono::milliseconds(TransferBounds::kRequestDeadline)}
        .applyTo(request);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    return request;
}

using PartSlots = std::vector<std::optional<MultipartUploadedPartDTO>>;

// One child of the part group: uploads its part and files the reply under the part number that the back end
// put in it. A number outside the table is left out, so its slot ends up reported as unfinished.
QCoro::Task<void> runPart(APIClient client,
                          std::shared_ptr<PartSlots> slots,
                          QString filePath,
                          qint64 fileSize,
                          qint64 partNumber,
                          QString uploadID,
                          qint64 partSize,
                          QString createURL,
                          QString uploadToken,
                          std::stop_token stop)
{
    // Parameters are taken by value, so they live in this coroutine's frame and stay valid after
    // the lambda that started it has returned.
    auto partCall =
        client.uploadMultipartPart(filePath, fileSize, partNumber, uploadID, partSize, createURL, uploadToken, stop);
    const MultipartUploadedPartDTO part = co_await std::move(partCall);
    // Part numbers count from 1 and slots from 0, so part 3 lands in slot 2. If two replies carry
    // the same number, the later one overwrites the slot and another stays empty, which
    // uploadParts reports.
    if (part.partNumber >= 1 && part.partNumber <= qint64(slots->size())) {
        (*slots)[std::size_t(part.partNumber - 1)] = part;
    }
}

} // namespace

// Returns exactly length bytes or throws. It blocks on disk access, which is why coroutines go
// through readFileChunkInBackground.
QByteArray APIClient::readFileChunk(const QString &filePath, qint64 offset, qint64 length)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileError(filePath, file.errorString());
    }
    if (!file.seek(offset)) {
        throw FileError(filePath, file.errorString());
    }
    // The buffer starts with undefined content, so it may be returned only once it is completely
    // filled; the length check below ensures that.
    QByteArray bytes(length, Qt::Uninitialized);
    qint64 filled = 0;
    // One read may deliver fewer bytes than asked for, so reading goes on from the filled position
    // until the chunk is complete or the file ends.
    while (filled < length) {
        const qint64 n = file.read(bytes.data() + filled, length - filled);
        if (n < 0) {
            throw FileError(filePath, file.errorString());
        }
        if (n == 0) {
            break; // end of file: the file is shorter than it was when measured
        }
        filled += n;
    }
    if (filled != length) {
        throw APIFailure::transport(kFileChanged);
    }
    return bytes;
}

QCoro::Task<QByteArray> APIClient::readFileChunkInBackground(QString filePath, qint64 offset, qint64 length)
{
    // The lambda captures copies, so the pool thread does not depend on the caller's variables.
    // Exceptions from readFileChunk are meant to reach the awaiting coroutine through this task.
    auto reading = runOnPool(*QThreadPool::globalInstance(), [filePath, offset, length] {
        return readFileChunk(filePath, offset, length);
    });
    co_return co_await std::move(reading);
}

// Returns a size of at least 1 or throws. The part count calculation in uploadAssetFile relies on
// this, as size - 1 must not be negative. Existence is tested before readability so that a missing
// file is not reported as a permission problem.
qint64 APIClient::uploadFileSize(const QString &filePath)
{
    const QFileInfo info(filePath);
    if (!info.exists()) {
        throw FileError(filePath, u"No such file or directory"_s);
    }
    if (!info.isReadable()) {
        throw FileError(filePath, u"Permission denied"_s);
    }
    const qint64 size = info.size();
    if (size <= 0) {
        throw APIFailure::transport(u"upload file is empty or unreadable"_s);
    }
    return size;
}

QCoro::Task<AssetDTO> APIClient::uploadAssetFile(QString filePath,
                                                 CreateAssetResponseDTO declaration,
                                                 QString kind,
                                                 QString mimeType,
                                                 int partConcurrency,
                                                 std::stop_token stop) const
{
    // Work on a copy: the caller's client value may go away while the upload is suspended.
    const APIClient client = *this;
    const qint64 size = uploadFileSize(filePath);
    // Refers into the coroutine's own by-value parameter, so it stays valid across every
    // suspension below.
    const auto &multipart = declaration.multipart;
    // Parts need all three: a video, a multipart offer in the declaration, and a size above the
    // threshold. A file of exactly thresholdBytes still goes out in one request.
    if (kind != u"video"_s || !multipart || size <= multipart->thresholdBytes) {
        auto singlePart =
            client.uploadAssetBlobFromFile(filePath, declaration.uploadURL, declaration.uploadToken, mimeType, stop);
        co_return co_await std::move(singlePart);
    }
    // Checked before the session is created, so a bad configuration or concurrency value costs no
    // request and leaves no session behind.
    if (multipart->partSize < kSmallestPartSize || multipart->maxParts < 1 || partConcurrency < 1
        || partConcurrency > kMaxPartConcurrency) {
        throw APIFailure::decoding(u"invalid multipart upload configuration"_s);
    }
    auto sessionCall = client.createAssetMultipartUpload(multipart->createURL, declaration.uploadToken, stop);
    const MultipartUploadSessionDTO session = co_await std::move(sessionCall);
    // Ceiling division that cannot overflow, whatever part size the back end announces.
    const bool validSession = session.partSize >= kSmallestPartSize && session.partCount >= 1
                              && session.partCount == (size - 1) / session.partSize + 1
                              && session.partCount <= multipart->maxParts;
    // With 12,000,000 bytes and a part size of 5,242,880, the count must be 11,999,999 / 5,242,880
    // + 1 = 3. A file of exactly 10,485,760 bytes gives 2, with no empty third part. A different
    // count would leave bytes unsent or ask for parts beyond the end of the file.
    if (!validSession) {
        throw APIFailure::decoding(u"invalid multipart upload session"_s);
    }
    // From here the session's part size counts, not the one in the declaration, because the count
    // was checked against the session's value.
    auto partsCall = client.uploadParts(session.uploadID,
                                        session.partSize,
                                        session.partCount,
                                        partConcurrency,
                                        filePath,
                                        size,
                                        declaration.uploadToken,
                                        multipart->createURL,
                                        stop);
    const QList<MultipartUploadedPartDTO> parts = co_await std::move(partsCall);
    auto completeCall = client.completeAssetMultipartUpload(multipart->createURL,
                                                            session.uploadID,
                                                            parts,
                                                            declaration.uploadToken,
                                                            stop);
    co_return co_await std::move(completeCall);
}

QCoro::Task<QList<MultipartUploadedPartDTO>> APIClient::uploadParts(QString uploadID,
                                                                    qint64 partSize,
                                                                    qint64 partCount,
                                                                    int partConcurrency,
                                                                    QString filePath,
                                                                    qint64 fileSize,
                                                                    QString uploadToken,
                                                                    QString createURL,
                                                                    std::stop_token stop) const
{
    // One empty slot per part, sized once and not resized while children run. Shared ownership
    // keeps the table alive as long as any child still holds it.
    auto slots = std::make_shared<PartSlots>(std::size_t(partCount));
    // The group starts parts in ascending order and a queued part only when a running one has ended; the first
    // failure stops the others, waits for them and is rethrown.
    TaskGroup group{std::size_t(partConcurrency)};
    for (qint64 number = 1; number <= partCount; ++number) {
        // Captures are copies, and the lambda only forwards them to runPart instead of being a
        // coroutine itself, so no suspended code reads from the closure. The token comes from the
        // group and not from stop, which lets the failure of one part stop its siblings.
        group.add([client = *this, slots, filePath, fileSize, number, uploadID, partSize, createURL, uploadToken](
                      std::stop_token token) {
            return runPart(client,
                           slots,
                           filePath,
                           fileSize,
                           number,
                           uploadID,
                           partSize,
                           createURL,
                           uploadToken,
                           token);
        });
    }
    // The caller's stop token enters here. The slots may be read only after this wait, when all
    // children have ended.
    auto allParts = group.wait(stop);
    co_await std::move(allParts);
    QList<MultipartUploadedPartDTO> parts;
    parts.reserve(qsizetype(partCount));
    for (std::size_t i = 0; i < slots->size(); ++i) {
        // A child can succeed and still leave its slot empty when the reply named another part
        // number. Completing with a gap is refused, and the message counts parts from 1.
        if (!(*slots)[i]) {
            throw APIFailure::transport(u"multipart part "_s + QString::number(i + 1) + u" did not finish"_s);
        }
        parts.append(*(*slots)[i]);
    }
    co_return parts;
}

QCoro::Task<MultipartUploadedPartDTO> APIClient::uploadMultipartPart(QString filePath,
                                                                     qint64 fileSize,
                                                                     qint64 partNumber,
                                                                     QString uploadID,
                                                                     qint64 partSize,
                                                                     QString createURL,
                                                                     QString uploadToken,
                                                                     std::stop_token stop) const
{
    const APIClient client = *this;
    // For a 12,000,000 byte file with parts of 5,242,880, part 3 starts at 10,485,760 and has
    // min(1,514,240, 5,242,880) = 1,514,240 bytes. partNumber must lie between 1 and the session's
    // part count, otherwise offset or length would turn negative.
    const qint64 offset = (partNumber - 1) * partSize;
    const qint64 length = std::min(fileSize - offset, partSize);
    // Read once, off this thread, and sent unchanged by every attempt: a file rewritten between attempts cannot
    // make one part carry two different contents. A read failure ends the part at once, without repeats.
    auto reading = readFileChunkInBackground(filePath, offset, length);
    const QByteArray bytes = co_await std::move(reading);
    Clock &clock = client.clock();
    std::optional<APIFailure> lastFailure;
    for (int attempt = 0; attempt < kAttemptsPerPart; ++attempt) {
        // Checked before each attempt, so a cancelled upload does not start another transfer.
        throwIfCancelled(stop);
        try {
            const std::optional<QUrl> url = client.assetURL(createURL + u"/parts/"_s + QString::number(partNumber));
            if (!url) {
                throw untrustedAssetURL();
            }
            QNetworkRequest request = multipartRequest(*url, kUploadTimeout, uploadToken);
            request.setRawHeader("X-Hovella-Multipart-Upload-ID", uploadID.toUtf8());
            // Matches the body, because readFileChunk returns exactly length bytes or throws.
            request.setHeader(QNetworkRequest::ContentLengthHeader, length);
            auto transfer = client.perform(request, "PUT", uploadToken, stop, RedirectRule::TrustedAsset, bytes);
            // Waits for the outcome without throwing at once, so that a network error can be
            // inspected and converted to the failure type that the catch below repeats.
            auto transferred = co_await settled(transfer);
            if (const auto transferError = transferred.failureAs<NetworkTransferError>()) {
                throw transferError->asAPIFailure();
            }
            const TransferResult response = std::move(transferred).get();
            validateResponse(response);
            co_return decodeReply<MultipartUploadedPartDTO>(response.body);
        } catch (const APIFailure &failure) {
            // Only remembered here: C++ forbids co_await inside a handler, so the wait has to
            // follow after the try block. Exceptions of other types are not caught and end the
            // part at once.
            lastFailure = failure;
        }
        // Waits 250 ms after the first failure and 500 ms after the second. After the third there
        // is no wait, as nothing follows it.
        if (attempt + 1 < kAttemptsPerPart) {
            auto backOff = sleepFor(kFirstRetryWait * (1 << attempt), stop, clock);
            co_await std::move(backOff);
        }
    }
    // Reached only when every attempt ended in the catch, so lastFailure holds a value, namely the
    // newest failure.
    throw *lastFailure;
}

QCoro::Task<MultipartUploadSessionDTO>
APIClient::createAssetMultipartUpload(QString createURL, QString uploadToken, std::stop_token stop) const
{
    // The URL comes from the back end's declaration, and the upload token is sent to it. assetURL
    // therefore has to accept it before any request is built.
    const std::optional<QUrl> url = assetURL(createURL);
    if (!url) {
        throw untrustedAssetURL();
    }
    const QNetworkRequest request = multipartRequest(*url, kUploadTimeout, uploadToken);
    auto call = checkedTransfer(perform(request, "POST", uploadToken, std::move(stop), RedirectRule::TrustedAsset));
    const TransferResult response = co_await std::move(call);
    co_return decodeReply<MultipartUploadSessionDTO>(response.body);
}

QCoro::Task<AssetDTO> APIClient::completeAssetMultipartUpload(QString createURL,
                                                              QString uploadID,
                                                              QList<MultipartUploadedPartDTO> parts,
                                                              QString uploadToken,
                                                              std::stop_token stop) const
{
    const std::optional<QUrl> url = assetURL(createURL + u"/complete"_s);
    if (!url) {
        throw untrustedAssetURL();
    }
    QNetworkRequest request = multipartRequest(*url, kUploadTimeout, uploadToken);
    request.setRawHeader("Content-Type", "application/json");
    // The upload ID travels in the JSON body here, whereas the part and abort requests carry it in
    // a header. The parts are encoded in the order given; uploadAssetFile passes them in ascending
    // order.
    const QByteArray body = json::encode(CompleteMultipartBody{uploadID, parts});
    auto call =
        checkedTransfer(perform(request, "POST", uploadToken, std::move(stop), RedirectRule::TrustedAsset, body));
    const TransferResult response = co_await std::move(call);
    co_return decodeReply<AssetDTO>(response.body);
}

// Sends one part from bytes the caller already holds, in a single attempt. uploadMultipartPart is
// the variant that reads from the file and repeats failures.
QCoro::Task<MultipartUploadedPartDTO> APIClient::uploadAssetMultipartPart(QByteArray bytes,
                                                                          qint64 partNumber,
                                                                          QString uploadID,
                                                                          QString createURL,
                                                                          QString uploadToken,
                                                                          std::stop_token stop) const
{
    const std::optional<QUrl> url = assetURL(createURL + u"/parts/"_s + QString::number(partNumber));
    if (!url) {
        throw untrustedAssetURL();
    }
    QNetworkRequest request = multipartRequest(*url, kUploadTimeout, uploadToken);
    request.setRawHeader("X-Hovella-Multipart-Upload-ID", uploadID.toUtf8());
    // Has to come before the call below, which moves bytes away.
    request.setHeader(QNetworkRequest::ContentLengthHeader, bytes.size());
    auto call = checkedTransfer(
        perform(request, "PUT", uploadToken, std::move(stop), RedirectRule::TrustedAsset, std::move(bytes)));
    const TransferResult response = co_await std::move(call);
    co_return decodeReply<MultipartUploadedPartDTO>(response.body);
}

QCoro::Task<void> APIClient::abortAssetMultipartUpload(QString createURL,
                                                       QString uploadID,
                                                       QString uploadToken,
                                                       std::stop_token stop) const
{
    const std::optional<QUrl> url = assetURL(createURL);
    if (!url) {
        throw untrustedAssetURL();
    }
    // Passing kAbortTimeout makes multipartRequest choose the short request deadline.
    QNetworkRequest request = multipartRequest(*url, kAbortTimeout, uploadToken);
    request.setRawHeader("X-Hovella-Multipart-Upload-ID", uploadID.toUtf8());
    // DELETE goes to the create URL itself, so only the header says which session is meant. The
    // reply body is not decoded.
    auto call = checkedTransfer(perform(request, "DELETE", uploadToken, std::move(stop), RedirectRule::TrustedAsset));
    co_await std::move(call);
}

} // namespace hv
