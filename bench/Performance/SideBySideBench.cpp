// The app beside bare baselines, in one run, each pair pinned to the same cores and alternated round by round:
//   hv_side_by_side [rounds] [--cores LIST] [--idle SECONDS] [--signed-in] [--peer-cores LIST] [--launch-only]
//                   [--call-only] [--members N] [--publisher-cores LIST] [--screens FOLDER] [--chat MESSAGES]
//                   [--chrome-hidden]
//   (defaults: 5 rounds, cores 0,1, 10 s idle, the peer of a call on cores 2,3, calls of 2 to 4 members, the further
//   members anywhere; --launch-only stops after the cold launch; --call-only measures only the calls; --screens saves
//   both sides' screens and logs of the calls; --chat MESSAGES, after the calls' figures, opens the call's chat, has
//   a history of that many messages come into it and then as many more arrive one by one, and prints the app's
//   memory before, between and after: with --members 2 in the two-member call; --chrome-hidden measures each call
//   with the app's chrome put away by a tap on the call area, so that what the chrome costs to draw shows apart).
//   The calls alone, beside a sound server such as scripts/test's: hv_side_by_side --call-only --cores 4,5
//   --peer-cores 6,7 --publisher-cores 8
// - Cold launch: the app (started signed out, quitting after its main window's first frame) beside a bare Qt Quick
//   window: the first frame from the first line of main() (the app's "coldLaunch" signpost, the window's own
//   timer), the first frame from the moment the bench starts the process (so what the dynamic loader maps and
//   relocates before main() counts too) and the whole process from start to exit. Each launch is a new process in
//   a new home, all of them sharing one cache folder that a launch of each warmed beforehand (shaders, the media
//   framework's registry), as a returning user's caches are; the app's launch with empty caches is printed apart.
// - The idle first screen: the app's welcome screen beside the bare window, frames per second and CPU (% of one
//   core) over the idle seconds, after both have settled, and the app's resident memory.
// - Signed in (with --signed-in or --call-only): the app signed in by phone against a devserver the bench starts on
//   loopback, with a private session bus and keyring, driven through its automation socket: frames per second and
//   CPU of the idle home, the new-hang sheet, the tray panel and the settings window (not with --call-only); then the
//   app in a call beside a bare peer (hv_bare_call_peer: the app's synthetic camera, the same codec, size,
//   rate and layers through the same forwarding unit, the same voice processing and playback when there is a sound
//   server, showing the other's camera and its own preview as the app does). The signed-in app and the peer each
//   draw on an X server of their own (Xvfb, started by the bench) through Qt Quick's OpenGL scene graph (Mesa's
//   llvmpipe), pinned with it to their cores: the run fails unless both say they draw through OpenGL and both
//   show each camera on screen, judged by the pixels read back from their servers before and after the measuring.
//   The call is measured with two members, then with a third and a fourth (up to --members): each a further friend
//   whom the peer's member adds to the hang and who joins as a process that only publishes the app's synthetic
//   camera (hv_bare_call_peer --publish-only) through the same forwarding unit, so that the app and the peer each
//   receive, decode and draw every other member's camera in the app's grid, their own tile among them.
//   Both sides' windows are paced alike (the peer by the app's own frame pacer: at most a frame a refresh where the
//   swap does not wait for the display), so that their costs per drawn frame compare like for like.
//   Printed for each: frames drawn a second, each tile's pictures delivered and shown a second (pictures that come
//   before the window draws again are drawn once, the newest: a tile's 30 a second on a window that keeps up with a
//   60 Hz refresh all show, and fewer shown means a window that draws slower than they come), CPU (and what its X
//   server spent beside it), CPU per drawn frame and
//   the part of it its drawing threads spent (Qt Quick's render thread and the rasteriser's), resident memory and
//   where it lies (the main heap, the other anonymous mappings, the mapped files and their private dirty pages; with
//   --screens each side's whole smaps too);
//   measured together, the cores swapped halfway, and the app's figures beside the bars it is held to (at most 1.1×
//   the peer's CPU per drawn frame, at least 0.95× its frame rate, at most 1.2× its memory) with the load and the
//   CPU time stolen from the machine meanwhile; at the end every size's figures side by side, a line each. Needs Xvfb,
//   dbus-daemon, gnome-keyring-daemon, the devserver (HOVELLA_DEVSERVER_BIN or build/bin/devserver) and a sound server
//   when the environment names one (PULSE_SERVER).
// The machine may be shared: the load average is printed beside the figures. The launches and the idle welcome
// screen are offscreen unless QT_QPA_PLATFORM says otherwise, on the software renderer unless QT_QUICK_BACKEND says
// otherwise. HV_BENCH_APP names another build of the app to measure. Reports figures; fails only when a side of the
// call does not draw its video.
#include "../Transport/Smaps.h"
#include "BenchDisplay.h"
#include "Hovella/AppProcess.h" // tests/Hovella
#include "Media/SyntheticFrameRenderer.h"
#include "support/DevServer.h"
#include "support/PrivateDBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QString loadAverage()
{
    QFile file(u"/proc/loadavg"_s);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(u' ', 0, 2) : u"?"_s;
}

//! CPU time (user and system) of a process or thread from its stat file, in seconds, and the thread's name; none
//! once it is gone.
std::optional<std::pair<double, QByteArray>> statTimes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray stat = file.readAll();
    // The fields after the command name, which is in parentheses and may hold spaces.
    const qsizetype open = stat.indexOf('(');
    const qsizetype close = stat.lastIndexOf(')');
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (open < 0 || fields.size() < 13) {
        return std::nullopt;
    }
    return std::pair{double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK)),
                     stat.mid(open + 1, close - open - 1)};
}

//! CPU time (user and system) of a process, in seconds; none once it is gone.
std::optional<double> cpuSeconds(qint64 pid)
{
    const auto times = statTimes(u"/proc/%1/stat"_s.arg(pid));
    return times ? std::optional(times->first) : std::nullopt;
}

//! CPU time of the threads of a process that draw its windows: Qt Quick's render thread and the GL rasteriser's
//! (Mesa's llvmpipe) threads.
double drawingCpuSeconds(qint64 pid)
{
    double seconds = 0;
    const QString tasks = u"/proc/%1/task"_s.arg(pid);
    for (const QString &thread : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const auto times = statTimes(tasks + u"/"_s + thread + u"/stat"_s);
        if (times && (times->second.startsWith("llvmpipe") || times->second == "QSGRenderThread")) {
            seconds += times->first;
        }
    }
    return seconds;
}

double residentMegabytes(qint64 pid)
{
    QFile file(u"/proc/%1/status"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    return 0;
}

//! Where a process's resident memory lies, from its smaps, in MB: the main heap, the anonymous mappings (malloc's
//! other arenas, thread stacks, the GL driver's buffers), shared memory, and the mapped files (libraries, fonts,
//! caches) with their private dirty pages; the files that hold the most are named.
struct MemoryMap
{
    double rss = 0, privateDirty = 0;
    double heap = 0, heapDirty = 0;
    double anonymous = 0, anonymousDirty = 0;
    double shared = 0;
    double files = 0, filesDirty = 0;
    std::vector<std::pair<double, QString>> largestFiles;

    static std::optional<MemoryMap> of(qint64 pid)
    {
        MemoryMap map;
        QHash<QString, double> byFile;
        for (const hv::bench::SmapsMapping &mapping : hv::bench::readSmaps(QString::number(pid))) {
            const QString name = QString::fromUtf8(mapping.path);
            const double resident = mapping.rssKb / 1024.0;
            const double dirty = mapping.privateDirtyKb / 1024.0;
            map.rss += resident;
            map.privateDirty += dirty;
            if (name == u"[heap]"_s) {
                map.heap += resident;
                map.heapDirty += dirty;
            } else if (name.isEmpty() || name.startsWith(u"[stack"_s) || name.startsWith(u"[anon"_s)) {
                map.anonymous += resident;
                map.anonymousDirty += dirty;
            } else if (name.startsWith(u'/') && !name.startsWith(u"/memfd:"_s) && !name.startsWith(u"/dev/"_s)
                       && !name.startsWith(u"/SYSV"_s)) {
                map.files += resident;
                map.filesDirty += dirty;
                byFile[name] += resident;
            } else {
                map.shared += resident;
            }
        }
        // A process that ended has an empty map until it is waited for.
        if (map.rss <= 0) {
            return std::nullopt;
        }
        for (auto it = byFile.cbegin(); it != byFile.cend(); ++it) {
            map.largestFiles.emplace_back(it.value(), it.key().section(u'/', -1));
        }
        std::sort(map.largestFiles.begin(), map.largestFiles.end(), std::greater<>());
        map.largestFiles.resize(std::min<size_t>(map.largestFiles.size(), 5));
        return map;
    }

    QString line() const
    {
        QString text = u"RSS %1 MB, private dirty %2: main heap %3 (dirty %4), anonymous %5 (dirty %6), shared %7, "
                       u"files %8 (dirty %9); most in"_s.arg(rss, 0, 'f', 1)
                           .arg(privateDirty, 0, 'f', 1)
                           .arg(heap, 0, 'f', 1)
                           .arg(heapDirty, 0, 'f', 1)
                           .arg(anonymous, 0, 'f', 1)
                           .arg(anonymousDirty, 0, 'f', 1)
                           .arg(shared, 0, 'f', 1)
                           .arg(files, 0, 'f', 1)
                           .arg(filesDirty, 0, 'f', 1);
        for (const auto &[megabytes, file] : largestFiles) {
            text += u" %1 %2"_s.arg(file).arg(megabytes, 0, 'f', 1);
        }
        return text;
    }
};

//! The app's automation socket: one JSON request a line, each answered with one line.
class Automation
{
public:
    //! Connects once the app has made its windows; false when it exits first or the limit passes.
    bool connect(const QString &path, const QProcess &app, int limitMs = 60000)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < limitMs && app.state() != QProcess::NotRunning) {
            m_socket.connectToServer(path);
            if (m_socket.waitForConnected(200)) {
                return true;
            }
            m_socket.abort();
            QThread::msleep(100);
        }
        return false;
    }

    QJsonObject ask(const QJsonObject &request)
    {
        m_socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        m_socket.flush();
        while (!m_socket.canReadLine() && m_socket.waitForReadyRead(10000)) { }
        return QJsonDocument::fromJson(m_socket.readLine()).object();
    }
    QJsonObject ask(const QString &op, const QString &name, const QString &key = {}, const QString &value = {})
    {
        QJsonObject request{{u"op"_s, op}, {u"name"_s, name}};
        if (!key.isEmpty()) {
            request.insert(key, value);
        }
        return ask(request);
    }

    bool shown(const QString &name) { return ask(u"find"_s, name).value(u"visible"_s).toBool(); }
    bool click(const QString &name) { return ask(u"click"_s, name).value(u"ok"_s).toBool(); }
    bool type(const QString &name, const QString &text)
    {
        return ask(u"type"_s, name, u"text"_s, text).value(u"ok"_s).toBool();
    }
    bool key(const QString &name, const QString &key)
    {
        return ask(u"key"_s, name, u"key"_s, key).value(u"ok"_s).toBool();
    }
    qint64 frames() { return ask({{u"op"_s, u"frames"_s}}).value(u"value"_s).toInteger(); }

    //! Polls until `done` holds; false when `limitMs` passed first.
    static bool until(const std::function<bool()> &done, int limitMs = 20000)
    {
        QElapsedTimer waited;
        waited.start();
        while (!done()) {
            if (waited.elapsed() > limitMs) {
                return false;
            }
            QThread::msleep(100);
        }
        return true;
    }
    bool waitShown(const QString &name, int limitMs = 20000)
    {
        return until(
            [&] {
                return shown(name);
            },
            limitMs);
    }

private:
    QLocalSocket m_socket;
};

struct Idle
{
    double fps = 0;
    double cpuPercent = 0;
    double rssMb = 0;
};

//! Frames, CPU and resident memory of the app over `seconds`, as it stands.
std::optional<Idle> sampleApp(qint64 pid, Automation &automation, int seconds)
{
    const qint64 framesBefore = automation.frames();
    const std::optional<double> cpuBefore = cpuSeconds(pid);
    QThread::msleep(seconds * 1000);
    const qint64 framesAfter = automation.frames();
    const std::optional<double> cpuAfter = cpuSeconds(pid);
    if (!cpuBefore || !cpuAfter) {
        return std::nullopt;
    }
    return Idle{double(framesAfter - framesBefore) / seconds,
                (*cpuAfter - *cpuBefore) * 100.0 / seconds,
                residentMegabytes(pid)};
}

void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

//! The number after the last "key " of the peer's reports; 0 before the first.
qint64 lastReport(const QByteArray &out, const char *key)
{
    const QByteArray prefix = QByteArray(key) + ' ';
    const qsizetype at = out.lastIndexOf(prefix);
    return at < 0 ? 0 : out.mid(at + prefix.size()).split('\n').first().split(' ').first().toLongLong();
}

//! The GL renderer a process's scene graph said it draws with (QSG_INFO=1), or nothing when it draws without GL.
QString glRenderer(const QByteArray &log)
{
    if (!log.contains("Using QRhi with backend OpenGL")) {
        return {};
    }
    const qsizetype at = log.indexOf("RENDERER: ");
    return at < 0 ? u"OpenGL"_s
                  : u"OpenGL on "_s + QString::fromUtf8(log.mid(at + 10).split('\n').first().split(' ').first());
}

//! Where a side of the call shows video, read from its window on its display.
struct CallScreen
{
    quint32 window = 0;
    //! Every tile that shows a camera: the own preview and each other member's.
    std::vector<QRect> tiles;

    //! The app's: the shown tiles that hold a video surface, and the corner preview, which holds the own one.
    static std::optional<CallScreen> ofApp(Automation &automation)
    {
        CallScreen screen;
        const QJsonObject self = automation.ask(u"find"_s, u"party.selfPiP"_s);
        const auto rectOf = [](const QJsonObject &found) {
            const QJsonArray r = found.value(u"rect"_s).toArray();
            return QRectF(r.at(0).toDouble(), r.at(1).toDouble(), r.at(2).toDouble(), r.at(3).toDouble()).toRect();
        };
        const QRect preview = self.value(u"visible"_s).toBool() ? rectOf(self) : QRect();
        if (!preview.isEmpty()) {
            screen.tiles.push_back(preview);
        }
        for (int i = 0; i < 4; ++i) {
            const QJsonObject tile = automation.ask(u"find"_s, u"party.video.%1"_s.arg(i));
            if (!tile.value(u"visible"_s).toBool()) {
                continue;
            }
            screen.window = tile.value(u"window"_s).toString().toUInt();
            const QRect rect = rectOf(tile);
            if (!preview.contains(rect)) {
                screen.tiles.push_back(rect);
            }
        }
        if (!screen.window || screen.tiles.size() < 2) {
            return std::nullopt;
        }
        return screen;
    }

    //! The peer's, from its last "tiles N window ID self X Y W H remote X Y W H …" line.
    static std::optional<CallScreen> ofPeer(const QByteArray &out)
    {
        const qsizetype at = out.lastIndexOf("tiles ");
        if (at < 0) {
            return std::nullopt;
        }
        const QList<QByteArray> words = out.mid(at).split('\n').first().split(' ');
        const int count = words.value(1).toInt();
        if (count < 2 || words.size() < 4 + 5 * count) {
            return std::nullopt;
        }
        CallScreen screen{quint32(words.at(3).toUInt()), {}};
        for (int tile = 0; tile < count; ++tile) {
            const int from = 4 + 5 * tile + 1;
            screen.tiles.emplace_back(words.at(from).toInt(),
                                      words.at(from + 1).toInt(),
                                      words.at(from + 2).toInt(),
                                      words.at(from + 3).toInt());
        }
        return screen;
    }

    //! "video (…)" when each member's camera (the own among them) fills most of one of the tiles (judged by the
    //! share of the tile's pixels near the camera's colour, inset from rounded corners and badges), else whose is
    //! missing; each camera's best share follows in parentheses.
    QString shows(hv::bench::BenchDisplay &display, const std::vector<std::pair<QString, QColor>> &cameras) const
    {
        std::vector<QImage> pictures;
        for (const QRect &tile : tiles) {
            const QRect inner =
                tile.adjusted(tile.width() / 8, tile.height() / 8, -tile.width() / 8, -tile.height() / 8);
            pictures.push_back(display.grab(window, inner).value_or(QImage()));
        }
        QStringList shares;
        QStringList missing;
        for (const auto &[name, colour] : cameras) {
            double best = 0;
            for (const QImage &picture : pictures) {
                if (!picture.isNull()) {
                    best = std::max(best, hv::bench::shareNear(picture, colour, kColourTolerance));
                }
            }
            shares << u"%1 %2"_s.arg(name).arg(best, 0, 'f', 2);
            if (best < kShownShare) {
                missing << name;
            }
        }
        const QString detail = u" (%1 in %2 tiles)"_s.arg(shares.join(u", "_s)).arg(tiles.size());
        return (missing.isEmpty() ? u"video"_s : u"not "_s + missing.join(u", "_s)) + detail;
    }

    //! How far a channel may stray from the camera's colour through coding, scaling and conversion.
    static constexpr int kColourTolerance = 24;
    //! The colour covers most of the synthetic picture; the bar and the text the rest.
    static constexpr double kShownShare = 0.4;
};

//! The app under test: the build's own, or HV_BENCH_APP (another build of it, to compare two builds on one tree).
QString appBinary()
{
    return qEnvironmentVariable("HV_BENCH_APP", QStringLiteral(HOVELLA_BINARY));
}

//! A tile's pictures so far: delivered to it, and taken into a drawn frame.
struct TilePictures
{
    qint64 delivered = 0;
    qint64 shown = 0;
};

//! Each tile's pictures, by a key that names the tile for as long as it shows the same stream; kOwnTile for the own.
using TileCounts = QMap<QString, TilePictures>;
const QString kOwnTile = u"own"_s;

//! The app's tiles, from its automation: each shown video by its stream.
TileCounts appTiles(Automation &automation)
{
    TileCounts tiles;
    const QJsonArray listed = automation.ask({{u"op"_s, u"videoFrames"_s}}).value(u"tiles"_s).toArray();
    for (const QJsonValue &value : listed) {
        const QJsonObject tile = value.toObject();
        tiles.insert(tile.value(u"local"_s).toBool() ? kOwnTile : tile.value(u"stream"_s).toString(),
                     {tile.value(u"delivered"_s).toInteger(), tile.value(u"taken"_s).toInteger()});
    }
    return tiles;
}

//! The peer's tiles, from its last "pictures D:S D:S … self D:S" line.
TileCounts peerTiles(const QByteArray &out)
{
    TileCounts tiles;
    const qsizetype at = out.lastIndexOf("pictures ");
    if (at < 0) {
        return tiles;
    }
    const QList<QByteArray> words = out.mid(at).split('\n').first().split(' ');
    for (qsizetype i = 1; i < words.size(); ++i) {
        const bool own = words.at(i) == "self";
        const QList<QByteArray> counts = words.value(own ? ++i : i).split(':');
        if (counts.size() == 2) {
            tiles.insert(own ? kOwnTile : u"remote %1"_s.arg(i),
                         {counts.at(0).toLongLong(), counts.at(1).toLongLong()});
        }
    }
    return tiles;
}

//! The counters of one side of the call at a moment.
struct CallCounters
{
    qint64 frames = 0;
    qint64 pictures = 0;
    double cpu = 0;
    double drawingCpu = 0;
    double serverCpu = 0;
    TileCounts tiles;

    //! The process's and its display server's; nothing when either is gone.
    static std::optional<CallCounters>
    of(qint64 pid, qint64 server, qint64 frames, TileCounts tiles, qint64 pictures = 0)
    {
        const std::optional<double> cpu = cpuSeconds(pid);
        const std::optional<double> serverCpu = cpuSeconds(server);
        if (!cpu || !serverCpu) {
            return std::nullopt;
        }
        return CallCounters{frames, pictures, *cpu, drawingCpuSeconds(pid), *serverCpu, std::move(tiles)};
    }
};

//! A tile's pictures a second over an interval: delivered, and shown (taken into a drawn frame). Fewer shown than
//! delivered means pictures that came within one refresh of each other, the older never drawn.
struct TileRate
{
    double delivered = 0;
    double shown = 0;
};

//! One side of the call over a measured interval.
struct CallSide
{
    double fps = 0;
    double cpuPercent = 0;
    //! Of that, the threads that draw (the render thread and the GL rasteriser's).
    double drawingCpuPercent = 0;
    //! The CPU its display's server spent on what it drew.
    double serverCpuPercent = 0;
    double rssMb = 0;
    //! Pictures of the other's camera received a second; negative when the side does not count them.
    double picturesPerSecond = -1;
    //! Each other member's tile, and the own (negative when it has none).
    std::vector<TileRate> remoteTiles;
    TileRate ownTile{-1, -1};

    static CallSide
    between(const CallCounters &before, const CallCounters &after, double seconds, double rssMb, bool countsPictures)
    {
        CallSide side{double(after.frames - before.frames) / seconds,
                      (after.cpu - before.cpu) * 100.0 / seconds,
                      (after.drawingCpu - before.drawingCpu) * 100.0 / seconds,
                      (after.serverCpu - before.serverCpu) * 100.0 / seconds,
                      rssMb,
                      countsPictures ? double(after.pictures - before.pictures) / seconds : -1,
                      {},
                      {-1, -1}};
        // A tile counts only if it showed the same stream at both ends.
        for (auto tile = after.tiles.cbegin(); tile != after.tiles.cend(); ++tile) {
            if (!before.tiles.contains(tile.key())) {
                continue;
            }
            const TilePictures then = before.tiles.value(tile.key());
            const TileRate rate{double(tile->delivered - then.delivered) / seconds,
                                double(tile->shown - then.shown) / seconds};
            if (tile.key() == kOwnTile) {
                side.ownTile = rate;
            } else {
                side.remoteTiles.push_back(rate);
            }
        }
        return side;
    }

    //! The other members' tiles, each "delivered/shown" a second, and the own tile's.
    QString tilesLine() const
    {
        QStringList rates;
        for (const TileRate &tile : remoteTiles) {
            rates << u"%1/%2"_s.arg(tile.delivered, 0, 'f', 1).arg(tile.shown, 0, 'f', 1);
        }
        QString text = u"pictures a second, delivered/shown: other members' tiles %1"_s.arg(
            rates.isEmpty() ? u"none counted"_s : rates.join(u" "_s));
        if (ownTile.delivered >= 0) {
            text += u", own tile %1/%2"_s.arg(ownTile.delivered, 0, 'f', 1).arg(ownTile.shown, 0, 'f', 1);
        }
        return text;
    }

    //! Over the other members' tiles: pictures delivered to a tile a second, shown a second, and the lowest share
    //! of a tile's pictures shown.
    TileRate remoteMean() const
    {
        TileRate mean;
        for (const TileRate &tile : remoteTiles) {
            mean.delivered += tile.delivered / double(remoteTiles.size());
            mean.shown += tile.shown / double(remoteTiles.size());
        }
        return mean;
    }
    double lowestShownShare() const
    {
        double lowest = remoteTiles.empty() ? 0 : 1;
        for (const TileRate &tile : remoteTiles) {
            lowest = std::min(lowest, tile.delivered > 0 ? tile.shown / tile.delivered : 0);
        }
        return lowest;
    }
    //! Milliseconds of CPU for each picture shown, over every tile (the own among them): what a side pays for the
    //! pictures it shows, whether the refresh draws them in one frame or in several.
    double cpuPerShownPictureMs() const
    {
        double shown = std::max(0.0, ownTile.shown);
        for (const TileRate &tile : remoteTiles) {
            shown += tile.shown;
        }
        return shown > 0 ? cpuPercent * 10.0 / shown : 0;
    }

    //! Milliseconds of CPU a drawn frame: of the process, of its drawing threads, of the process and its display's
    //! server.
    double cpuPerFrameMs() const { return fps > 0 ? cpuPercent * 10.0 / fps : 0; }
    double drawingPerFrameMs() const { return fps > 0 ? drawingCpuPercent * 10.0 / fps : 0; }
    double withServerPerFrameMs() const { return fps > 0 ? (cpuPercent + serverCpuPercent) * 10.0 / fps : 0; }

    QString line() const
    {
        QString text = u"%1 frames/s %2 % CPU %3 ms CPU a frame (drawing %4 ms; display server %5 % more) %6 MB"_s
                           .arg(fps, 5, 'f', 1)
                           .arg(cpuPercent, 6, 'f', 1)
                           .arg(cpuPerFrameMs(), 5, 'f', 2)
                           .arg(drawingPerFrameMs(), 5, 'f', 2)
                           .arg(serverCpuPercent, 4, 'f', 1)
                           .arg(rssMb, 6, 'f', 1);
        if (picturesPerSecond >= 0) {
            text += u", %1 pictures of the other's camera a second"_s.arg(picturesPerSecond, 0, 'f', 1);
        }
        return text + u"\n    "_s + tilesLine();
    }

    //! Both halves: rates averaged (a tile's over the halves that counted it), memory at its highest.
    static CallSide overBoth(const CallSide &a, const CallSide &b)
    {
        const auto both = [](const TileRate &x, const TileRate &y) {
            if (x.delivered < 0 || y.delivered < 0) {
                return x.delivered < 0 ? y : x;
            }
            return TileRate{(x.delivered + y.delivered) / 2, (x.shown + y.shown) / 2};
        };
        std::vector<TileRate> remotes;
        for (std::size_t i = 0; i < std::max(a.remoteTiles.size(), b.remoteTiles.size()); ++i) {
            const TileRate none{-1, -1};
            remotes.push_back(both(i < a.remoteTiles.size() ? a.remoteTiles.at(i) : none,
                                   i < b.remoteTiles.size() ? b.remoteTiles.at(i) : none));
        }
        return {(a.fps + b.fps) / 2,
                (a.cpuPercent + b.cpuPercent) / 2,
                (a.drawingCpuPercent + b.drawingCpuPercent) / 2,
                (a.serverCpuPercent + b.serverCpuPercent) / 2,
                std::max(a.rssMb, b.rssMb),
                a.picturesPerSecond < 0 ? -1 : (a.picturesPerSecond + b.picturesPerSecond) / 2,
                remotes,
                both(a.ownTile, b.ownTile)};
    }
};

//! The machine's CPU time so far and the part of it the hypervisor gave to others, in clock ticks (/proc/stat).
struct StolenTime
{
    double steal = 0;
    double total = 0;

    static StolenTime now()
    {
        QFile file(u"/proc/stat"_s);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        // "cpu user nice system idle iowait irq softirq steal …", over every core.
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        StolenTime time;
        for (qsizetype i = 1; i < std::min<qsizetype>(fields.size(), 9); ++i) {
            time.total += fields.at(i).toDouble();
        }
        time.steal = fields.value(8).toDouble();
        return time;
    }

    //! The share of every core's time stolen since `then`, in %.
    static double percentSince(const StolenTime &then)
    {
        const StolenTime later = now();
        return later.total > then.total ? (later.steal - then.steal) * 100.0 / (later.total - then.total) : 0;
    }
};

//! A call of so many members measured: both sides over both halves, with the machine's load and steal.
struct CallSize
{
    int members = 0;
    CallSide app, peer;
    double stealPercent = 0;
    QString load;

    static double ratio(double a, double b) { return b > 0 ? a / b : 0; }

    //! The sides' figures and the app's beside the bars it is held to.
    void printComparison() const
    {
        std::printf("%d-member call, both halves: app %s\n", members, qPrintable(app.line()));
        std::printf("                            bare peer %s\n", qPrintable(peer.line()));
        const double perFrame = ratio(app.cpuPerFrameMs(), peer.cpuPerFrameMs());
        const double frameRate = ratio(app.fps, peer.fps);
        const double memory = ratio(app.rssMb, peer.rssMb);
        std::printf("%d-member call, app / bare peer: CPU %.2f, CPU per drawn frame %.2f (at most 1.10: %s), frames "
                    "drawn per second %.2f (at least 0.95: %s), memory %.2f (at most 1.20: %s); with the display "
                    "servers' CPU, per drawn frame %.2f; drawing alone, per drawn frame %.2f; load %s, steal %.1f %%\n",
                    members,
                    ratio(app.cpuPercent, peer.cpuPercent),
                    perFrame,
                    perFrame <= 1.1 ? "met" : "missed",
                    frameRate,
                    frameRate >= 0.95 ? "met" : "missed",
                    memory,
                    memory <= 1.2 ? "met" : "missed",
                    ratio(app.withServerPerFrameMs(), peer.withServerPerFrameMs()),
                    ratio(app.drawingPerFrameMs(), peer.drawingPerFrameMs()),
                    qPrintable(load),
                    stealPercent);
        const TileRate appTile = app.remoteMean();
        const TileRate peerTile = peer.remoteMean();
        std::printf("%d-member call, every received frame of every tile: an other member's tile is delivered %.1f and "
                    "shows %.1f pictures a second in the app (its least shown tile %.0f %% of what came), %.1f and "
                    "%.1f in the bare peer (%.0f %%); CPU per picture shown (every tile's) app %.2f ms, bare peer %.2f "
                    "ms, app / bare peer %.2f\n",
                    members,
                    appTile.delivered,
                    appTile.shown,
                    app.lowestShownShare() * 100,
                    peerTile.delivered,
                    peerTile.shown,
                    peer.lowestShownShare() * 100,
                    app.cpuPerShownPictureMs(),
                    peer.cpuPerShownPictureMs(),
                    ratio(app.cpuPerShownPictureMs(), peer.cpuPerShownPictureMs()));
        std::fflush(stdout);
    }

    //! One line of the table of every size.
    void printRow() const
    {
        std::printf("  %d members  app %6.1f %% %5.1f frames/s %5.2f ms %6.1f MB | bare peer %6.1f %% %5.1f frames/s "
                    "%5.2f ms %6.1f MB | app/peer CPU %.2f frames %.2f per frame %.2f RSS %.2f | a tile's pictures a "
                    "second delivered/shown app %.1f/%.1f peer %.1f/%.1f, per picture shown %.2f | load %s, steal %.1f "
                    "%%\n",
                    members,
                    app.cpuPercent,
                    app.fps,
                    app.cpuPerFrameMs(),
                    app.rssMb,
                    peer.cpuPercent,
                    peer.fps,
                    peer.cpuPerFrameMs(),
                    peer.rssMb,
                    ratio(app.cpuPercent, peer.cpuPercent),
                    ratio(app.fps, peer.fps),
                    ratio(app.cpuPerFrameMs(), peer.cpuPerFrameMs()),
                    ratio(app.rssMb, peer.rssMb),
                    app.remoteMean().delivered,
                    app.remoteMean().shown,
                    peer.remoteMean().delivered,
                    peer.remoteMean().shown,
                    ratio(app.cpuPerShownPictureMs(), peer.cpuPerShownPictureMs()),
                    qPrintable(load),
                    stealPercent);
    }
};

class Runner
{
public:
    Runner(QString cores, int idleSeconds)
        : m_cores(std::move(cores))
        , m_idleSeconds(idleSeconds)
    {
        m_base = QProcessEnvironment::systemEnvironment();
        if (!m_base.contains(u"QT_QPA_PLATFORM"_s)) {
            m_base.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        }
        // The renderer both are given, so that both draw alike.
        if (!m_base.contains(u"QT_QUICK_BACKEND"_s)) {
            m_base.insert(u"QT_QUICK_BACKEND"_s, u"software"_s);
        }
        m_taskset = QStandardPaths::findExecutable(u"taskset"_s);
        m_launchBase = m_base;
        m_launchBase.insert(u"XDG_CACHE_HOME"_s, m_launchCache.path());
    }

    //! Launches each once, unmeasured, so that every measured launch finds the caches a returning user's finds (the
    //! renderer's shaders, the media framework's registry), the same for all three; prints the app's launch with
    //! empty caches.
    bool warmLaunchCaches()
    {
        const auto app = launchApp();
        if (!app || !launchBare() || !launchBare(true)) {
            return false;
        }
        std::printf("cold launch, empty caches  app first frame %.1f ms, whole process %.1f ms (not counted below)\n",
                    app->firstFrameMs,
                    app->processMs);
        return true;
    }

    //! Only the signed-in app's call, without its idle screens.
    void setCallOnly(bool callOnly) { m_callOnly = callOnly; }
    //! Measures each call with the app's chrome put away (a tap on the call area).
    void setChromeHidden(bool hidden) { m_chromeHidden = hidden; }
    //! The call is measured with two members, then with one more at a time up to this many (2 to 4).
    void setMostMembers(int members) { m_mostMembers = std::clamp(members, 2, 4); }
    //! Where the further members of the bigger calls run (anywhere when empty).
    void setPublisherCores(const QString &cores) { m_publisherCores = cores; }
    //! After the call's figures, the call's chat open while a history of this many messages comes in (none when 0).
    void setChatMessages(int count) { m_chatMessages = count; }
    //! Where the call's two screens are saved once it settled (call-app.png and call-bare-peer.png), and both sides'
    //! logs at the end (call-app.log, call-peer.log); nowhere when empty.
    void setScreensFolder(const QString &folder) { m_screensFolder = folder; }

    //! What starts a process pinned to `cores` (nothing without taskset).
    QStringList launcher(const QString &cores) const
    {
        return m_taskset.isEmpty() ? QStringList{} : QStringList{m_taskset, u"-c"_s, cores};
    }

    //! `environment` with its windows on `display`, drawn by Qt Quick through OpenGL (Mesa's llvmpipe on a
    //! display with no GPU), and the scene graph saying so in the process's log.
    static QProcessEnvironment onDisplay(QProcessEnvironment environment, const hv::bench::BenchDisplay &display)
    {
        environment.insert(u"DISPLAY"_s, display.name());
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.remove(u"QT_QUICK_BACKEND"_s);
        environment.insert(u"QSG_RHI_BACKEND"_s, u"opengl"_s);
        environment.insert(u"QSG_INFO"_s, u"1"_s);
        const QString rules = environment.value(u"QT_LOGGING_RULES"_s);
        environment.insert(u"QT_LOGGING_RULES"_s,
                           (rules.isEmpty() ? QString() : rules + u";"_s)
                               + u"qt.scenegraph.general.debug=true;qt.rhi.general.debug=true"_s);
        return environment;
    }

    //! Starts `program` pinned to the cores, in `environment`.
    void start(QProcess &process,
               const QString &program,
               const QStringList &arguments,
               const QProcessEnvironment &environment)
    {
        process.setProcessEnvironment(environment);
        if (m_taskset.isEmpty()) {
            process.start(program, arguments);
        } else {
            process.start(m_taskset, QStringList{u"-c"_s, m_cores, program} + arguments);
        }
    }

    //! The app's environment: a home of its own, signed out, against `apiUrl` (by default an address where nothing
    //! listens).
    QProcessEnvironment appEnvironment(const QTemporaryDir &dir, const QString &apiUrl = u"http://127.0.0.1:9"_s) const
    {
        QProcessEnvironment environment = hv::test::appProcessEnvironment(dir.path(), apiUrl);
        environment.insert(u"QT_QPA_PLATFORM"_s, m_base.value(u"QT_QPA_PLATFORM"_s));
        environment.insert(u"QT_QUICK_BACKEND"_s, m_base.value(u"QT_QUICK_BACKEND"_s));
        if (m_base.contains(u"DISPLAY"_s)) {
            environment.insert(u"DISPLAY"_s, m_base.value(u"DISPLAY"_s));
        }
        environment.insert(u"XDG_CACHE_HOME"_s, dir.filePath(u"cache"_s));
        environment.insert(u"HOVELLA_NO_DESKTOP_ENTRY"_s, u"1"_s);
        environment.insert(u"QT_LOGGING_RULES"_s, u"*.info=false"_s);
        return environment;
    }

    struct Launch
    {
        double firstFrameMs = 0;
        double fromStartMs = 0;
        double processMs = 0;
    };

    //! The monotonic clock both processes stamp their first frame with (steady_clock is CLOCK_MONOTONIC).
    static double steadyMs()
    {
        return double(std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count())
               / 1000.0;
    }

    std::optional<Launch> launchApp()
    {
        QTemporaryDir dir;
        QProcessEnvironment environment = appEnvironment(dir);
        environment.insert(u"XDG_CACHE_HOME"_s, m_launchCache.path());
        const QString trace = dir.filePath(u"trace.json"_s);
        environment.insert(u"HOVELLA_TRACE_FILE"_s, trace);
        environment.insert(u"HOVELLA_QUIT_AFTER_LAUNCH"_s, u"1"_s);
        QProcess app;
        QElapsedTimer timer;
        timer.start();
        const double startedMs = steadyMs();
        start(app, appBinary(), {}, environment);
        if (!app.waitForFinished(60000) || app.exitCode() != 0) {
            return std::nullopt;
        }
        Launch launch;
        launch.processMs = double(timer.nsecsElapsed()) / 1e6;
        QFile file(trace);
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        std::optional<double> begin;
        for (const QJsonValue &value :
             QJsonDocument::fromJson(file.readAll()).object().value("traceEvents"_L1).toArray()) {
            const QJsonObject event = value.toObject();
            if (event.value("name"_L1).toString() != "coldLaunch"_L1) {
                continue;
            }
            const double ms = event.value("ts"_L1).toDouble() / 1000.0;
            if (event.value("ph"_L1).toString() == "b"_L1) {
                begin = ms;
            } else if (begin) {
                launch.firstFrameMs = ms - *begin;
                launch.fromStartMs = ms - startedMs;
                return launch;
            }
        }
        return std::nullopt;
    }

    //! The bare window, or with `controls` the bare window of Qt Quick Controls.
    std::optional<Launch> launchBare(bool controls = false)
    {
        QProcess bare;
        QElapsedTimer timer;
        timer.start();
        const double startedMs = steadyMs();
        start(bare,
              QString::fromUtf8(HV_BARE_BIN),
              controls ? QStringList{u"--controls"_s} : QStringList{},
              m_launchBase);
        if (!bare.waitForFinished(60000) || bare.exitCode() != 0) {
            return std::nullopt;
        }
        Launch launch;
        launch.processMs = double(timer.nsecsElapsed()) / 1e6;
        const QByteArray out = bare.readAllStandardOutput();
        const qsizetype at = out.indexOf("firstFrame ");
        if (at < 0) {
            return std::nullopt;
        }
        launch.firstFrameMs = out.mid(at + 11).split('\n').first().toDouble();
        const qsizetype stamped = out.indexOf("firstFrameAt ");
        if (stamped < 0) {
            return std::nullopt;
        }
        launch.fromStartMs = out.mid(stamped + 13).split('\n').first().toDouble() / 1000.0 - startedMs;
        return launch;
    }

    //! The app's welcome screen, settled, over the idle seconds.
    std::optional<Idle> idleApp()
    {
        QTemporaryDir dir;
        QProcessEnvironment environment = appEnvironment(dir);
        const QString socketPath = dir.filePath(u"automation"_s);
        environment.insert(u"HOVELLA_TEST_AUTOMATION"_s, socketPath);
        QProcess app;
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.setStandardOutputFile(QProcess::nullDevice());
        start(app, appBinary(), {}, environment);
        Automation automation;
        std::optional<Idle> idle;
        if (automation.connect(socketPath, app) && automation.waitShown(u"onboarding.continue"_s, 60000)) {
            QThread::msleep(kSettleMs);
            idle = sampleApp(app.processId(), automation, m_idleSeconds);
        }
        stopProcess(app);
        return idle;
    }

    //! The bare window, settled, over the same seconds.
    std::optional<Idle> idleBare()
    {
        QProcess bare;
        // It outlives the sampling by two seconds, so its memory is read while it still runs.
        const int seconds = m_idleSeconds + kSettleMs / 1000 + 2;
        start(bare, QString::fromUtf8(HV_BARE_BIN), {u"--idle"_s, QString::number(seconds)}, m_base);
        QByteArray out;
        while (!out.contains("firstFrame") && bare.waitForReadyRead(60000)) {
            out += bare.readAllStandardOutput();
        }
        QThread::msleep(kSettleMs);
        const qint64 pid = bare.processId();
        const std::optional<double> cpuBefore = cpuSeconds(pid);
        QThread::msleep(m_idleSeconds * 1000);
        const std::optional<double> cpuAfter = cpuSeconds(pid);
        const double rss = residentMegabytes(pid);
        if (!bare.waitForFinished(30000) || !cpuBefore || !cpuAfter) {
            return std::nullopt;
        }
        out += bare.readAllStandardOutput();
        const qsizetype at = out.indexOf("idleFrames ");
        const double frames = at < 0 ? 0 : out.mid(at + 11).split('\n').first().toDouble();
        // Frames over the whole idle time including the settling: a still window draws none in either.
        return Idle{frames / seconds, (*cpuAfter - *cpuBefore) * 100.0 / m_idleSeconds, rss};
    }

    //! Signs the app in against a devserver of its own, measures its idle signed-in screens, then the calls
    //! beside the bare peer; prints as it goes. False when a step failed.
    bool signedIn(const QString &peerCores)
    {
        if (!hv::test::DevServer::available() || !hv::test::PrivateDBus::available()
            || QStandardPaths::findExecutable(u"gnome-keyring-daemon"_s).isEmpty()) {
            std::printf("signed in: skipped, it needs the devserver, dbus-daemon and gnome-keyring-daemon\n");
            return true;
        }
        QTemporaryDir dir;
        hv::test::DevServer server;
        hv::test::PrivateDBus bus;
        if (!server.start() || !bus.start()) {
            std::fprintf(stderr, "signed in: the devserver or the private bus did not start\n");
            return false;
        }
        // A keyring of the bench's own on that bus, unlocked with a throwaway password: the app keeps its session
        // there.
        {
            QProcess keyring;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, bus.address());
            environment.insert(u"HOME"_s, dir.filePath(u"keyring"_s));
            QDir().mkpath(dir.filePath(u"keyring"_s));
            keyring.setProcessEnvironment(environment);
            keyring.start(u"gnome-keyring-daemon"_s, {u"--unlock"_s, u"--components=secrets"_s});
            keyring.write("throwaway-bench-password");
            keyring.closeWriteChannel();
            if (!keyring.waitForFinished(15000)) {
                std::fprintf(stderr, "signed in: the keyring did not start\n");
                return false;
            }
        }
        // Ben uses the app; Ann, his friend, is the bare peer.
        const QString phone = u"5550142"_s;
        const auto created = [&server](const QJsonObject &body) {
            return server.request("POST", u"/_test/users"_s, QJsonDocument(body).toJson()).json().object();
        };
        const QString ben =
            created({{u"display_name"_s, u"Ben"_s}, {u"phone"_s, QString(u"+1"_s + phone)}, {u"session"_s, false}})
                .value(u"user"_s)
                .toObject()
                .value(u"id"_s)
                .toString();
        const QJsonObject annCreated = created({{u"display_name"_s, u"Ann"_s}, {u"friends_with"_s, QJsonArray{ben}}});
        const QString ann = annCreated.value(u"user"_s).toObject().value(u"id"_s).toString();
        const QByteArray annToken = annCreated.value(u"token"_s).toString().toUtf8();
        if (ben.isEmpty() || ann.isEmpty() || annToken.isEmpty()) {
            std::fprintf(stderr, "signed in: the devserver made no users\n");
            return false;
        }

        // The signed-in app draws on a display of its own, and later the bare peer on another: each through GL, as
        // a user's screen draws, on a screen nothing else covers, so that what each shows is read back from its
        // server.
        hv::bench::BenchDisplay appDisplay;
        if (!appDisplay.start(launcher(m_cores))) {
            std::fprintf(stderr, "signed in: the app's display (Xvfb) did not start\n");
            return false;
        }
        QProcessEnvironment environment = onDisplay(appEnvironment(dir, server.baseUrl().toString()), appDisplay);
        const QString socketPath = dir.filePath(u"automation"_s);
        for (const char *sub : {"contacts", "photos"}) {
            QDir().mkpath(dir.filePath(QString::fromLatin1(sub)));
        }
        environment.insert(u"HOVELLA_TEST_AUTOMATION"_s, socketPath);
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, bus.address());
        environment.insert(u"HOVELLA_ICE_ADDRESSES"_s, u"127.0.0.1"_s);
        environment.insert(u"HOVELLA_FAKE_CAMERA"_s, u"Ben"_s);
        environment.insert(u"HOVELLA_CONTACTS_DIR"_s, dir.filePath(u"contacts"_s));
        environment.insert(u"HOVELLA_PHOTO_LIBRARY"_s, dir.filePath(u"photos"_s));
        environment.insert(u"LANG"_s, u"en_US.UTF-8"_s);
        // The app's output goes to a file nobody has to drain, shown when a step fails.
        QProcess app;
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.setStandardOutputFile(dir.filePath(u"app.log"_s));
        start(app, appBinary(), {}, environment);
        Automation automation;
        const auto failed = [&app, &dir](const char *step) {
            std::fprintf(stderr, "signed in: %s\n", step);
            stopProcess(app);
            printTail(dir.filePath(u"app.log"_s));
            return false;
        };
        if (!automation.connect(socketPath, app) || !automation.waitShown(u"onboarding.continue"_s, 60000)) {
            return failed("the app's welcome screen did not show");
        }
        automation.click(u"onboarding.continue"_s);
        if (!automation.waitShown(u"onboarding.auth.phone.field"_s)
            || !automation.type(u"onboarding.auth.phone.field"_s, phone)
            || !automation.key(u"onboarding.auth.phone.field"_s, u"Return"_s)
            || !automation.waitShown(u"onboarding.auth.code.field"_s)) {
            return failed("the phone step did not take the number");
        }
        automation.type(u"onboarding.auth.code.field"_s, server.latestSignInCode(u"+1"_s + phone));
        // The gates, each passed as a user would, then the home.
        const bool home = Automation::until(
            [&] {
                if (automation.shown(u"mac.home"_s)) {
                    return true;
                }
                for (const QString &step : hv::test::signInGates()) {
                    if (automation.click(step)) {
                        break;
                    }
                }
                return false;
            },
            60000);
        if (!home) {
            return failed("the home did not show after signing in");
        }
        const qint64 pid = app.processId();
        if (!m_callOnly) {
            idleScreens(pid, automation, bus);
        }

        if (QStringLiteral(HV_BARE_PEER_BIN).isEmpty()) {
            std::printf("call: skipped, the bare peer needs GStreamer's webrtc library\n");
            stopProcess(app);
            return true;
        }
        // Ann starts a hang with Ben (which rings him) and joins it as the bare peer; Ben answers in the app.
        const QString party =
            server
                .request("POST",
                         u"/v1/parties"_s,
                         QJsonDocument(QJsonObject{{u"member_user_ids"_s, QJsonArray{ben.toUpper()}}}).toJson(),
                         annToken)
                .json()
                .object()
                .value(u"id"_s)
                .toString();
        if (party.isEmpty() || !automation.waitShown(u"ring.accept"_s) || !automation.click(u"ring.accept"_s)) {
            return failed("the ring did not reach the app");
        }
        hv::bench::BenchDisplay peerDisplay;
        if (!peerDisplay.start(launcher(peerCores))) {
            return failed("the bare peer's display (Xvfb) did not start");
        }
        QProcess peer;
        peer.setStandardErrorFile(dir.filePath(u"peer.log"_s));
        // The peer's camera is the app's synthetic one, and the peer does the app's sound work when there is a sound
        // server for the app to do it with.
        QStringList peerArguments{u"--url"_s,
                                  server.baseUrl().toString(),
                                  u"--token"_s,
                                  QString::fromUtf8(annToken),
                                  u"--user"_s,
                                  ann.toLower(),
                                  u"--party"_s,
                                  party.toLower(),
                                  u"--synthetic-camera"_s,
                                  u"Ann"_s};
        const bool soundServer = m_base.contains(u"PULSE_SERVER"_s);
        if (soundServer) {
            peerArguments << u"--sound-server"_s;
        }
        std::printf("call: the bare peer takes the app's synthetic camera; %s\n",
                    soundServer ? "its sound through the sound server as the app's"
                                : "no sound server: the peer sends a tone and only counts the voices");
        start(peer, QStringLiteral(HV_BARE_PEER_BIN), peerArguments, onDisplay(m_base, peerDisplay));
        QByteArray peerOut;
        while (!peerOut.contains("tiles") && peer.waitForReadyRead(30000)) {
            peerOut += peer.readAllStandardOutput();
        }
        // The further members of the bigger calls, each a process of its own that only publishes.
        std::vector<std::unique_ptr<QProcess>> publishers;
        const auto stopPeer = [&] {
            for (const std::unique_ptr<QProcess> &publisher : publishers) {
                stopProcess(*publisher);
            }
            stopProcess(peer);
            printTail(dir.filePath(u"peer.log"_s));
        };
        if (!peerOut.contains("tiles") || !automation.waitShown(u"party.session"_s)) {
            stopPeer();
            return failed(peerOut.contains("tiles") ? "the app did not show the call"
                                                    : "the bare peer did not connect");
        }
        QFile appLog(dir.filePath(u"app.log"_s));
        QFile peerLog(dir.filePath(u"peer.log"_s));
        const QString appRenderer = appLog.open(QIODevice::ReadOnly) ? glRenderer(appLog.readAll()) : QString();
        const QString peerRenderer = peerLog.open(QIODevice::ReadOnly) ? glRenderer(peerLog.readAll()) : QString();
        std::printf("call: the app draws with %s, the bare peer with %s\n",
                    appRenderer.isEmpty() ? "no GL scene graph" : qPrintable(appRenderer),
                    peerRenderer.isEmpty() ? "no GL scene graph" : qPrintable(peerRenderer));
        if (appRenderer.isEmpty() || peerRenderer.isEmpty()) {
            stopPeer();
            return failed("a side of the call does not draw through OpenGL");
        }
        const auto peerReport = [&peer, &peerOut](const char *key) {
            while (peer.waitForReadyRead(50)) {
                peerOut += peer.readAllStandardOutput();
            }
            return lastReport(peerOut, key);
        };
        // Each side must show every member's camera on screen, its own among them, or the two would not do the same
        // work; a side that shows them not fails the run.
        std::vector<std::pair<QString, QColor>> appCameras{
            {u"Ben"_s, hv::SyntheticFrameRenderer::colorForLabel(u"Ben"_s)},
            {u"Ann"_s, hv::SyntheticFrameRenderer::colorForLabel(u"Ann"_s)}};
        std::vector<std::pair<QString, QColor>> peerCameras{appCameras.at(1), appCameras.at(0)};
        QString lastShown;
        const auto videoOnScreen = [&](const char *when) {
            peerReport("frames"); // reads the peer's newest tiles
            const std::optional<CallScreen> appScreen = CallScreen::ofApp(automation);
            if (appScreen) {
                appDisplay.raise(appScreen->window);
            }
            const std::optional<CallScreen> peerScreen = CallScreen::ofPeer(peerOut);
            const QString appShows = appScreen ? appScreen->shows(appDisplay, appCameras) : u"no tiles"_s;
            const QString peerShows = peerScreen ? peerScreen->shows(peerDisplay, peerCameras) : u"no tiles"_s;
            // The call's start is printed as it changes.
            const QString shown = u"app %1; bare peer %2"_s.arg(appShows, peerShows);
            if (std::exchange(lastShown, shown) != shown || qstrcmp(when, "starting") != 0) {
                std::printf("call of %zu %s, on screen: %s\n", appCameras.size(), when, qPrintable(shown));
                std::fflush(stdout);
            }
            return appShows.startsWith(u"video"_s) && peerShows.startsWith(u"video"_s);
        };
        // The first pictures take a moment through the forwarding unit; then the call settles (encoders ramp up,
        // layers switch).
        const auto settle = [&] {
            Automation::until(
                [&] {
                    return videoOnScreen("starting");
                },
                30000);
            // A tap on the call area puts the chrome away, as a user does to watch: what drawing the chrome costs is
            // then what the call costs less.
            if (m_chromeHidden && automation.shown(u"party.leave"_s)) {
                automation.click(u"party.grid"_s);
            }
            QThread::msleep(5000);
        };
        // Each side's screen once a call of each size settled: call-app-N.png and call-bare-peer-N.png.
        const auto saveScreens = [&] {
            if (m_screensFolder.isEmpty()) {
                return;
            }
            const auto save = [this](hv::bench::BenchDisplay &display, quint32 window, const QString &name) {
                const std::optional<QImage> picture = display.grab(window, QRect(QPoint(), display.size(window)));
                const QString path = QDir(m_screensFolder).filePath(name);
                std::printf("call: %s %s\n", qPrintable(path), picture && picture->save(path) ? "saved" : "not saved");
            };
            if (const std::optional<CallScreen> appScreen = CallScreen::ofApp(automation)) {
                save(appDisplay, appScreen->window, u"call-app-%1.png"_s.arg(appCameras.size()));
            }
            if (const std::optional<CallScreen> peerScreen = CallScreen::ofPeer(peerOut)) {
                save(peerDisplay, peerScreen->window, u"call-bare-peer-%1.png"_s.arg(appCameras.size()));
            }
        };
        settle();
        saveScreens();
        if (!videoOnScreen("settled")) {
            stopPeer();
            return failed("a side of the call shows no video on screen");
        }
        std::vector<CallSize> sizes;
        const auto measured = [&]() -> std::optional<CallSize> {
            // Both run at once, each on cores of its own with its display's server; halfway the cores are swapped,
            // so that neither keeps the quieter ones.
            struct Half
            {
                CallSide app, peer;
            };
            std::vector<Half> halves;
            const int members = int(appCameras.size());
            for (int half = 0; half < 2; ++half) {
                const QString appCores = half == 0 ? m_cores : peerCores;
                const QString otherCores = half == 0 ? peerCores : m_cores;
                pin(pid, appCores);
                pin(appDisplay.processId(), appCores);
                pin(peer.processId(), otherCores);
                pin(peerDisplay.processId(), otherCores);
                QThread::msleep(1000);
                // The peer reports its counts once a second: wait for a fresh report at either end, so that the
                // counts and the CPU times span the same interval within a few milliseconds.
                const auto freshPeerReport = [&] {
                    const qint64 last = peerReport("frames");
                    Automation::until(
                        [&] {
                            return peerReport("frames") != last;
                        },
                        3000);
                };
                freshPeerReport();
                const auto countersNow = [&] {
                    // The peer's counts all from its newest report, read first.
                    const qint64 peerFrames = peerReport("frames");
                    const qint64 peerPictures = lastReport(peerOut, "remote");
                    const qint64 appFrames = automation.frames();
                    return std::pair{CallCounters::of(pid, appDisplay.processId(), appFrames, appTiles(automation)),
                                     CallCounters::of(peer.processId(),
                                                      peerDisplay.processId(),
                                                      peerFrames,
                                                      peerTiles(peerOut),
                                                      peerPictures)};
                };
                const QString loadBefore = loadAverage();
                const auto before = countersNow();
                QElapsedTimer elapsed;
                elapsed.start();
                QThread::msleep(m_idleSeconds * 1000 - 500);
                freshPeerReport();
                const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
                const auto after = countersNow();
                // A peer that ended stays a zombie until it is waited for: it has times but no memory.
                if (!before.first || !before.second || !after.first || !after.second
                    || residentMegabytes(peer.processId()) <= 0) {
                    return std::nullopt;
                }
                halves.push_back(
                    {CallSide::between(*before.first, *after.first, seconds, residentMegabytes(pid), false),
                     CallSide::between(*before.second,
                                       *after.second,
                                       seconds,
                                       residentMegabytes(peer.processId()),
                                       true)});
                std::printf("call of %d, app on %-6s app %s\n",
                            members,
                            qPrintable(appCores),
                            qPrintable(halves.back().app.line()));
                std::printf("                %-6s bare peer %s; load %s\n",
                            "",
                            qPrintable(halves.back().peer.line()),
                            qPrintable(loadBefore));
                for (const auto &[side, sidePid] : {std::pair{"app", pid}, std::pair{"bare peer", peer.processId()}}) {
                    if (const std::optional<MemoryMap> memory = MemoryMap::of(sidePid)) {
                        std::printf("memory, %-9s %s\n", side, qPrintable(memory->line()));
                    }
                    // With the screens, each side's whole map too, for reading mapping by mapping.
                    QFile smaps(u"/proc/%1/smaps"_s.arg(sidePid));
                    QFile saved(QDir(m_screensFolder)
                                    .filePath(u"call-%1-%2-smaps-%3.txt"_s.arg(members).arg(half).arg(
                                        sidePid == pid ? u"app"_s : u"peer"_s)));
                    if (!m_screensFolder.isEmpty() && smaps.open(QIODevice::ReadOnly)
                        && saved.open(QIODevice::WriteOnly)) {
                        saved.write(smaps.readAll());
                    }
                }
                std::fflush(stdout);
            }
            return CallSize{members,
                            CallSide::overBoth(halves[0].app, halves[1].app),
                            CallSide::overBoth(halves[0].peer, halves[1].peer),
                            0,
                            loadAverage()};
        };
        for (int members = 2;; ++members) {
            const StolenTime stealBefore = StolenTime::now();
            std::optional<CallSize> size = measured();
            if (!size || !videoOnScreen("measured")) {
                stopPeer();
                return failed(size ? "a side of the call stopped showing video on screen"
                                   : "a process of the call went away");
            }
            size->stealPercent = StolenTime::percentSince(stealBefore);
            size->printComparison();
            sizes.push_back(*size);
            if (members >= m_mostMembers) {
                break;
            }
            // Another friend of both joins: Ann adds her to the hang, and she publishes her synthetic camera.
            const QString name = members == 2 ? u"Cal"_s : u"Dee"_s;
            const QJsonObject made = created({{u"display_name"_s, name}, {u"friends_with"_s, QJsonArray{ben, ann}}});
            const QString id = made.value(u"user"_s).toObject().value(u"id"_s).toString();
            const QString token = made.value(u"token"_s).toString();
            const bool added = !id.isEmpty()
                               && server.request("POST",
                                                 u"/v1/parties/%1/members"_s.arg(party.toLower()),
                                                 QJsonDocument(QJsonObject{{u"user_id"_s, id.toUpper()}}).toJson(),
                                                 annToken)
                                          .status
                                      == 200;
            if (!added) {
                stopPeer();
                return failed("another member could not be added to the hang");
            }
            auto publisher = std::make_unique<QProcess>();
            publisher->setStandardOutputFile(QProcess::nullDevice());
            publisher->setStandardErrorFile(dir.filePath(u"publisher-%1.log"_s.arg(name)));
            QProcessEnvironment publishing = m_base;
            publishing.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
            publisher->setProcessEnvironment(publishing);
            const QStringList arguments{u"--url"_s,
                                        server.baseUrl().toString(),
                                        u"--token"_s,
                                        token,
                                        u"--user"_s,
                                        id.toLower(),
                                        u"--party"_s,
                                        party.toLower(),
                                        u"--synthetic-camera"_s,
                                        name,
                                        u"--publish-only"_s};
            if (m_publisherCores.isEmpty() || m_taskset.isEmpty()) {
                publisher->start(QStringLiteral(HV_BARE_PEER_BIN), arguments);
            } else {
                publisher->start(m_taskset,
                                 QStringList{u"-c"_s, m_publisherCores, QStringLiteral(HV_BARE_PEER_BIN)} + arguments);
            }
            publishers.push_back(std::move(publisher));
            appCameras.emplace_back(name, hv::SyntheticFrameRenderer::colorForLabel(name));
            peerCameras.emplace_back(name, hv::SyntheticFrameRenderer::colorForLabel(name));
            settle();
            saveScreens();
            if (!videoOnScreen("settled")) {
                stopPeer();
                return failed("a side of the bigger call shows no video on screen");
            }
        }
        std::printf("calls side by side (CPU %% of one core, frames drawn a second, CPU ms per drawn frame, RSS MB; "
                    "each side's pixels checked before and after):\n");
        for (const CallSize &size : sizes) {
            size.printRow();
        }
        if (m_chatMessages > 0 && !longChat(pid, automation, server, party.toLower(), ann, ben)) {
            stopPeer();
            return failed("the long chat did not show its messages");
        }
        for (const std::unique_ptr<QProcess> &publisher : publishers) {
            stopProcess(*publisher);
        }
        stopProcess(peer);
        stopProcess(app);
        if (!m_screensFolder.isEmpty()) {
            for (const QString &log : {u"app.log"_s, u"peer.log"_s}) {
                QFile::remove(QDir(m_screensFolder).filePath(u"call-"_s + log));
                QFile::copy(dir.filePath(log), QDir(m_screensFolder).filePath(u"call-"_s + log));
            }
        }
        return true;
    }

    //! The long chat: in the call, with its chat open, a history of that many messages from Ann (texts of a
    //! sentence or two, no attachments) comes in as the server answers the chat's catching up; the app's memory
    //! before and once the newest is on screen and the list has settled, by where it lies, and what they added.
    bool longChat(qint64 pid,
                  Automation &automation,
                  hv::test::DevServer &server,
                  const QString &party,
                  const QString &ann,
                  const QString &ben)
    {
        if (!automation.click(u"party.chat"_s) || !automation.waitShown(u"party.chat.list"_s)) {
            std::printf("long chat: the chat did not open\n");
            return false;
        }
        QThread::msleep(3000);
        const std::optional<MemoryMap> before = MemoryMap::of(pid);
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-4 * m_chatMessages);
        const auto message = [&](int revision) {
            return hv::test::DevServer::historyText(party, ann, u"Ann"_s, revision, start);
        };
        QJsonArray messages;
        for (int i = 1; i <= m_chatMessages; ++i) {
            messages.append(message(i));
        }
        server.serveHistory(party, messages, m_chatMessages);
        server.request("POST",
                       u"/_test/ws/push"_s,
                       QJsonDocument(QJsonObject{{u"user_id"_s, ben},
                                                 {u"kind"_s, u"chat_resync_required"_s},
                                                 {u"payload"_s, QJsonObject{{u"party_id"_s, party}}}})
                           .toJson(QJsonDocument::Compact));
        // Rows are named by their place in the list, which keeps the newest 200 of a history: the newest row is
        // shown once the history is in and the list has followed it.
        const QString newest = u"party.chat.row.%1"_s.arg(std::min(m_chatMessages, 200) - 1);
        const bool listed = Automation::until(
            [&] {
                return automation.shown(newest) || automation.shown(u"party.chat.row.0"_s);
            },
            60000);
        if (!listed) {
            return false;
        }
        QThread::msleep(5000);
        const std::optional<MemoryMap> after = MemoryMap::of(pid);
        // Then as many again arrive one by one, as the server pushes them to a chat that is up to date.
        for (int i = 1; i <= m_chatMessages; ++i) {
            server.request(
                "POST",
                u"/_test/ws/push"_s,
                QJsonDocument(QJsonObject{{u"user_id"_s, ben},
                                          {u"kind"_s, u"chat_message"_s},
                                          {u"payload"_s, QJsonObject{{u"message"_s, message(m_chatMessages + i)}}}})
                    .toJson(QJsonDocument::Compact));
            QThread::msleep(20);
        }
        QThread::msleep(5000);
        const std::optional<MemoryMap> arrived = MemoryMap::of(pid);
        if (!before || !after || !arrived) {
            return false;
        }
        const auto added = [this](const char *what, const MemoryMap &from, const MemoryMap &to) {
            std::printf(
                "long chat, %d %s added: RSS %.1f MB: main heap %.1f, anonymous %.1f, shared %.1f, files %.1f\n",
                m_chatMessages,
                what,
                to.rss - from.rss,
                to.heap - from.heap,
                to.anonymous - from.anonymous,
                to.shared - from.shared,
                to.files - from.files);
        };
        std::printf("long chat, before:  %s\n", qPrintable(before->line()));
        std::printf("long chat, a history of %d messages: %s\n", m_chatMessages, qPrintable(after->line()));
        added("messages", *before, *after);
        std::printf("long chat, %d more arrived: %s\n", m_chatMessages, qPrintable(arrived->line()));
        added("arrivals", *after, *arrived);
        std::fflush(stdout);
        return true;
    }

    //! The signed-in app's idle screens, each for the idle seconds: the home, the new-hang sheet, the tray panel and
    //! the settings window, which is closed again.
    void idleScreens(qint64 pid, Automation &automation, hv::test::PrivateDBus &bus)
    {
        const auto idleScreen = [&](const char *what) {
            QThread::msleep(kSettleMs);
            if (const auto idle = sampleApp(pid, automation, m_idleSeconds)) {
                std::printf("idle %-22s app %5.1f frames/s %5.2f %% CPU %6.1f MB\n",
                            what,
                            idle->fps,
                            idle->cpuPercent,
                            idle->rssMb);
                std::fflush(stdout);
            }
        };
        idleScreen("home");

        automation.click(u"mac.home.newHang"_s);
        if (automation.waitShown(u"parties.cancelCreate"_s)) {
            idleScreen("new-hang sheet");
            automation.click(u"parties.cancelCreate"_s);
        } else {
            std::printf("idle new-hang sheet: did not open\n");
        }

        // The tray panel opens as the desktop's tray host opens it: the item's Activate over the session bus.
        QDBusConnection connection = bus.connect(u"bench"_s);
        connection.call(QDBusMessage::createMethodCall(u"org.kde.StatusNotifierItem-%1-1"_s.arg(pid),
                                                       u"/StatusNotifierItem"_s,
                                                       u"org.kde.StatusNotifierItem"_s,
                                                       u"Activate"_s)
                        << 0 << 0);
        if (automation.waitShown(u"menubar.settings"_s)) {
            idleScreen("tray panel");
            automation.click(u"menubar.settings"_s);
            if (automation.waitShown(u"settings.sidebar"_s)) {
                idleScreen("settings window");
                // Closed as a user closes it, so that it is not drawn beside the call.
                automation.key(u"settings.sidebar"_s, u"Ctrl+W"_s);
            } else {
                std::printf("idle settings window: did not open\n");
            }
        } else {
            std::printf("idle tray panel: did not open\n");
        }
    }

private:
    static constexpr int kSettleMs = 3000;

    //! Moves every thread of a running process to the cores.
    void pin(qint64 pid, const QString &cores) const
    {
        if (!m_taskset.isEmpty()) {
            QProcess taskset;
            taskset.setStandardOutputFile(QProcess::nullDevice());
            taskset.start(m_taskset, {u"-a"_s, u"-p"_s, u"-c"_s, cores, QString::number(pid)});
            taskset.waitForFinished(10000);
        }
    }

    static void printTail(const QString &path)
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "%s\n", file.readAll().right(3000).constData());
        }
    }

    QString m_cores;
    bool m_callOnly = false;
    bool m_chromeHidden = false;
    int m_mostMembers = 4;
    QString m_publisherCores;
    int m_chatMessages = 0;
    QString m_screensFolder;
    //! The caches every launch shares, and the bare windows' environment with them.
    QTemporaryDir m_launchCache;
    QProcessEnvironment m_launchBase;
    int m_idleSeconds;
    QProcessEnvironment m_base;
    QString m_taskset;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    const auto option = [&arguments](const QString &name, const QString &fallback) {
        const qsizetype at = arguments.indexOf(name);
        if (at < 0 || at + 1 >= arguments.size()) {
            return fallback;
        }
        const QString value = arguments.at(at + 1);
        arguments.remove(at, 2);
        return value;
    };
    const QString cores = option(u"--cores"_s, u"0,1"_s);
    const int idleSeconds = std::max(1, option(u"--idle"_s, u"10"_s).toInt());
    const QString peerCores = option(u"--peer-cores"_s, u"2,3"_s);
    const bool signedIn = arguments.removeAll(u"--signed-in"_s) > 0;
    // Only the cold launch: for working on the launch, where the idle rounds would only add minutes.
    const bool launchOnly = arguments.removeAll(u"--launch-only"_s) > 0;
    // Only the calls: for working on the call's drawing.
    const bool callOnly = arguments.removeAll(u"--call-only"_s) > 0;
    const bool chromeHidden = arguments.removeAll(u"--chrome-hidden"_s) > 0;
    const QString screens = option(u"--screens"_s, QString());
    const int members = option(u"--members"_s, u"4"_s).toInt();
    const QString publisherCores = option(u"--publisher-cores"_s, QString());
    const int chatMessages = std::max(0, option(u"--chat"_s, u"0"_s).toInt());
    const int rounds = arguments.isEmpty() ? 5 : std::max(1, arguments.first().toInt());
    Runner runner(cores, idleSeconds);
    runner.setScreensFolder(screens);
    runner.setMostMembers(members);
    runner.setPublisherCores(publisherCores);
    runner.setChatMessages(chatMessages);
    runner.setChromeHidden(chromeHidden);
    std::printf("cores %s, %d rounds, platform %s; load average before: %s\n",
                qPrintable(cores),
                rounds,
                qPrintable(qEnvironmentVariable("QT_QPA_PLATFORM", u"offscreen"_s)),
                qPrintable(loadAverage()));
    if (callOnly) {
        runner.setCallOnly(true);
        const bool measured = runner.signedIn(peerCores);
        std::printf("load average after: %s\n", qPrintable(loadAverage()));
        return measured ? 0 : 1;
    }

    // Alternated round by round: neither side always runs on caches the other warmed. False when a run failed.
    const auto alternate = [rounds](const char *what, const auto &run) {
        for (int round = 0; round < rounds; ++round) {
            for (int side = 0; side < 2; ++side) {
                const bool app = (round + side) % 2 == 0;
                if (!run(app)) {
                    std::fprintf(stderr, "%s: the %s run failed\n", what, app ? "app" : "bare window");
                    return false;
                }
            }
        }
        return true;
    };

    if (!runner.warmLaunchCaches()) {
        std::fprintf(stderr, "cold launch: a launch to warm the caches failed\n");
        return 1;
    }
    std::vector<double> appFrame, appFromStart, appProcess, bareFrame, bareFromStart, bareProcess;
    // The bare window of controls runs after each pair, so that the pairs are timed as before.
    std::vector<double> controlsFrame, controlsFromStart;
    const bool launched = alternate("cold launch", [&](bool app) {
        const auto launch = app ? runner.launchApp() : runner.launchBare();
        if (launch) {
            (app ? appFrame : bareFrame).push_back(launch->firstFrameMs);
            (app ? appFromStart : bareFromStart).push_back(launch->fromStartMs);
            (app ? appProcess : bareProcess).push_back(launch->processMs);
        }
        if (launch && !app) {
            const auto controls = runner.launchBare(true);
            if (!controls) {
                std::fprintf(stderr, "cold launch: the bare window of controls failed\n");
                return false;
            }
            controlsFrame.push_back(controls->firstFrameMs);
            controlsFromStart.push_back(controls->fromStartMs);
        }
        return launch.has_value();
    });
    if (!launched) {
        return 1;
    }
    std::printf("cold launch, first frame   app %8.1f ms   bare window %8.1f ms   ratio %.2f\n",
                median(appFrame),
                median(bareFrame),
                median(appFrame) / median(bareFrame));
    std::printf("cold launch, from exec      app %8.1f ms   bare window %8.1f ms   ratio %.2f\n",
                median(appFromStart),
                median(bareFromStart),
                median(appFromStart) / median(bareFromStart));
    std::printf("cold launch, whole process app %8.1f ms   bare window %8.1f ms   ratio %.2f\n",
                median(appProcess),
                median(bareProcess),
                median(appProcess) / median(bareProcess));
    // What any window of Qt Quick Controls costs before its first frame: the floor under a first screen made of them.
    std::printf("cold launch, controls      first frame %8.1f ms (%.2f× the bare window; the app %.2f× it)   from exec "
                "%8.1f ms (%.2f×; the app %.2f×)\n",
                median(controlsFrame),
                median(controlsFrame) / median(bareFrame),
                median(appFrame) / median(controlsFrame),
                median(controlsFromStart),
                median(controlsFromStart) / median(bareFromStart),
                median(appFromStart) / median(controlsFromStart));
    if (launchOnly) {
        std::printf("load average after: %s\n", qPrintable(loadAverage()));
        return 0;
    }

    std::vector<double> appFps, appCpu, appRss, bareFps, bareCpu, bareRss;
    const bool idled = alternate("idle screen", [&](bool app) {
        const auto idle = app ? runner.idleApp() : runner.idleBare();
        if (idle) {
            (app ? appFps : bareFps).push_back(idle->fps);
            (app ? appCpu : bareCpu).push_back(idle->cpuPercent);
            (app ? appRss : bareRss).push_back(idle->rssMb);
        }
        return idle.has_value();
    });
    if (!idled) {
        return 1;
    }
    std::printf("idle welcome screen        app %5.1f frames/s %5.2f %% CPU %6.1f MB   bare window %5.1f frames/s "
                "%5.2f %% CPU %6.1f MB\n",
                median(appFps),
                median(appCpu),
                median(appRss),
                median(bareFps),
                median(bareCpu),
                median(bareRss));
    if (signedIn && !runner.signedIn(peerCores)) {
        return 1;
    }
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    return 0;
}
