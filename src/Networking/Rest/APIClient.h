#pragma once

#include "Async/PoolWork.h"
#include "CoreModels/AppConfig.h"
#include "CoreModels/JSONCoding.h"
#include "Networking/Rest/APIFailure.h"
#include "Networking/Rest/AppVersionChecking.h"
#include "Networking/Rest/AssetsAPI.h"
#include "Networking/Rest/ChatAPI.h"
#include "Networking/Rest/ContactsSyncAPI.h"
#include "Networking/Rest/FullAppInvitesAPI.h"
#include "Networking/Rest/IdentityAPI.h"
#include "Networking/Rest/PartiesAPI.h"
#include "Networking/Rest/PushDeviceAPI.h"
#include "Networking/Rest/RequestBodies.h"
#include "Observability/ObservabilityState.h"

#include <QCoroTask>

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QUrl>

#include <chrono>
#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QNetworkReply;

namespace hv {

class Clock;

//! One query item; names and values are percent-encoded when the URL is built.
struct QueryItem
{
    QString name;
    QString value;
};

//! The most reply-body bytes a request takes when its endpoint names no bound of its own: one record or a
//! short list.
inline constexpr qint64 kDefaultReplyLimit = qint64(1) << 20;
//! Endpoints that answer with a whole list of the user's things (parties, chat history, contacts).
inline constexpr qint64 kListReplyLimit = qint64(16) << 20;
//! Asset downloads: the largest asset is a video of 200 MiB.
inline constexpr qint64 kAssetReplyLimit = 209'715'200;

//! What one transfer may take in all. The request's transfer timeout bounds only the silence between two
//! chunks, so a server that drips its reply would hold a request for ever, and one that streams without end
//! would fill the memory; past either bound the transfer is aborted and fails with a transport failure.
struct TransferBounds
{
    static constexpr auto kRequestDeadline = std::chrono::seconds(60);
    static constexpr auto kDownloadDeadline = std::chrono::minutes(30);
    static constexpr auto kUploadDeadline = std::chrono::hours(1);

    qint64 maxReplyBytes = kDefaultReplyLimit;
    std::chrono::milliseconds deadline = kRequestDeadline;

    //! The bounds set on `request`; the defaults above for those it does not carry.
    static TransferBounds of(const QNetworkRequest &request);
    void applyTo(QNetworkRequest &request) const;
};

//! A request path ("/v1/parties/…") and the form of it that log lines and spans show. Paths that carry a
//! secret segment (an invite token) show it elided, so logs and exported traces never hold it. A route also
//! carries the most reply-body bytes its endpoint can legitimately return.
class Route
{
public:
    template <typename S>
    requires std::convertible_to<S, QString> Route(S &&path)
        : m_path(std::forward<S>(path))
        , m_shown(m_path)
    { }
    //! prefix + secret + suffix; the secret is percent-encoded as exactly one path segment and shown as ":token".
    static Route withSecretSegment(const QString &prefix, const QString &secret, const QString &suffix = {});

    const QString &path() const { return m_path; }
    const QString &shown() const { return m_shown; }
    bool isRedacted() const { return m_path != m_shown; }
    qint64 replyLimit() const { return m_replyLimit; }
    Route withReplyLimit(qint64 bytes) const
    {
        Route copy = *this;
        copy.m_replyLimit = bytes;
        return copy;
    }

private:
    Route(QString path, QString shown)
        : m_path(std::move(path))
        , m_shown(std::move(shown))
    { }
    QString m_path;
    QString m_shown;
    qint64 m_replyLimit = kDefaultReplyLimit;
};

//! A transfer that produced no response (refused, reset, timed out, cancelled, TLS failure…).
class NetworkTransferError : public std::exception
{
public:
    NetworkTransferError(int code, QString description);
    //! The reply was cut off at the request's size bound.
    static NetworkTransferError replyTooLarge(QString description);
    //! QNetworkReply::NetworkError, or -1 for failures before the transfer (an unreadable upload file).
    int code() const { return m_code; }
    const QString &description() const { return m_description; }
    bool isCancellation() const;
    bool isReplyTooLarge() const { return m_replyTooLarge; }
    //! The REST failure it is: `APIFailure::transport`, or `APIFailure::replyTooLarge`.
    APIFailure asAPIFailure() const;
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    int m_code;
    bool m_replyTooLarge = false;
    QString m_description;
    std::string m_what;
};

//! The body and status of a response, as the transfer produced them. `status` is 0 for a non-HTTP response.
struct TransferResult
{
    QByteArray body;
    int status = 0;
};

//! Which redirect hops a transfer may follow. A hop that fails its rule ends the transfer before anything,
//! credentials included, is sent to the new address.
enum class RedirectRule {
    SameOriginAsAPI, //!< JSON requests: the API server only
    TrustedAsset, //!< asset transfers: the asset address rule, re-checked on every hop
};

//! The application's one gateway to the back end's REST interface: a cheap value holding the API base URL,
//! the asset host setting and a shared network access manager. Every operation is a coroutine that may start
//! on any thread running an event loop (transfers run on the manager's thread and resume the caller on its
//! own) and throws `APIClient::Failure` (operations that take a `std::stop_token` end with a transport failure
//! when it is triggered, unless noted otherwise).
//!
//! The network access manager is not owned; it must outlive every copy of the client.
class APIClient final : public PartiesAPI,
                        public ChatAPI,
                        public AssetsAPI,
                        public FullAppInvitesAPI,
                        public IdentityAPI,
                        public ContactsSyncAPI,
                        public AppVersionChecking,
                        public PushDeviceAPI
{
public:
    using Failure = APIFailure;

    static constexpr auto kRequestTimeout = std::chrono::seconds(15);
    static constexpr auto kUploadTimeout = std::chrono::seconds(900);
    static constexpr auto kDownloadTimeout = std::chrono::seconds(120);
    static constexpr auto kAbortTimeout = std::chrono::seconds(30);

    //! The id this installation registers its push devices under, the same on every call.
    using InstallationIDSource = std::function<QUuid()>;

    //! `assetHost`: the one host besides the API server from which asset addresses are accepted (https, no
    //! port); empty accepts the API server only. `clock` paces the multipart retry waits (null: the system clock).
    //! Without `pushInstallationID`, the client registers under an id of its own, made once and shared by its copies.
    //! `observability` gives every request its installation id and version headers and takes the identity of
    //! its bearer token; without it the client and its copies share a state of their own with a new id.
    APIClient(QUrl apiBaseURL,
              QNetworkAccessManager *network,
              QString assetHost = {},
              Clock *clock = nullptr,
              InstallationIDSource pushInstallationID = {},
              std::shared_ptr<ObservabilityState> observability = {});

    //! The API base of `config` and the asset host setting of this process (see AssetHostSetting.h).
    APIClient(const AppConfig &config,
              QNetworkAccessManager *network,
              InstallationIDSource pushInstallationID,
              std::shared_ptr<ObservabilityState> observability = {},
              Clock *clock = nullptr);

    //! Keeps the push installation id in the user defaults file at `defaultsPath`: read afresh on every call,
    //! created (upper case) when missing or unreadable.
    static InstallationIDSource pushInstallationIDStoredIn(QString defaultsPath);

    const QUrl &apiBaseURL() const { return m_apiBaseURL; }
    const QString &assetHost() const { return m_assetHost; }
    QNetworkAccessManager *network() const { return m_network; }

    //! Told the bearer token of every request that the back end answers with 401, on the thread that ran the
    //! transfer: the token no longer opens a session, whichever request found out. Copies of the client share
    //! the handler; set it before the first request.
    using UnauthorizedHandler = std::function<void(const QString &bearer)>;
    void setUnauthorizedHandler(UnauthorizedHandler handler) { *m_unauthorized = std::move(handler); }

    // ---- the JSON pipeline --------------------------------------------------------------------------------

    //! Sends one JSON request and decodes the 2xx reply as `Response`. Without a body the request carries no
    //! body and no Content-Type; without a bearer token no Authorization header.
    template <typename Response, typename Body = NoBody>
    QCoro::Task<Response> send(Route route,
                               QList<QueryItem> query,
                               QByteArray method,
                               std::optional<Body> body,
                               std::optional<QString> bearer,
                               std::stop_token stop = {}) const;

    //! `send` for requests without a body.
    template <typename Response>
    QCoro::Task<Response> send(Route route,
                               QList<QueryItem> query,
                               QByteArray method,
                               std::nullopt_t,
                               std::optional<QString> bearer,
                               std::stop_token stop = {}) const
    {
        return send<Response, NoBody>(std::move(route),
                                      std::move(query),
                                      std::move(method),
                                      std::nullopt,
                                      std::move(bearer),
                                      std::move(stop));
    }

    //! The base URL with `path` appended as path text and `query` as its query (none when empty).
    std::optional<QUrl> requestURL(const QString &path, const QList<QueryItem> &query = {}) const;

    // ---- span-wrapped transfers: a client span around one exchange; none looks at the status ---------------

    QCoro::Task<TransferResult> perform(QNetworkRequest request,
                                        QByteArray method,
                                        std::optional<QString> bearer,
                                        std::stop_token stop = {},
                                        RedirectRule redirects = RedirectRule::SameOriginAsAPI,
                                        std::optional<QByteArray> body = std::nullopt) const;
    //! Streams the body from the file; never holds it in memory. `offset`/`length` pick a window of it
    //! (length -1: to the end).
    QCoro::Task<TransferResult> performFileUpload(QNetworkRequest request,
                                                  QByteArray method,
                                                  QString filePath,
                                                  std::optional<QString> bearer,
                                                  std::stop_token stop = {},
                                                  RedirectRule redirects = RedirectRule::TrustedAsset,
                                                  qint64 offset = 0,
                                                  qint64 length = -1) const;

    // ---- parties, rings, chat history ----------------------------------------------------------------------

    QCoro::Task<QList<PartyDTO>> parties(QString bearer, std::stop_token stop = {}) const override;
    QCoro::Task<PartyDTO> party(PartyID partyID, QString bearer, std::stop_token stop = {}) const override;
    QCoro::Task<PartyDTO> createParty(std::optional<QString> name,
                                      QList<UserID> memberUserIDs,
                                      QString bearer,
                                      std::stop_token stop = {}) const override;
    QCoro::Task<PartyDTO> joinParty(PartyID partyID, QString bearer, std::stop_token stop = {}) const override;
    QCoro::Task<PartyDTO> answerRing(RingEventDTO ring, QString bearer, std::stop_token stop = {}) const override;
    QCoro::Task<void> declineRing(RingEventDTO ring, QString bearer, std::stop_token stop = {}) const override;
    QCoro::Task<PartyDTO> heartbeatParty(PartyID partyID, QString bearer, std::stop_token stop = {}) const override;
    QCoro::Task<PartyDTO>
    setPartyMute(PartyID partyID, bool muted, QString bearer, std::stop_token stop = {}) const override;
    QCoro::Task<PartyDTO> leaveParty(PartyID partyID, QString bearer, std::stop_token stop = {}) const override;
    QCoro::Task<PartyDTO>
    addPartyMember(PartyID partyID, UserID userID, QString bearer, std::stop_token stop = {}) const override;
    QCoro::Task<ChatHistoryDTO>
    partyMessages(PartyID partyID, QString bearer, std::stop_token stop = {}) const override;
    QCoro::Task<PartyDTO> devAddFakeCaller(PartyID partyID, QString bearer, std::stop_token stop = {}) const;
    QCoro::Task<PartyDTO> devRemoveFakeCallers(PartyID partyID, QString bearer, std::stop_token stop = {}) const;

    // ---- sign-in and profile -------------------------------------------------------------------------------

    QCoro::Task<void>
    startPhoneSignIn(QString number, std::optional<QString> country, std::stop_token stop = {}) const override;
    QCoro::Task<SessionDTO> verifyPhoneSignIn(QString number,
                                              std::optional<QString> country,
                                              QString code,
                                              std::stop_token stop = {}) const override;
    QCoro::Task<SessionDTO> devSignIn(QString displayName, std::stop_token stop = {}) const override;
    QCoro::Task<void> logout(QString bearer, std::stop_token stop = {}) const override;
    QCoro::Task<UserDTO> me(QString bearer, std::stop_token stop = {}) const override;
    QCoro::Task<UserDTO>
    setPhone(QString number, std::optional<QString> country, QString bearer, std::stop_token stop = {}) const override;
    QCoro::Task<UserDTO>
    updateDisplayName(QString displayName, QString bearer, std::stop_token stop = {}) const override;

    // ---- assets --------------------------------------------------------------------------------------------

    QCoro::Task<CreateAssetResponseDTO>
    createAsset(CreateAssetBody body, QString bearer, std::stop_token stop = {}) const override;
    QCoro::Task<AssetDTO> assetMeta(AssetID assetID, QString bearer, std::stop_token stop = {}) const override;
    QCoro::Task<AssetDTO> uploadAssetBlob(QByteArray content,
                                          QString uploadURL,
                                          QString token,
                                          QString contentType,
                                          std::stop_token stop = {}) const override;
    QCoro::Task<AssetDTO> uploadAssetBlobFromFile(QString filePath,
                                                  QString uploadURL,
                                                  QString token,
                                                  QString contentType,
                                                  std::stop_token stop = {}) const;
    QCoro::Task<QByteArray>
    downloadAssetBlob(QString downloadURL, QString token, std::stop_token stop = {}) const override;
    QCoro::Task<QByteArray> downloadAssetBlobWithin(QString downloadURL,
                                                    QString token,
                                                    qint64 maxBytes,
                                                    std::stop_token stop = {}) const override;
    QCoro::Task<void> removeAsset(AssetID assetID, QString bearer, std::stop_token stop = {}) const override;
    std::optional<QUrl> assetURL(const QString &address) const override;
    bool isTrustedAssetURL(const QUrl &url) const { return isTrustedAssetURL(m_apiBaseURL, m_assetHost, url); }
    //! Same origin as the API server, or https on the asset host without a port; never with user information,
    //! a query or a fragment.
    static bool isTrustedAssetURL(const QUrl &apiBaseURL, const QString &assetHost, const QUrl &url);
    //! Throws the status failure for anything but an HTTP status in 200...299.
    static void validateResponse(const TransferResult &response);
    //! Awaits a transfer: a transport failure becomes `APIFailure::transport`, a status outside 200...299
    //! the status failure; otherwise the response.
    static QCoro::Task<TransferResult> checkedTransfer(QCoro::Task<TransferResult> transfer);

    // ---- multipart file upload -----------------------------------------------------------------------------

    //! Uploads a file behind a declared asset: in one request, or in parts for a video larger than the
    //! declaration's multipart threshold (`partConcurrency` parts in flight, 1 to 8). Cancelling `stop` during
    //! the parts ends with hv::CancelledError.
    QCoro::Task<AssetDTO> uploadAssetFile(QString filePath,
                                          CreateAssetResponseDTO declaration,
                                          QString kind,
                                          QString mimeType,
                                          int partConcurrency,
                                          std::stop_token stop = {}) const override;
    //! The size of the file; throws hv::FileError when it cannot be read, and a transport failure when empty.
    static qint64 uploadFileSize(const QString &filePath);
    //! Exactly `length` bytes of the file from `offset`. Throws hv::FileError when the file cannot be opened,
    //! sought or read, and the transport failure "upload file changed while reading" when it has become shorter.
    static QByteArray readFileChunk(const QString &filePath, qint64 offset, qint64 length);
    QCoro::Task<MultipartUploadSessionDTO>
    createAssetMultipartUpload(QString createURL, QString uploadToken, std::stop_token stop = {}) const;
    QCoro::Task<AssetDTO> completeAssetMultipartUpload(QString createURL,
                                                       QString uploadID,
                                                       QList<MultipartUploadedPartDTO> parts,
                                                       QString uploadToken,
                                                       std::stop_token stop = {}) const;
    //! Uploads part `partNumber`, read once from the file and sent by each of up to three attempts.
    QCoro::Task<MultipartUploadedPartDTO> uploadMultipartPart(QString filePath,
                                                              qint64 fileSize,
                                                              qint64 partNumber,
                                                              QString uploadID,
                                                              qint64 partSize,
                                                              QString createURL,
                                                              QString uploadToken,
                                                              std::stop_token stop) const;
    //! One request for one part, without retries (the upload itself uses its own retrying part uploads).
    QCoro::Task<MultipartUploadedPartDTO> uploadAssetMultipartPart(QByteArray bytes,
                                                                   qint64 partNumber,
                                                                   QString uploadID,
                                                                   QString createURL,
                                                                   QString uploadToken,
                                                                   std::stop_token stop = {}) const;
    QCoro::Task<void> abortAssetMultipartUpload(QString createURL,
                                                QString uploadID,
                                                QString uploadToken,
                                                std::stop_token stop = {}) const;

    // ---- push devices --------------------------------------------------------------------------------------

    QCoro::Task<void>
    registerDevice(QString deviceToken, DeviceTokenKind kind, QString bearer, std::stop_token stop = {}) const override;
    QCoro::Task<void> unregisterDevice(QString bearer, std::stop_token stop = {}) const override;
    QUuid pushInstallationID() const { return m_pushInstallationID(); }

    // ---- party invites -------------------------------------------------------------------------------------

    QCoro::Task<InviteDTO> createInvite(PartyID partyID,
                                        std::optional<QString> targetName,
                                        std::optional<QString> targetPhone,
                                        std::optional<QString> country,
                                        QString bearer,
                                        std::stop_token stop = {}) const override;
    QCoro::Task<QList<PendingInviteDTO>> pendingInvites(QString bearer, std::stop_token stop = {}) const override;
    QCoro::Task<PartyDTO> acceptPendingInvite(QUuid pendingInviteID,
                                              QUuid redemptionID,
                                              QString bearer,
                                              std::stop_token stop = {}) const override;
    QCoro::Task<InvitePreviewDTO> invitePreview(QString inviteToken, std::stop_token stop = {}) const override;
    QCoro::Task<GuestSessionDTO> redeemInvite(QString inviteToken,
                                              std::optional<QString> displayName,
                                              QUuid redemptionID,
                                              std::stop_token stop = {}) const;
    QCoro::Task<PartyDTO> joinInviteAsFullUser(QString inviteToken,
                                               QUuid redemptionID,
                                               QString bearer,
                                               std::stop_token stop = {}) const override;

    // ---- friend invites and development routes -------------------------------------------------------------

    QCoro::Task<FriendInviteDTO> createFriendInvite(QString bearer, std::stop_token stop = {}) const override;
    QCoro::Task<FriendInvitePreviewDTO> friendInvitePreview(QString inviteToken,
                                                            std::stop_token stop = {}) const override;
    QCoro::Task<FriendAcceptedDTO>
    acceptFriendInvite(QString inviteToken, QString bearer, std::stop_token stop = {}) const override;
    QCoro::Task<FriendAcceptedDTO> devAddFriend(QString number,
                                                std::optional<QString> country,
                                                QString bearer,
                                                std::stop_token stop = {}) const override;
    QCoro::Task<QList<DevUserDTO>> devListUsers(QString bearer, std::stop_token stop = {}) const;

    // ---- contacts ------------------------------------------------------------------------------------------

    QCoro::Task<ContactSyncResponseDTO> syncContacts(QList<ContactEntry> contacts,
                                                     std::optional<QString> country,
                                                     QString bearer,
                                                     std::stop_token stop = {}) const override;
    QCoro::Task<QList<ContactMatchDTO>> contactMatches(QString bearer, std::stop_token stop = {}) const;
    QCoro::Task<ContactPeopleDTO> contactPeople(QString bearer, std::stop_token stop = {}) const override;

    // ---- telemetry -----------------------------------------------------------------------------------------

    QCoro::Task<void> postQoS(CallQoSBeacon beacon, QString bearer, std::stop_token stop = {}) const;
    QCoro::Task<void> postMetrics(QByteArray payloadJSON,
                                  QUuid installationID,
                                  QUuid payloadID,
                                  QString bearer,
                                  std::stop_token stop = {}) const;

    //! The metric upload's body: the two ids in lower case and the payload. Throws the decoding failure
    //! "invalid MetricKit envelope: …" when it cannot be written (text that is not UTF-8).
    static QByteArray metricsEnvelope(QUuid installationID, QUuid payloadID, nlohmann::ordered_json payload);

    // ---- release policy and health -------------------------------------------------------------------------

    QCoro::Task<api::AppVersionResponse> appVersion(api::Channel channel, std::stop_token stop = {}) const override;
    QCoro::Task<HealthStatus> health(std::stop_token stop = {}) const;

private:
    //! The pipeline without the typed coding: returns the body of a 2xx reply, throws every failure.
    QCoro::Task<QByteArray> sendRaw(Route route,
                                    QList<QueryItem> query,
                                    QByteArray method,
                                    std::optional<QByteArray> body,
                                    std::optional<QString> bearer,
                                    std::stop_token stop) const;
    QCoro::Task<TransferResult> runTransfer(QNetworkRequest request,
                                            QByteArray method,
                                            std::optional<QByteArray> body,
                                            std::optional<QString> filePath,
                                            qint64 offset,
                                            qint64 length,
                                            std::optional<QString> bearer,
                                            std::stop_token stop,
                                            RedirectRule redirects) const;
    //! The failure for an asset address that is malformed or not on a trusted host (downloads and uploads).
    static APIFailure untrustedAssetURL();
    //! readFileChunk on a pool thread; the caller resumes on its own thread.
    static QCoro::Task<QByteArray> readFileChunkInBackground(QString filePath, qint64 offset, qint64 length);
    struct TransferRelay;
    //! runTransfer on the network manager's thread for a caller on another thread.
    static QCoro::Task<void> relayTransfer(APIClient client,
                                           QNetworkRequest request,
                                           QByteArray method,
                                           std::optional<QByteArray> body,
                                           std::optional<QString> filePath,
                                           qint64 offset,
                                           qint64 length,
                                           std::optional<QString> bearer,
                                           std::stop_token stop,
                                           RedirectRule redirects,
                                           std::shared_ptr<TransferRelay> relay);
    static bool isSameOrigin(const QUrl &base, const QUrl &url);
    //! The injected clock, or the system clock.
    Clock &clock() const;
    //! The trust rule on a scheme and host given apart from `url` (as an address spelled them).
    static bool isTrustedAssetURL(const QUrl &apiBaseURL,
                                  const QString &assetHost,
                                  const QUrl &url,
                                  const QString &scheme,
                                  const QString &host);
    //! The scheme and host exactly as `address` writes them; none for a part it leaves to the base URL.
    struct WrittenOrigin
    {
        std::optional<QString> scheme;
        std::optional<QString> host;
    };
    static WrittenOrigin writtenOrigin(const QString &address);
    //! Resolves an address against the API base; nothing when it does not parse.
    std::optional<QUrl> resolveAssetAddress(const QString &address) const;
    QCoro::Task<QList<MultipartUploadedPartDTO>> uploadParts(QString uploadID,
                                                             qint64 partSize,
                                                             qint64 partCount,
                                                             int partConcurrency,
                                                             QString filePath,
                                                             qint64 fileSize,
                                                             QString uploadToken,
                                                             QString createURL,
                                                             std::stop_token stop) const;

    QUrl m_apiBaseURL;
    QPointer<QNetworkAccessManager> m_network;
    QString m_assetHost;
    Clock *m_clock;
    InstallationIDSource m_pushInstallationID;
    std::shared_ptr<ObservabilityState> m_observability;
    std::shared_ptr<UnauthorizedHandler> m_unauthorized = std::make_shared<UnauthorizedHandler>();
};

//! Decodes a 2xx body as `Response`; a body that does not decode is the decoding failure.
template <typename Response> Response decodeReply(const QByteArray &body)
{
    auto decoded = json::decode<Response>(body);
    if (!decoded) {
        throw APIFailure::decoding(QString::fromUtf8(decoded.error().what()));
    }
    return std::move(decoded).value();
}

//! From this size up a reply is decoded on a pool thread: parsing a long list (a chat history of 40,000 messages
//! takes a third of a second) must not hold the caller's event loop, and a smaller one is not worth a thread hop.
inline constexpr qsizetype kReplyDecodedInBackgroundFrom = qsizetype(64) << 10;

//! decodeReply, for a large body on a pool thread; the caller resumes on its own thread. A stop while the body is
//! decoded resumes the caller at once with `CancelledError`, and the late result is dropped on the pool thread.
template <typename Response> QCoro::Task<Response> decodeReplyInBackground(QByteArray body, std::stop_token stop)
{
    if (body.size() < kReplyDecodedInBackgroundFrom) {
        co_return decodeReply<Response>(body);
    }
    // Qt's global pool, which the application waits for as it ends.
    auto decoding = runOnPool(
        *QThreadPool::globalInstance(),
        [body = std::move(body)] {
            return decodeReply<Response>(body);
        },
        std::move(stop));
    co_return co_await std::move(decoding);
}

//! The status failure for a non-2xx response: with `error.code` when the body is an error envelope.
APIFailure statusFailure(int status, const QByteArray &body);

template <typename Response, typename Body>
QCoro::Task<Response> APIClient::send(Route route,
                                      QList<QueryItem> query,
                                      QByteArray method,
                                      std::optional<Body> body,
                                      std::optional<QString> bearer,
                                      std::stop_token stop) const
{
    std::optional<QByteArray> bytes;
    if constexpr (!std::is_same_v<Body, NoBody>) {
        if (body) {
            bytes = json::encode(*body);
        }
    }
    // The call is made outside the co_await expression: GCC 12 mishandles temporaries inside one.
    auto call =
        sendRaw(std::move(route), std::move(query), std::move(method), std::move(bytes), std::move(bearer), stop);
    QByteArray reply = co_await std::move(call);
    auto decoding = decodeReplyInBackground<Response>(std::move(reply), std::move(stop));
    co_return co_await std::move(decoding);
}

} // namespace hv
