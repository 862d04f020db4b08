#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>
#include <vector>

namespace hv {

//! One release in the update feed. `version` is the build number that orders releases.
struct UpdateItem
{
    qint64 version = 0;
    QString shortVersion;
    QUrl url;
    qint64 length = 0;
    QByteArray signature; //!< Ed25519 over the archive's bytes, raw (64 bytes)
    QUrl releaseNotes;
};

//! The release feed: a JSON array of releases, each signed on its archive. Pure functions, no I/O.
namespace UpdateFeed {

constexpr qint64 kMaximumArchiveLength = 512LL * 1024 * 1024;

//! The feed's releases, or a sentence saying why the feed is unusable. Relative archive URLs resolve against
//! `feedUrl`; archives must come over HTTPS (plain HTTP only from this machine, for development).
std::variant<std::vector<UpdateItem>, QString> parse(const QByteArray &json, const QUrl &feedUrl);
//! The newest release above `currentVersion`, if any: older and equal builds are never offered.
std::optional<UpdateItem> newest(const std::vector<UpdateItem> &items, qint64 currentVersion);
//! Whether `signature` is `publicKey`'s Ed25519 signature of `data` (keys and signatures raw).
bool verify(const QByteArray &data, const QByteArray &signature, const QByteArray &publicKey);
//! Whether the URL is one the updater may fetch from.
bool isAllowedSource(const QUrl &url);

} // namespace UpdateFeed
} // namespace hv
