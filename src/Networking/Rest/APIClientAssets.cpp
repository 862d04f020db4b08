/*
 * Moves asset records and their bytes between the client and the server over HTTP. Record calls
 * use paths under /v1/assets, while blob calls receive an address as a string and must pass it
 * through assetURL before a request is built. Blob calls and deletion then share one path:
 * assetRequest prepares the request, perform or performFileUpload runs it, and checkedTransfer
 * turns transport errors and non-2xx statuses into exceptions before a body is used.
 */
#include "Async/Settled.h"
#include "CoreModels/AssetRecords.h"
#include "CoreModels/StrictUrl.h"
#include "Networking/Rest/APIClient.h"

#include <algorithm>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

QNetworkRequest
assetRequest(const QUrl &url, std::chrono::seconds timeout, const QString &token, TransferBounds bounds = {})
{
    QNetworkRequest request(url);
    // This overload takes an int of milliseconds, so 60 s becomes 60000. The cast limits a timeout
    // to about 24 days.
    request.setTransferTimeout(int(std::chrono::milliseconds(timeout).count()));
    bounds.applyTo(request);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    return request;
}

} // namespace

std::optional<QUrl> APIClient::resolveAssetAddress(const QString &address) const
{
    const std::optional<QUrl> reference = parseUrl(address);
    if (!reference) {
        return std::nullopt;
    }
    // A relative reference such as "/blobs/7" takes its scheme and host from the API base, but an
    // absolute one replaces them. The result can therefore point to any host, and assetURL has to
    // check it.
    return m_apiBaseURL.resolved(*reference);
}

std::optional<QUrl> APIClient::assetURL(const QString &address) const
{
    std::optional<QUrl> url = resolveAssetAddress(address);
    if (!url) {
        return std::nullopt;
    }
    // QUrl lower-cases the scheme and the host; the rule compares them as the address spells them.
    const WrittenOrigin written = writtenOrigin(address);
    const QString scheme = written.scheme.value_or(url->scheme());
    const QString host = written.host.value_or(url->host());
    if (!isTrustedAssetURL(m_apiBaseURL, m_assetHost, *url, scheme, host)) {
        return std::nullopt;
    }
    return url;
}

// With no original text at hand, this overload compares QUrl's normalized scheme and host, so
// letter case makes no difference here.
bool APIClient::isTrustedAssetURL(const QUrl &apiBaseURL, const QString &assetHost, const QUrl &url)
{
    return isTrustedAssetURL(apiBaseURL, assetHost, url, url.scheme(), url.host());
}

// Accepts two origins: the API's own, or the asset host over https with no port written. The path
// plays no part in the decision.
bool APIClient::isTrustedAssetURL(const QUrl &apiBaseURL,
                                  const QString &assetHost,
                                  const QUrl &url,
                                  const QString &scheme,
                                  const QString &host)
{
    // userInfo() is empty both when user info is absent and when it is present but blank, hence
    // the separate look for "@" in the authority.
    if (!url.isValid() || !url.userInfo().isEmpty() || url.authority().contains(u'@') || url.hasQuery()
        || url.hasFragment()) {
        return false;
    }
    if (scheme == apiBaseURL.scheme() && host == apiBaseURL.host() && url.port() == apiBaseURL.port()) {
        return true;
    }
    // An unset asset host must not match a URL whose host is empty too.
    return !assetHost.isEmpty() && scheme == u"https"_s && host == assetHost && url.port() == -1;
}

APIClient::WrittenOrigin APIClient::writtenOrigin(const QString &address)
{
    WrittenOrigin written;
    QStringView rest(address);
    // A scheme is a letter, then letters, digits, "+", "-" or ".", then ":" (RFC 3986, section 3.1).
    qsizetype colon = -1;
    // Stops at the first character a scheme cannot hold, so in "a/b:c" the slash ends the scan and
    // the later colon is not taken for a scheme separator.
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QChar c = rest[i];
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (c == u':' && i > 0) {
            colon = i;
            break;
        }
        if (!(letter || (i > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.')))) {
            break;
        }
    }
    if (colon > 0) {
        written.scheme = rest.first(colon).toString();
        rest = rest.sliced(colon + 1);
    }
    if (!rest.startsWith(u"//")) {
        return written;
    }
    rest = rest.sliced(2);
    qsizetype end = 0;
    while (end < rest.size() && rest[end] != u'/' && rest[end] != u'?' && rest[end] != u'#') {
        ++end;
    }
    QStringView authority = rest.first(end);
    if (const auto at = authority.lastIndexOf(u'@'); at >= 0) {
        authority = authority.sliced(at + 1);
    }
    if (authority.startsWith(u'[')) {
        return written; // an IPv6 literal: QUrl rewrites it in its canonical form, and it has no letters to fold
    }
    // The port is compared through QUrl, so it is dropped here. Bracketed literals must have
    // returned earlier, since this cut would turn "[::1]" into "[:".
    if (const auto portColon = authority.lastIndexOf(u':'); portColon >= 0) {
        authority = authority.first(portColon);
    }
    written.host = authority.toString();
    return written;
}

void APIClient::validateResponse(const TransferResult &response)
{
    if (response.status >= 200 && response.status <= 299) {
        return;
    }
    throw statusFailure(response.status, response.body);
}

// Owns the task by value, so it outlives the suspension. Only NetworkTransferError is converted
// here; the status check runs once a result has been obtained.
QCoro::Task<TransferResult> APIClient::checkedTransfer(QCoro::Task<TransferResult> transfer)
{
    auto response = co_await settled(transfer);
    if (const auto failure = response.failureAs<NetworkTransferError>()) {
        throw failure->asAPIFailure();
    }
    TransferResult result = std::move(response).get();
    validateResponse(result);
    co_return result;
}

// Parameters are taken by value because a coroutine may outlive the caller's arguments while
// suspended.
QCoro::Task<CreateAssetResponseDTO>
APIClient::createAsset(CreateAssetBody body, QString bearer, std::stop_token stop) const
{
    auto call = send<CreateAssetResponseDTO>(u"/v1/assets"_s,
                                             {},
                                             "POST",
                                             std::optional(std::move(body)),
                                             std::optional(std::move(bearer)),
                                             std::move(stop));
    co_return co_await std::move(call);
}

QCoro::Task<AssetDTO> APIClient::assetMeta(AssetID assetID, QString bearer, std::stop_token stop) const
{
    auto call = send<AssetDTO>(u"/v1/assets/"_s + assetID.description(),
                               {},
                               "GET",
                               std::optional<NoBody>(),
                               std::optional(std::move(bearer)),
                               std::move(stop));
    co_return co_await std::move(call);
}

// The address is checked before the token goes into a request, so a refused address never receives
// it. The exception reaches the caller when the task is awaited.
QCoro::Task<AssetDTO> APIClient::uploadAssetBlob(QByteArray content,
                                                 QString uploadURL,
                                                 QString token,
                                                 QString contentType,
                                                 std::stop_token stop) const
{
    const std::optional<QUrl> url = assetURL(uploadURL);
    if (!url) {
        throw untrustedAssetURL();
    }
    QNetworkRequest request =
        assetRequest(*url, kUploadTimeout, token, {kDefaultReplyLimit, TransferBounds::kUploadDeadline});
    request.setRawHeader("Content-Type", contentType.toUtf8());
    auto call = checkedTransfer(
        perform(request, "PUT", token, std::move(stop), RedirectRule::TrustedAsset, std::move(content)));
    const TransferResult response = co_await std::move(call);
    co_return decodeReply<AssetDTO>(response.body);
}

// Follows the same steps as uploadAssetBlob, but hands over a file path instead of loading the
// content into a byte array here.
QCoro::Task<AssetDTO> APIClient::uploadAssetBlobFromFile(QString filePath,
                                                         QString uploadURL,
                                                         QString token,
                                                         QString contentType,
                                                         std::stop_token stop) const
{
    const std::optional<QUrl> url = assetURL(uploadURL);
    if (!url) {
        throw untrustedAssetURL();
    }
    QNetworkRequest request =
        assetRequest(*url, kUploadTimeout, token, {kDefaultReplyLimit, TransferBounds::kUploadDeadline});
    request.setRawHeader("Content-Type", contentType.toUtf8());
    auto call = checkedTransfer(performFileUpload(request, "PUT", std::move(filePath), token, std::move(stop)));
    const TransferResult response = co_await std::move(call);
    co_return decodeReply<AssetDTO>(response.body);
}

QCoro::Task<QByteArray> APIClient::downloadAssetBlob(QString downloadURL, QString token, std::stop_token stop) const
{
    return downloadAssetBlobWithin(std::move(downloadURL), std::move(token), kAssetReplyLimit, std::move(stop));
}

// A caller can lower the size limit but not raise it: -5 is clamped to 0, and anything above
// kAssetReplyLimit becomes that limit.
QCoro::Task<QByteArray>
APIClient::downloadAssetBlobWithin(QString downloadURL, QString token, qint64 maxBytes, std::stop_token stop) const
{
    const std::optional<QUrl> url = assetURL(downloadURL);
    if (!url) {
        throw untrustedAssetURL();
    }
    // The bound is the transfer's own: the body is cut off as it passes it, never buffered whole first.
    const QNetworkRequest request =
        assetRequest(*url,
                     kDownloadTimeout,
                     token,
                     {std::clamp<qint64>(maxBytes, 0, kAssetReplyLimit), TransferBounds::kDownloadDeadline});
    auto call = checkedTransfer(perform(request, "GET", token, std::move(stop), RedirectRule::TrustedAsset));
    const TransferResult response = co_await std::move(call);
    co_return response.body;
}

// The URL is built from the id rather than from a supplied address, so assetURL is not involved,
// and redirects follow the API-origin rule. The reply body is dropped, but awaiting still reports
// a failed status.
QCoro::Task<void> APIClient::removeAsset(AssetID assetID, QString bearer, std::stop_token stop) const
{
    const std::optional<QUrl> url = requestURL(u"/v1/assets/"_s + assetID.description());
    if (!url) {
        throw APIFailure::transport(u"invalid request URL"_s);
    }
    const QNetworkRequest request = assetRequest(*url, kRequestTimeout, bearer);
    auto call = checkedTransfer(perform(request, "DELETE", bearer, std::move(stop), RedirectRule::SameOriginAsAPI));
    co_await std::move(call);
}

// Covers both an unparsable address and a refused one, since assetURL returns nullopt for either.
APIFailure APIClient::untrustedAssetURL()
{
    return APIFailure::transport(u"bad or untrusted asset URL"_s);
}

} // namespace hv
