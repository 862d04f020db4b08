#include "Networking/Rest/APIClient.h"

#include "Async/Detach.h"
#include "Async/OneShot.h"
#include "Async/Settled.h"
#include "Async/SystemClock.h"
#include "Networking/Rest/AssetHostSetting.h"
#include "Networking/Rest/FileWindowDevice.h"
#include "Networking/Rest/Logging.h"
#include "Observability/RequestTracing.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <memory>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

// RFC 3986 unreserved characters stay as they are; everything else, "&", "=" and "+" included, is
// percent-encoded so that a name or value can never split or join query items.
QString encodeQueryComponent(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Network-layer and proxy errors mean no complete response arrived, even when a status line did.
bool isTransferFailure(QNetworkReply::NetworkError error)
{
    const int code = int(error);
    return (code >= 1 && code <= 199) || error == QNetworkReply::ProtocolFailure;
}

constexpr auto kReplyLimitAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 0x4877);
constexpr auto kDeadlineAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 0x4878);
// How much of a reply Qt may hold before it stops reading from the socket; the transfer drains it at every
// readyRead, so a reply past its bound is noticed before much more than this has been buffered.
constexpr qint64 kReplyReadBuffer = qint64(256) << 10;

QString byteSizeText(qint64 bytes)
{
    if (bytes >= (qint64(1) << 20) && bytes % (qint64(1) << 20) == 0) {
        return u"%1 MiB"_s.arg(bytes >> 20);
    }
    return u"%1 bytes"_s.arg(bytes);
}

// Drains what the reply holds into the body, within the bound; false once the body would pass it.
bool takeReplyBytes(QNetworkReply &reply, QByteArray &body, qint64 limit)
{
    const qint64 available = reply.bytesAvailable();
    if (available <= 0) {
        return true;
    }
    if (available > limit - body.size()) {
        return false;
    }
    body.append(reply.read(available));
    return true;
}

} // namespace

TransferBounds TransferBounds::of(const QNetworkRequest &request)
{
    TransferBounds bounds;
    if (const QVariant limit = request.attribute(kReplyLimitAttribute); limit.isValid()) {
        bounds.maxReplyBytes = limit.toLongLong();
    }
    if (const QVariant deadline = request.attribute(kDeadlineAttribute); deadline.isValid()) {
        bounds.deadline = std::chrono::milliseconds(deadline.toLongLong());
    }
    return bounds;
}

void TransferBounds::applyTo(QNetworkRequest &request) const
{
    request.setAttribute(kReplyLimitAttribute, maxReplyBytes);
    request.setAttribute(kDeadlineAttribute, qlonglong(deadline.count()));
}

// Carries a transfer's outcome back to the thread that asked for it. Dropped unused (the manager died before the
// transfer could start), it reports the transfer as failed, so the caller never waits for nothing.
struct APIClient::TransferRelay
{
    explicit TransferRelay(std::shared_ptr<OneShot<TransferResult>> outcome)
        : outcome(std::move(outcome))
    { }
    ~TransferRelay() { outcome->fail(NetworkTransferError(-1, u"network access is gone"_s)); }
    TransferRelay(const TransferRelay &) = delete;
    TransferRelay &operator=(const TransferRelay &) = delete;

    std::shared_ptr<OneShot<TransferResult>> outcome;
};

QCoro::Task<void> APIClient::relayTransfer(APIClient client,
                                           QNetworkRequest request,
                                           QByteArray method,
                                           std::optional<QByteArray> body,
                                           std::optional<QString> filePath,
                                           qint64 offset,
                                           qint64 length,
                                           std::optional<QString> bearer,
                                           std::stop_token stop,
                                           RedirectRule redirects,
                                           std::shared_ptr<TransferRelay> relay)
{
    try {
        auto transfer = client.runTransfer(std::move(request),
                                           std::move(method),
                                           std::move(body),
                                           std::move(filePath),
                                           offset,
                                           length,
                                           std::move(bearer),
                                           std::move(stop),
                                           redirects);
        TransferResult result = co_await std::move(transfer);
        relay->outcome->resolve(std::move(result));
    } catch (...) {
        relay->outcome->fail(std::current_exception());
    }
}

Route Route::withSecretSegment(const QString &prefix, const QString &secret, const QString &suffix)
{
    // Percent-encoding keeps any character of the secret inside its one segment ("/" and ".." included).
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
    return Route(prefix + encoded + suffix, prefix + u":token"_s + suffix);
}

NetworkTransferError::NetworkTransferError(int code, QString description)
    : m_code(code)
    , m_description(std::move(description))
    , m_what(m_description.toStdString())
{ }

NetworkTransferError NetworkTransferError::replyTooLarge(QString description)
{
    NetworkTransferError error(int(QNetworkReply::UnknownContentError), std::move(description));
    error.m_replyTooLarge = true;
    return error;
}

APIFailure NetworkTransferError::asAPIFailure() const
{
    return m_replyTooLarge ? APIFailure::replyTooLarge(m_description) : APIFailure::transport(m_description);
}

bool NetworkTransferError::isCancellation() const
{
    return m_code == int(QNetworkReply::OperationCanceledError);
}

APIFailure statusFailure(int status, const QByteArray &body)
{
    // A plain decoder: the envelope is {"error": {"code": String, "message": String}}; both are required.
    std::optional<QString> code;
    const auto parsed = nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (parsed.is_object()) {
        const auto error = parsed.find("error");
        if (error != parsed.end() && error->is_object()) {
            const auto codeIt = error->find("code");
            const auto messageIt = error->find("message");
            if (codeIt != error->end() && codeIt->is_string() && messageIt != error->end() && messageIt->is_string()) {
                code = QString::fromStdString(codeIt->get<std::string>());
            }
        }
    }
    return APIFailure::status(status, std::move(code));
}

APIClient::APIClient(QUrl apiBaseURL,
                     QNetworkAccessManager *network,
                     QString assetHost,
                     Clock *clock,
                     InstallationIDSource pushInstallationID,
                     std::shared_ptr<ObservabilityState> observability)
    : m_apiBaseURL(std::move(apiBaseURL))
    , m_network(network)
    , m_assetHost(std::move(assetHost))
    , m_clock(clock)
    , m_pushInstallationID(std::move(pushInstallationID))
    , m_observability(observability ? std::move(observability)
                                    : std::make_shared<ObservabilityState>(QUuid::createUuid()))
{
    if (!m_pushInstallationID) {
        m_pushInstallationID = [id = QUuid::createUuid()] {
            return id;
        };
    }
}

APIClient::APIClient(const AppConfig &config,
                     QNetworkAccessManager *network,
                     InstallationIDSource pushInstallationID,
                     std::shared_ptr<ObservabilityState> observability,
                     Clock *clock)
    : APIClient(config.apiBaseURL(),
                network,
                assetHostFromProcess(),
                clock,
                std::move(pushInstallationID),
                std::move(observability))
{ }

std::optional<QUrl> APIClient::requestURL(const QString &path, const QList<QueryItem> &query) const
{
    if (!m_apiBaseURL.isValid() || m_apiBaseURL.isRelative()) {
        return std::nullopt;
    }
    QString basePath = m_apiBaseURL.path(QUrl::FullyEncoded);
    while (basePath.endsWith(u'/')) {
        basePath.chop(1);
    }
    QString appended = path;
    if (!appended.startsWith(u'/')) {
        appended.prepend(u'/');
    }
    QUrl url = m_apiBaseURL;
    url.setPath(basePath + appended, QUrl::TolerantMode);
    url.setFragment(QString());
    if (query.isEmpty()) {
        url.setQuery(QString());
    } else {
        QStringList pairs;
        for (const QueryItem &item : query) {
            pairs.append(encodeQueryComponent(item.name) + u'=' + encodeQueryComponent(item.value));
        }
        url.setQuery(pairs.join(u'&'), QUrl::StrictMode);
    }
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

QCoro::Task<QByteArray> APIClient::sendRaw(Route route,
                                           QList<QueryItem> query,
                                           QByteArray method,
                                           std::optional<QByteArray> body,
                                           std::optional<QString> bearer,
                                           std::stop_token stop) const
{
    const std::optional<QUrl> url = requestURL(route.path(), query);
    if (!url) {
        throw APIFailure::transport(u"invalid request URL"_s);
    }
    QNetworkRequest request(*url);
    request.setTransferTimeout(int(std::chrono::milliseconds(kRequestTimeout).count()));
    TransferBounds{route.replyLimit(), TransferBounds::kRequestDeadline}.applyTo(request);
    if (route.isRedacted()) {
        request.setAttribute(Observability::kRedactedPathAttribute, route.shown());
    }
    if (body) {
        request.setRawHeader("Content-Type", "application/json");
    }
    if (bearer) {
        request.setRawHeader("Authorization", "Bearer " + bearer->toUtf8());
    }
    const QByteArray shownPath = route.shown().toUtf8();
    QElapsedTimer elapsed;
    elapsed.start();

    auto transfer = perform(request, method, bearer, stop, RedirectRule::SameOriginAsAPI, body);
    auto transferred = co_await settled(transfer);
    if (const auto failure = transferred.failureAs<NetworkTransferError>()) {
        qCInfo(lcNet,
               "http %s %s failed ms=%ld error=%s",
               method.constData(),
               shownPath.constData(),
               long(elapsed.elapsed()),
               qUtf8Printable(failure->description()));
        throw failure->asAPIFailure();
    }
    TransferResult response = std::move(transferred).get();
    qCInfo(lcNet,
           "http %s %s status=%ld ms=%ld",
           method.constData(),
           shownPath.constData(),
           long(response.status),
           long(elapsed.elapsed()));
    if (response.status >= 200 && response.status <= 299) {
        co_return response.body;
    }
    throw statusFailure(response.status, response.body);
}

QCoro::Task<TransferResult> APIClient::perform(QNetworkRequest request,
                                               QByteArray method,
                                               std::optional<QString> bearer,
                                               std::stop_token stop,
                                               RedirectRule redirects,
                                               std::optional<QByteArray> body) const
{
    return runTransfer(std::move(request),
                       std::move(method),
                       std::move(body),
                       std::nullopt,
                       0,
                       -1,
                       std::move(bearer),
                       std::move(stop),
                       redirects);
}

QCoro::Task<TransferResult> APIClient::performFileUpload(QNetworkRequest request,
                                                         QByteArray method,
                                                         QString filePath,
                                                         std::optional<QString> bearer,
                                                         std::stop_token stop,
                                                         RedirectRule redirects,
                                                         qint64 offset,
                                                         qint64 length) const
{
    return runTransfer(std::move(request),
                       std::move(method),
                       std::nullopt,
                       std::move(filePath),
                       offset,
                       length,
                       std::move(bearer),
                       std::move(stop),
                       redirects);
}

QCoro::Task<TransferResult> APIClient::runTransfer(QNetworkRequest request,
                                                   QByteArray method,
                                                   std::optional<QByteArray> body,
                                                   std::optional<QString> filePath,
                                                   qint64 offset,
                                                   qint64 length,
                                                   std::optional<QString> bearer,
                                                   std::stop_token stop,
                                                   RedirectRule redirects) const
{
    if (!m_network) {
        throw NetworkTransferError(-1, u"network access is gone"_s);
    }
    if (QThread::currentThread() != m_network->thread()) {
        // QNetworkAccessManager serves only its own thread: the transfer runs there and its outcome is posted
        // back to this one (the caller's thread must run an event loop, as every coroutine of ours needs).
        auto outcome = std::make_shared<OneShot<TransferResult>>();
        auto relay = std::make_shared<TransferRelay>(outcome);
        QMetaObject::invokeMethod(
            m_network.data(),
            [client = *this,
             request = std::move(request),
             method = std::move(method),
             body = std::move(body),
             filePath = std::move(filePath),
             offset,
             length,
             bearer = std::move(bearer),
             stop = std::move(stop),
             redirects,
             relay] {
                detach(relayTransfer(client,
                                     request,
                                     method,
                                     body,
                                     filePath,
                                     offset,
                                     length,
                                     bearer,
                                     stop,
                                     redirects,
                                     relay));
            },
            Qt::QueuedConnection);
        relay.reset();
        auto waiting = outcome->wait();
        co_return co_await std::move(waiting);
    }
    // Every hop is checked before Qt follows it: a refused hop is never contacted, so the credentials of
    // the request (which Qt copies to each hop) cannot reach a host that the rule does not trust.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    const std::unique_ptr<ClientSpan> span = Observability::instrument(*m_observability, request, method, bearer);

    std::unique_ptr<FileWindowDevice> upload;
    if (filePath) {
        upload = std::make_unique<FileWindowDevice>(*filePath, offset, length);
        if (!upload->open(QIODevice::ReadOnly)) {
            const QString description = upload->errorString();
            span->recordError(u"FileError"_s, description);
            span->end();
            throw NetworkTransferError(-1, description);
        }
    }

    QNetworkReply *reply = nullptr;
    if (upload) {
        reply = m_network->sendCustomRequest(request, method, upload.get());
        upload.release()->setParent(reply);
    } else if (body) {
        reply = m_network->sendCustomRequest(request, method, *body);
    } else {
        // No device at all: Qt then sends neither a body nor a Content-Type of its own.
        reply = m_network->sendCustomRequest(request, method);
    }
    // The manager deletes the replies it still has when it goes, without finishing them: such a transfer ends
    // with a failure below instead of waiting for a finish that never comes.
    const QPointer<QNetworkReply> alive(reply);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply, [](QNetworkReply *r) {
        r->deleteLater();
    });
    auto ended = std::make_shared<OneShot<void>>();
    QObject::connect(reply, &QNetworkReply::finished, reply, [ended] {
        ended->resolve();
    });
    QObject::connect(reply, &QObject::destroyed, [ended] {
        ended->fail(NetworkTransferError(int(QNetworkReply::OperationCanceledError), QString()));
    });
    if (reply->isFinished()) {
        ended->resolve();
    }

    // The body is taken as it arrives, so a reply past its endpoint's bound is cut off instead of buffered whole;
    // a Content-Length over the bound ends the transfer before any of the body is read.
    const TransferBounds bounds = TransferBounds::of(request);
    auto received = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    const auto abortLater = [](QNetworkReply *r) {
        // Posted: aborting inside the reply's own signal would resume the awaiting coroutine in the middle of it.
        QMetaObject::invokeMethod(
            r,
            [r = QPointer<QNetworkReply>(r)] {
                if (r) {
                    r->abort();
                }
            },
            Qt::QueuedConnection);
    };
    reply->setReadBufferSize(std::min(kReplyReadBuffer, bounds.maxReplyBytes + 1));
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, bounds, tooLarge, abortLater] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!*tooLarge && length.isValid() && length.toLongLong() > bounds.maxReplyBytes) {
            *tooLarge = true;
            abortLater(reply);
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, bounds, received, tooLarge, abortLater] {
        if (!*tooLarge && !takeReplyBytes(*reply, *received, bounds.maxReplyBytes)) {
            *tooLarge = true;
            abortLater(reply);
        }
    });
    auto pastDeadline = std::make_shared<bool>(false);
    Clock &clock = this->clock();
    const std::unique_ptr<TimerHandle> deadline =
        clock.schedule(clock.now() + bounds.deadline, [reply = QPointer<QNetworkReply>(reply), pastDeadline] {
            if (reply && !reply->isFinished()) {
                *pastDeadline = true;
                reply->abort();
            }
        });

    auto refusedRedirect = std::make_shared<bool>(false);
    // The check works on copies: the client value may be gone by the time a redirect arrives.
    QObject::connect(reply,
                     &QNetworkReply::redirected,
                     reply,
                     [base = m_apiBaseURL, assetHost = m_assetHost, reply, redirects, refusedRedirect](const QUrl &to) {
                         const QUrl target = reply->url().resolved(to);
                         bool allowed = false;
                         if (redirects == RedirectRule::TrustedAsset) {
                             // As for the first address, scheme and host are compared as the Location header
                             // spells them, not as QUrl lower-cased them; a relative one keeps the current hop's.
                             const WrittenOrigin written =
                                 writtenOrigin(QString::fromUtf8(reply->rawHeader("Location")));
                             allowed = isTrustedAssetURL(base,
                                                         assetHost,
                                                         target,
                                                         written.scheme.value_or(target.scheme()),
                                                         written.host.value_or(target.host()));
                         } else {
                             allowed = isSameOrigin(base, target);
                         }
                         if (allowed) {
                             Q_EMIT reply->redirectAllowed();
                         } else {
                             *refusedRedirect = true;
                             reply->abort();
                         }
                     });
    // Aborting is posted rather than run inside request_stop(), so the awaiting coroutine never resumes
    // inside whoever requested the stop.
    std::stop_callback onStop(stop, [reply = QPointer<QNetworkReply>(reply)] {
        QMetaObject::invokeMethod(
            reply,
            [reply] {
                if (reply) {
                    reply->abort();
                }
            },
            Qt::QueuedConnection);
    });

    try {
        auto finishing = ended->wait();
        co_await std::move(finishing);
    } catch (const NetworkTransferError &) {
        // The reply was deleted: told apart below, as when it goes between its finish and this resumption.
    }
    if (!alive) {
        (void)owner.release(); // deleted with its manager
        const QString description = u"the network access ended before the reply"_s;
        span->recordError(u"QNetworkReply::NetworkError"_s, description);
        span->end();
        throw NetworkTransferError(int(QNetworkReply::OperationCanceledError), description);
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (*refusedRedirect) {
        const QString description = redirects == RedirectRule::TrustedAsset
                                        ? u"bad or untrusted asset URL"_s
                                        : u"redirect to an untrusted host refused"_s;
        span->recordError(u"RedirectRefused"_s, description);
        span->end();
        throw NetworkTransferError(int(QNetworkReply::InsecureRedirectError), description);
    }
    if (!*tooLarge && !takeReplyBytes(*reply, *received, bounds.maxReplyBytes)) {
        *tooLarge = true;
    }
    if (*tooLarge) {
        const QString description =
            u"the reply is larger than %1, the most this request accepts"_s.arg(byteSizeText(bounds.maxReplyBytes));
        span->recordError(u"ReplyTooLarge"_s, description);
        span->end();
        throw NetworkTransferError::replyTooLarge(description);
    }
    if (*pastDeadline) {
        const QString description = u"the request took longer than %1 s in all"_s.arg(
            std::chrono::ceil<std::chrono::seconds>(bounds.deadline).count());
        span->recordError(u"DeadlineExceeded"_s, description);
        span->end();
        throw NetworkTransferError(int(QNetworkReply::TimeoutError), description);
    }
    if ((!status.isValid() && error != QNetworkReply::NoError) || isTransferFailure(error)) {
        const QString description = reply->errorString();
        span->recordError(u"QNetworkReply::NetworkError"_s, description);
        span->end();
        throw NetworkTransferError(int(error), description);
    }
    TransferResult result;
    result.status = status.isValid() ? status.toInt() : 0;
    result.body = std::move(*received);
    span->record(result.status);
    if (result.status == 401 && bearer && *m_unauthorized) {
        (*m_unauthorized)(*bearer);
    }
    span->end();
    co_return result;
}

Clock &APIClient::clock() const
{
    static SystemClock system;
    return m_clock ? *m_clock : system;
}

bool APIClient::isSameOrigin(const QUrl &base, const QUrl &url)
{
    // Absent parts compare equal only to absent ones: QUrl reports an absent port as -1.
    return url.scheme() == base.scheme() && url.host() == base.host() && url.port() == base.port();
}

} // namespace hv
