/*
 * Brings a copy installed under the user's own root up to a newer release in two separate steps.
 * check() loads the feed, picks an item, downloads and verifies its archive, and has stage()
 * unpack it; installStaged() later switches the link and relaunches. The steps share only the
 * settings and the folders on disk, so the version number passed to the second must be one that
 * has been staged. The network and unpacking work runs in coroutines, and the object may be
 * destroyed while they are suspended.
 */
#include "Hovella/FeedUpdater.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QCoroProcess>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace hv {

namespace {

constexpr auto kTransferTimeout = std::chrono::seconds(60);
// The feed has no length declared beforehand, unlike an archive, so it gets this fixed cap of 1
// MiB.
constexpr qint64 kMaximumFeedLength = 1024 * 1024;
constexpr int kUnpackTimeoutMs = 120'000;

// The environment wins over the built-in address; a variable set to nothing counts as not set.
QString configuredFeedUrl()
{
    const QString fromEnvironment = qEnvironmentVariable("HOVELLA_UPDATE_FEED_URL");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
#ifdef HOVELLA_UPDATE_FEED_URL
    return QStringLiteral(HOVELLA_UPDATE_FEED_URL);
#else
    return {};
#endif
}

// Permissions are set even when the folder already exists, which narrows one made earlier with
// wider access. Only the last folder of the path is changed.
bool makePrivateDirectory(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

UpdaterSettings UpdaterSettings::fromBuild()
{
    UpdaterSettings settings;
    settings.feedUrl = QUrl(configuredFeedUrl());
#ifdef HOVELLA_UPDATE_PUBLIC_KEY
    settings.publicKey = QByteArray::fromBase64(QByteArrayLiteral(HOVELLA_UPDATE_PUBLIC_KEY));
#endif
#ifdef HOVELLA_BUILD_NUMBER
    settings.currentVersion = HOVELLA_BUILD_NUMBER;
#endif
    settings.downloadDir = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + u"/hovella/updates"_s;
    settings.installRoot = QDir::homePath() + u"/.local/opt/hovella"_s;
    // Only a copy that runs from our own install root can replace itself; anything else (/usr/bin) belongs
    // to the package manager.
    const QString running = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    const QString root = QFileInfo(settings.installRoot).canonicalFilePath();
    // Both paths have their links resolved, so a start through `current` still counts as inside
    // the root. The added slash keeps a sibling such as `hovella-old` from matching, and an empty
    // root means the folder does not exist.
    settings.packaged = root.isEmpty() || !running.startsWith(root + u'/');
    return settings;
}

FeedUpdater::FeedUpdater(UpdaterSettings settings, QNetworkAccessManager &network, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_network(network)
    , m_launcher([](const QString &program, const QStringList &arguments) {
        return QProcess::startDetached(program, arguments);
    })
    , m_quit([] { QCoreApplication::exit(0); })
{
}

void FeedUpdater::setRelaunch(Launcher launcher, std::function<void()> quit)
{
    m_launcher = std::move(launcher);
    m_quit = std::move(quit);
}

// Returns the body, or nothing on any failure. The parameters are taken by value because they must
// live in the coroutine across the wait, and no member is touched after it.
QCoro::Task<std::optional<QByteArray>> FeedUpdater::fetch(QUrl url, qint64 maximumLength)
{
    if (!UpdateFeed::isAllowedSource(url))
        co_return std::nullopt;
    QNetworkRequest request(url);
    // This limits the time without any data arriving, not the whole download, so a slow but steady
    // transfer may take longer.
    request.setTransferTimeout(int(std::chrono::milliseconds(kTransferTimeout).count()));
    // Redirects may not leave HTTPS for plain HTTP.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(m_network.get(request));
    QNetworkReply *const raw = reply.get();
    // Stop a body that grows past what the release declared instead of buffering it.
    connect(raw, &QNetworkReply::downloadProgress, raw, [raw, maximumLength](qint64 received, qint64) {
        // Aborting finishes the reply with an error, so the wait below ends and the result is
        // empty.
        if (received > maximumLength)
            raw->abort();
    });
    co_await raw;
    if (reply->error() != QNetworkReply::NoError
        || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        co_return std::nullopt;
    QByteArray body = reply->readAll();
    if (body.size() > maximumLength)
        co_return std::nullopt;
    co_return body;
}

// Failures after an item was chosen carry that item; earlier ones carry none. If the updater is
// destroyed during a wait, the result is a default one: Failed, with no item and no text.
QCoro::Task<FeedUpdater::Result> FeedUpdater::check()
{
    QPointer<FeedUpdater> self(this);
    if (m_settings.publicKey.isEmpty())
        co_return Result{Outcome::Failed, std::nullopt, u"This build does not update itself."_s};

    auto fetchingFeed = fetch(m_settings.feedUrl, kMaximumFeedLength);
    const std::optional<QByteArray> feed = co_await fetchingFeed;
    // Members, `m_settings` included, may be read after a wait only once this test has passed; the
    // same holds after the two waits below.
    if (!self)
        co_return Result{};
    if (!feed)
        co_return Result{Outcome::Failed, std::nullopt, u"The update feed could not be loaded."_s};
    auto parsed = UpdateFeed::parse(*feed, m_settings.feedUrl);
    if (const QString *error = std::get_if<QString>(&parsed))
        co_return Result{Outcome::Failed, std::nullopt, *error};
    const std::optional<UpdateItem> item =
        UpdateFeed::newest(std::get<std::vector<UpdateItem>>(parsed), m_settings.currentVersion);
    if (!item)
        co_return Result{Outcome::UpToDate, std::nullopt, {}};
    if (m_settings.packaged) {
        Q_EMIT updateAvailable(*item);
        co_return Result{Outcome::Available, item, {}};
    }

    // The declared length is the download's cap, and the test below also refuses a shorter body:
    // for 1000 bytes declared, both 999 and 1001 fail.
    auto downloading = fetch(item->url, item->length);
    const std::optional<QByteArray> archive = co_await downloading;
    if (!self)
        co_return Result{};
    // Nothing reaches the disk's install root, let alone tar, before the length and signature hold.
    if (!archive || archive->size() != item->length)
        co_return Result{Outcome::Failed, item, u"The update could not be downloaded."_s};
    if (!UpdateFeed::verify(*archive, item->signature, m_settings.publicKey))
        co_return Result{Outcome::Failed, item, u"The update's signature is not valid; it was discarded."_s};

    auto staging = stage(*item, *archive);
    const std::optional<QString> stageError = co_await staging;
    if (!self)
        co_return Result{};
    if (stageError)
        co_return Result{Outcome::Failed, item, *stageError};
    co_return Result{Outcome::Staged, item, {}};
}

// Returns nothing on success, otherwise the text to show. Version 42 is unpacked in
// `versions/42.partial` and renamed to `versions/42` only when complete, so a half-unpacked tree
// never bears the final name.
QCoro::Task<std::optional<QString>> FeedUpdater::stage(UpdateItem item, QByteArray archive)
{
    const QString version = QString::number(item.version);
    if (!makePrivateDirectory(m_settings.downloadDir))
        co_return u"The update folder %1 could not be created."_s.arg(m_settings.downloadDir);
    const QString archivePath = m_settings.downloadDir + u'/' + version + u".partial"_s;
    {
        QSaveFile file(archivePath);
        if (!file.open(QIODevice::WriteOnly) || file.write(archive) != archive.size() || !file.commit())
            co_return u"The update could not be saved: %1"_s.arg(file.errorString());
    }

    const QString versions = m_settings.installRoot + u"/versions"_s;
    const QString unpacking = versions + u'/' + version + u".partial"_s;
    const QString target = versions + u'/' + version;
    // Files left by an interrupted attempt would otherwise mix with the new ones.
    QDir(unpacking).removeRecursively();
    if (!QDir().mkpath(unpacking))
        co_return u"The install folder %1 could not be created."_s.arg(versions);

    QProcess tar;
    tar.setProgram(u"tar"_s);
    tar.setArguments({u"-xzf"_s, archivePath, u"-C"_s, unpacking, u"--no-same-owner"_s, u"--no-same-permissions"_s});
    tar.start();
    auto process = qCoro(tar);
    auto finishing = process.waitForFinished(kUnpackTimeoutMs);
    const bool finished = co_await finishing;
    // The archive is of no more use whether or not tar succeeded. From the wait on, only locals
    // are used, as the updater may be gone.
    QFile::remove(archivePath);
    if (!finished || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0
        || !QFileInfo(unpacking + u"/bin/hovella"_s).isExecutable()) {
        QDir(unpacking).removeRecursively();
        co_return u"The update could not be unpacked."_s;
    }
    // The rename does not replace an existing folder, so an earlier copy of the same version has
    // to go first.
    QDir(target).removeRecursively();
    if (!QDir().rename(unpacking, target)) {
        QDir(unpacking).removeRecursively();
        co_return u"The update could not be put in place."_s;
    }
    co_return std::nullopt;
}

bool FeedUpdater::installStaged(qint64 version)
{
    // The link stores this relative path, which resolves from the folder holding `current`; the
    // check below needs the full path.
    const QString target = u"versions/"_s + QString::number(version);
    if (!QFileInfo(m_settings.installRoot + u'/' + target + u"/bin/hovella"_s).isExecutable())
        return false;
    // A new link under a temporary name, then one rename over `current`: the launcher never sees no version.
    const QString link = m_settings.installRoot + u"/current"_s;
    const QString temporary = link + u".new"_s;
    // Creating a link fails when the name is taken, so a leftover from an interrupted switch is
    // removed.
    QFile::remove(temporary);
    if (!QFile::link(target, temporary))
        return false;
    // std::rename replaces an existing `current`, which QFile::rename would refuse to do.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(link).constData()) != 0) {
        QFile::remove(temporary);
        return false;
    }
    // A failed start does not switch the link back: this process runs on, while `current` already
    // leads to the new version.
    if (!m_launcher(link + u"/bin/hovella"_s, {u"--relaunched-after-update"_s}))
        return false;
    m_quit();
    return true;
}

} // namespace hv

#include "moc_FeedUpdater.cpp"
