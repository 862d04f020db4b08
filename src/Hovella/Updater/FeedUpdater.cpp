#include "Hovella/Updater/FeedUpdater.h"

#include <QCoroNetworkReply>
#include <QCoroProcess>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace hv {

namespace {

constexpr auto kTransferTimeout = std::chrono::seconds(60);
constexpr qint64 kMaximumFeedLength = 1024 * 1024;
constexpr int kUnpackTimeoutMs = 120'000;
constexpr qint64 kMaximumNoteLength = 32;

// The version a note (the archive's `version` file, pending, failed) holds; 0 when it is missing or holds none.
qint64 readVersionNote(const QString &path)
{
    const QFileInfo info(path);
    QFile file(path);
    if (info.isSymLink() || !info.isFile() || !file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 version = file.read(kMaximumNoteLength).trimmed().toLongLong(&ok);
    return ok && version > 0 ? version : 0;
}

bool writeVersionNote(const QString &path, qint64 version)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    const QByteArray text = QByteArray::number(version) + '\n';
    // Flushed before the commit, which would rename the file into place even when writing its last bytes failed.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.flush() && file.commit();
}

// A folder the updater made under versions/: a version, or one still being unpacked.
bool isVersionFolderName(const QString &name)
{
    static const QRegularExpression pattern(u"^[0-9]+(\\.partial)?$"_s);
    return pattern.match(name).hasMatch();
}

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
    settings.downloadDir =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + u"/hovella/updates"_s;
    settings.installRoot = QDir::homePath() + u"/.local/opt/hovella"_s;
    // Only a copy that runs from our own install root can replace itself; anything else (/usr/bin) belongs
    // to the package manager.
    const QString running = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    const QString root = QFileInfo(settings.installRoot).canonicalFilePath();
    settings.packaged = root.isEmpty() || !running.startsWith(root + u'/');
    return settings;
}

FeedUpdater::FeedUpdater(UpdaterSettings settings, QNetworkAccessManager &network, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_network(network)
    , m_launcher([](const QString &program, const QStringList &arguments) {
        // The new version starts once this process has gone: started sooner, it would find this instance still
        // holding the single-instance lock, hand its launch over to it and exit. A quit that hangs is not
        // waited for beyond a minute. The program and its arguments reach the shell as arguments, not as text.
        static const QString waitThenStart = u"i=0; while kill -0 \"$1\" 2>/dev/null && [ $i -lt 600 ]; do "
                                             "sleep 0.1; i=$((i+1)); done; shift; exec \"$@\""_s;
        return QProcess::startDetached(u"/bin/sh"_s,
                                       QStringList{u"-c"_s,
                                                   waitThenStart,
                                                   u"hovella-relaunch"_s,
                                                   QString::number(QCoreApplication::applicationPid()),
                                                   program}
                                           + arguments);
    })
    , m_quit([] {
        QCoreApplication::exit(0);
    })
{ }

void FeedUpdater::setRelaunch(Launcher launcher, std::function<void()> quit)
{
    m_launcher = std::move(launcher);
    m_quit = std::move(quit);
}

QCoro::Task<std::optional<QByteArray>> FeedUpdater::fetch(QUrl url, qint64 maximumLength)
{
    if (!UpdateFeed::isAllowedSource(url))
        co_return std::nullopt;
    QNetworkRequest request(url);
    request.setTransferTimeout(int(std::chrono::milliseconds(kTransferTimeout).count()));
    // Redirects may not leave HTTPS for plain HTTP.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(m_network.get(request));
    QNetworkReply *const raw = reply.get();
    // Stop a body that grows past what the release declared instead of buffering it.
    connect(raw, &QNetworkReply::downloadProgress, raw, [raw, maximumLength](qint64 received, qint64) {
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

QCoro::Task<FeedUpdater::Result> FeedUpdater::check()
{
    QPointer<FeedUpdater> self(this);
    if (m_settings.publicKey.isEmpty())
        co_return Result{Outcome::Failed, std::nullopt, u"This build does not update itself."_s};

    auto fetchingFeed = fetch(m_settings.feedUrl, kMaximumFeedLength);
    const std::optional<QByteArray> feed = co_await fetchingFeed;
    if (!self)
        co_return Result{};
    if (!feed)
        co_return Result{Outcome::Failed, std::nullopt, u"The update feed could not be loaded."_s};
    auto parsed = UpdateFeed::parse(*feed, m_settings.feedUrl);
    if (const QString *error = std::get_if<QString>(&parsed))
        co_return Result{Outcome::Failed, std::nullopt, *error};
    auto &items = std::get<std::vector<UpdateItem>>(parsed);
    // A release that was installed once and did not start is not installed again; a later one is.
    const qint64 failed = readVersionNote(m_settings.installRoot + u"/failed"_s);
    std::erase_if(items, [failed](const UpdateItem &candidate) {
        return candidate.version == failed;
    });
    const std::optional<UpdateItem> item = UpdateFeed::newest(items, m_settings.currentVersion);
    if (!item)
        co_return Result{Outcome::UpToDate, std::nullopt, {}};
    if (m_settings.packaged) {
        Q_EMIT updateAvailable(*item);
        co_return Result{Outcome::Available, item, {}};
    }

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

QCoro::Task<std::optional<QString>> FeedUpdater::stage(UpdateItem item, QByteArray archive)
{
    const QString version = QString::number(item.version);
    if (!makePrivateDirectory(m_settings.downloadDir))
        co_return u"The update folder %1 could not be created."_s.arg(m_settings.downloadDir);
    const QString archivePath = m_settings.downloadDir + u'/' + version + u".partial"_s;
    {
        QSaveFile file(archivePath);
        if (!file.open(QIODevice::WriteOnly) || file.write(archive) != archive.size() || !file.flush()
            || !file.commit())
            co_return u"The update could not be saved: %1"_s.arg(file.errorString());
    }

    const QString versions = m_settings.installRoot + u"/versions"_s;
    const QString unpacking = versions + u'/' + version + u".partial"_s;
    const QString target = versions + u'/' + version;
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
    QFile::remove(archivePath);
    if (!finished || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0
        || !QFileInfo(unpacking + u"/bin/hovella"_s).isExecutable()) {
        QDir(unpacking).removeRecursively();
        co_return u"The update could not be unpacked."_s;
    }
    // The signature vouches for the archive's bytes, not for the version number the feed put beside them: an
    // older signed release offered as a newer one would otherwise install a downgrade.
    const qint64 archived = readVersionNote(unpacking + u"/version"_s);
    if (archived != item.version) {
        QDir(unpacking).removeRecursively();
        if (archived == 0)
            co_return u"The update does not say which version it holds; it was discarded."_s;
        co_return u"The update holds version %1, not version %2 as offered; it was discarded."_s.arg(archived).arg(
            item.version);
    }
    QDir(target).removeRecursively();
    if (!QDir().rename(unpacking, target)) {
        QDir(unpacking).removeRecursively();
        co_return u"The update could not be put in place."_s;
    }
    co_return std::nullopt;
}

bool FeedUpdater::installStaged(qint64 version)
{
    const QString program = m_settings.installRoot + u"/versions/"_s + QString::number(version) + u"/bin/hovella"_s;
    if (!QFileInfo(program).isExecutable())
        return false;
    // `current` stays on this version until the new one confirms that it started (confirmStart).
    const QString pending = m_settings.installRoot + u"/pending"_s;
    if (!writeVersionNote(pending, version))
        return false;
    if (!m_launcher(program, {u"--relaunched-after-update"_s})) {
        QFile::remove(pending);
        return false;
    }
    m_quit();
    return true;
}

FeedUpdater::StartConfirmation FeedUpdater::confirmStart()
{
    // A copy the package manager installed never touches the updater's folder.
    if (m_settings.packaged || m_settings.installRoot.isEmpty())
        return StartConfirmation::NothingPending;
    const QString pending = m_settings.installRoot + u"/pending"_s;
    const qint64 version = readVersionNote(pending);
    if (version == 0) {
        QFile::remove(pending);
        return StartConfirmation::NothingPending;
    }
    const QString link = m_settings.installRoot + u"/current"_s;
    const QString previous = QFileInfo(QFileInfo(link).symLinkTarget()).fileName();
    const QString name = QString::number(version);
    if (version != m_settings.currentVersion) {
        // The pending version never got this far, and the user started this one again.
        if (name != previous)
            QDir(m_settings.installRoot + u"/versions/"_s + name).removeRecursively();
        writeVersionNote(m_settings.installRoot + u"/failed"_s, version);
        QFile::remove(pending);
        return StartConfirmation::RolledBack;
    }
    if (!pointCurrentAt(version))
        return StartConfirmation::NotSwitched; // the note stays: the next start tries again
    QFile::remove(pending);
    if (readVersionNote(m_settings.installRoot + u"/failed"_s) <= version)
        QFile::remove(m_settings.installRoot + u"/failed"_s);
    // This version and the one it replaced stay: the user can still go back by hand.
    removeVersionsExcept({name, previous});
    return StartConfirmation::Confirmed;
}

bool FeedUpdater::pointCurrentAt(qint64 version)
{
    // A new link under a temporary name, then one rename over `current`: the launcher never sees no version.
    const QString link = m_settings.installRoot + u"/current"_s;
    const QString temporary = link + u".new"_s;
    QFile::remove(temporary);
    if (!QFile::link(u"versions/"_s + QString::number(version), temporary))
        return false;
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(link).constData()) != 0) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

void FeedUpdater::removeVersionsExcept(const QStringList &kept)
{
    QDir versions(m_settings.installRoot + u"/versions"_s);
    const QFileInfoList entries = versions.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        if (isVersionFolderName(entry.fileName()) && !kept.contains(entry.fileName()))
            QDir(entry.absoluteFilePath()).removeRecursively();
    }
}

} // namespace hv

#include "moc_FeedUpdater.cpp"
