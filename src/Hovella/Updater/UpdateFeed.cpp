/*
 * Turns the release feed's JSON into a list of usable releases, picks the one to offer and checks
 * an archive's signature. Parsing drops single entries that break a rule and fails as a whole only
 * when the feed is not a JSON array. Nothing here keeps state, so the caller passes in the feed
 * address, the running version and the key.
 */
#include "Hovella/Updater/UpdateFeed.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sodium.h>

using namespace Qt::StringLiterals;

namespace hv::UpdateFeed {

bool isAllowedSource(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == "https"_L1)
        return true;
    if (url.scheme() != "http"_L1)
        return false;
    const QHostAddress host(url.host());
    return url.host() == "localhost"_L1 || (!host.isNull() && host.isLoopback());
}

std::variant<std::vector<UpdateItem>, QString> parse(const QByteArray &json, const QUrl &feedUrl)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return u"The update feed is not a list of releases."_s;
    std::vector<UpdateItem> items;
    for (const QJsonValue &value : document.array()) {
        // An entry that is not an object becomes an empty one, whose version and length fall back
        // to -1 and fail the test below.
        const QJsonObject object = value.toObject();
        UpdateItem item;
        item.version = object.value("version"_L1).toInteger(-1);
        item.shortVersion = object.value("shortVersion"_L1).toString();
        item.url = feedUrl.resolved(QUrl(object.value("url"_L1).toString()));
        item.length = object.value("length"_L1).toInteger(-1);
        // Any invalid character yields an empty array, which then fails the signature size test.
        item.signature = QByteArray::fromBase64(object.value("signature"_L1).toString().toLatin1(),
                                                QByteArray::AbortOnBase64DecodingErrors);
        if (const QString notes = object.value("releaseNotes"_L1).toString(); !notes.isEmpty())
            item.releaseNotes = feedUrl.resolved(QUrl(notes));
        // A release that cannot be fetched safely or checked is not offered; the others still are.
        if (item.version <= 0 || item.length <= 0 || item.length > kMaximumArchiveLength
            || item.signature.size() != crypto_sign_BYTES || !isAllowedSource(item.url))
            continue;
        items.push_back(std::move(item));
    }
    return items;
}

std::optional<UpdateItem> newest(const std::vector<UpdateItem> &items, qint64 currentVersion)
{
    std::optional<UpdateItem> best;
    for (const UpdateItem &item : items) {
        // With version 10 running and 9, 12 and 11 in the list, 12 is picked. Of two entries with
        // the same version the first one stays.
        if (item.version > currentVersion && (!best || item.version > best->version))
            best = item;
    }
    return best;
}

bool verify(const QByteArray &data, const QByteArray &signature, const QByteArray &publicKey)
{
    // sodium_init may be called again: it returns 1 when already set up and is negative only on
    // failure. The sizes are tested because libsodium takes bare pointers and reads a fixed number
    // of bytes from the signature and the key.
    if (sodium_init() < 0 || signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                       reinterpret_cast<const unsigned char *>(data.constData()),
                                       static_cast<unsigned long long>(data.size()),
                                       reinterpret_cast<const unsigned char *>(publicKey.constData()))
           == 0;
}

} // namespace hv::UpdateFeed
