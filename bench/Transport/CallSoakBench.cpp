// Join/leave soak: a two-member hang through the devserver's forwarding unit, on loopback. Member A stays in the
// party with its camera; each cycle B joins with a camera of its own, both see the other's first frame, and B
// leaves. B is a process of its own each cycle, as the other member of a hang is another copy of the app, so the
// figures are those of A's process alone; with --in-process B runs beside A in the same process instead, and the
// figures also hold what making and destroying B's pipeline leaves in the process (the type system's caches, the
// allocator's fragments). With --both, A leaves and joins again each cycle too. Every pipeline, received stream and
// member that left must leave nothing behind, so the process's open files, threads and resident memory stay flat: they
// are printed before the first cycle and after cycles 10, 50 and 100 (or the count given), with the growth after cycle
// 10 beside the 5 % allowed, and the GStreamer elements still alive after the last leave (none may be). Not a test: it
// runs for minutes; its exit status says whether it stayed flat.
//
// Resident memory is printed three ways: as the system sees it, after the allocator returned its free pages, and
// as what is allocated and not freed. The bench sets the allocator up as the app does (two heaps, frames mapped on
// their own); MALLOC_ARENA_MAX and MALLOC_MMAP_THRESHOLD_, when set, win (MALLOC_ARENA_MAX=64 shows glibc's default
// heaps, under which resident memory climbs while what is allocated stays flat).
//
// With --map, each checkpoint also prints where the resident pages are (the heaps, cached thread stacks, blocks mapped
// on their own, shared memory, libraries), read from /proc/self/smaps at the quietest of its readings, and what of
// that changed since the checkpoint before: growth that is not allocated memory shows there by its kind.
//
//   QT_QPA_PLATFORM=offscreen HOVELLA_DEVSERVER_BIN=build/bin/devserver
//   build/ci/bench/Transport/hv_call_soak_bench [cycles] [--both] [--in-process] [--map]

#include "../Media/ElementCensus.h"
#include "Async/Detach.h"
#include "BenchCall.h"
#include "DevServerRelay.h"
#include "Media/SyntheticCaptureSource.h"
#include "ResidentMap.h"
#include "Transport/HeapArenas.h"
#include "support/DevServer.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include <malloc.h>

using namespace Qt::StringLiterals;
using namespace hv;
using namespace hv::bench;

namespace {

constexpr auto kLimit = std::chrono::seconds(30);
constexpr double kAllowedGrowth = 0.05;

struct Usage
{
    qint64 fds = 0;
    qint64 threads = 0;
    qint64 rssKb = 0;
    //! After the allocator gave its free pages back: what is held, without the heaps' high-water marks. Each
    //! pipeline's threads allocate in arenas of their own, whose free memory the allocator otherwise keeps.
    qint64 heldKb = 0;
    //! What the program has allocated and not freed, over every arena: grows only with what is kept.
    qint64 allocatedKb = 0;
    //! The part of it inside the heaps, without the large blocks mapped on their own: those are mostly video frames
    //! on their way, whose number at the moment of sampling varies by several megabytes.
    qint64 heapKb = 0;
    //! With --map: where the resident pages were at the reading that gave rssKb.
    std::optional<ResidentMap> map;
};

bool mapResidentMemory = false;

//! A field of /proc/self/status in kB ("VmRSS", "RssAnon", "RssFile").
qint64 statusKb(const QByteArray &field)
{
    QFile status(u"/proc/self/status"_s);
    if (status.open(QIODevice::ReadOnly)) {
        const QByteArray prefix = field + ':';
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith(prefix)) {
                return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
            }
        }
    }
    return 0;
}

qint64 rssKb()
{
    return statusKb("VmRSS");
}

qint64 entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
}

Usage usage()
{
    // Qt's pool keeps up to one idle thread per core for half a minute after work it ran (the allocator's trims
    // among it): bounded, not kept by a call, so they are let go of before threads are counted.
    QThreadPool::globalInstance()->waitForDone();
    Usage u;
    u.fds = entries(u"/proc/self/fd"_s);
    u.threads = entries(u"/proc/self/task"_s);
    u.rssKb = rssKb();
    malloc_trim(0);
    u.heldKb = rssKb();
    const struct mallinfo2 heap = mallinfo2();
    u.allocatedKb = qint64((heap.uordblks + heap.hblkhd) / 1024);
    u.heapKb = qint64(heap.uordblks / 1024);
    return u;
}

//! The process's threads by name, "name×count" (a thread that grows with the cycles shows here by its name).
QString threadNames()
{
    std::map<QString, int> byName;
    const QDir tasks(u"/proc/self/task"_s);
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + u"/comm"_s);
        if (comm.open(QIODevice::ReadOnly)) {
            ++byName[QString::fromUtf8(comm.readAll()).trimmed()];
        }
    }
    QStringList names;
    for (const auto &[name, count] : byName) {
        names.append(count > 1 ? u"%1×%2"_s.arg(name).arg(count) : name);
    }
    return names.join(u", "_s);
}

double growth(qint64 from, qint64 to)
{
    return from > 0 ? double(to - from) / double(from) : 0.0;
}

void settle(std::chrono::milliseconds time)
{
    test::runUntil(
        [] {
            return false;
        },
        time);
}

//! The least of a few samples, each field on its own. Video frames on their way through the pipelines come and go by
//! megabytes from one moment to the next; what the call keeps is what remains at the quietest of them. Resident memory
//! as the system sees it is read first, a few times, before any sample gives the allocator's free pages back.
Usage steadyUsage()
{
    qint64 resident = rssKb();
    std::optional<ResidentMap> map;
    if (mapResidentMemory) {
        map = ResidentMap::read();
    }
    for (int i = 1; i < 5; ++i) {
        settle(std::chrono::milliseconds(300));
        const qint64 now = rssKb();
        if (mapResidentMemory && now < resident) {
            map = ResidentMap::read();
        }
        resident = std::min(resident, now);
    }
    Usage least = usage();
    least.rssKb = resident;
    least.map = std::move(map);
    for (int i = 1; i < 5; ++i) {
        settle(std::chrono::milliseconds(300));
        const Usage u = usage();
        least.fds = std::min(least.fds, u.fds);
        least.threads = std::min(least.threads, u.threads);
        least.heldKb = std::min(least.heldKb, u.heldKb);
        least.allocatedKb = std::min(least.allocatedKb, u.allocatedKb);
        least.heapKb = std::min(least.heapKb, u.heapKb);
    }
    return least;
}

//! One member in the party: its socket, its transport, whether it saw the other's first frame (announced once per
//! member and transport) and how many remote videos it bound.
struct Member
{
    std::shared_ptr<test::DevServerRelay> relay;
    std::unique_ptr<CallTransport> transport;
    std::shared_ptr<bool> sawFrame = std::make_shared<bool>(false);
    std::shared_ptr<int> bound = std::make_shared<int>(0);

    bool join(const QUrl &server, const QByteArray &token, const QString &partyId, const QString &id)
    {
        relay = std::make_shared<test::DevServerRelay>(server, token, partyId);
        if (!test::runTask(relay->open(), kLimit)) {
            return false;
        }
        transport = makeTransport(std::make_shared<SyntheticCaptureSource>(id), QUuid::fromString(id));
        sawFrame = std::make_shared<bool>(false);
        bound = std::make_shared<int>(0);
        detach(waitFirstFrame(transport->events(), sawFrame, bound));
        test::runTask(transport->start(relay), kLimit);
        return true;
    }
    void leave()
    {
        if (transport) {
            test::runTask(transport->stop(), kLimit);
            transport.reset();
        }
        if (relay) {
            relay->close();
            relay.reset();
        }
    }
};

//! The other member as a process of its own: joins, prints "saw" once it saw A's first frame (or "blind" when none came
//! in time), then leaves once told to on its standard input (a line, or the input closing).
int runJoiner(const QStringList &arguments)
{
    Member member;
    if (arguments.size() < 4
        || !member.join(QUrl(arguments.at(0)), arguments.at(1).toUtf8(), arguments.at(2), arguments.at(3))) {
        std::printf("failed\n");
        return 2;
    }
    const bool saw = test::runUntil(
        [&] {
            return *member.sawFrame;
        },
        kLimit);
    std::printf(saw ? "saw\n" : "blind\n");
    std::fflush(stdout);
    bool told = false;
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        told = true;
        input.setEnabled(false);
    });
    test::runUntil(
        [&] {
            return told;
        },
        kLimit);
    member.leave();
    return 0;
}

//! B in a process of its own for one cycle.
class JoinerProcess
{
public:
    JoinerProcess(const QUrl &server, const QByteArray &token, const QString &partyId, const QString &id)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_output += m_process.readAllStandardOutput();
        });
        m_process.start(QCoreApplication::applicationFilePath(),
                        {u"--joiner"_s, server.toString(), QString::fromUtf8(token), partyId, id});
    }
    ~JoinerProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool started() { return m_process.waitForStarted(int(std::chrono::milliseconds(kLimit).count())); }
    bool sawFrame() const { return m_output.contains("saw\n"); }
    //! Tells it to leave and waits, turning the event loop (A answers the unit's offer meanwhile), until it exited.
    bool leave()
    {
        m_process.write("leave\n");
        m_process.closeWriteChannel();
        test::runUntil(
            [this] {
                return m_process.state() == QProcess::NotRunning;
            },
            kLimit);
        return m_process.state() == QProcess::NotRunning && m_process.exitStatus() == QProcess::NormalExit
               && m_process.exitCode() == 0;
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace

int main(int argc, char **argv)
{
    // As the app does: the figures are the app's.
    limitHeapArenas();
    if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES")) {
        qputenv("QT_LOGGING_RULES", "dev.hovella.*=false");
    }
    QGuiApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--joiner") == 0) {
        return runJoiner(QCoreApplication::arguments().mid(2));
    }
    int cycles = 100;
    bool bothLeave = false;
    bool inProcess = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--both") == 0) {
            bothLeave = true;
        } else if (std::strcmp(argv[i], "--in-process") == 0) {
            inProcess = true;
        } else if (std::strcmp(argv[i], "--map") == 0) {
            mapResidentMemory = true;
        } else if (const int n = std::atoi(argv[i]); n > 0) {
            cycles = n;
        }
    }
    if (!test::DevServer::available()) {
        std::printf("call_soak: skipped, devserver is not built\n");
        return 0;
    }
    test::DevServer server;
    if (!server.start()) {
        std::printf("call_soak: the devserver did not start\n");
        return 1;
    }
    const auto [a, b, tokenA, tokenB, partyId] = makeTwoMemberParty(server);
    std::printf("call_soak: %d cycles, %s, B %s\n",
                cycles,
                bothLeave ? "both members leave" : "B leaves, A stays",
                inProcess ? "in A's process" : "in a process of its own");

    // Every GStreamer element made from here on: after the last leave none may be alive.
    test::ElementCensus census;
    Member memberA;
    Member memberB;
    if (!memberA.join(server.baseUrl(), tokenA, partyId, a)) {
        std::printf("call_soak: A could not join\n");
        return 1;
    }
    Usage first;
    Usage last;
    std::optional<Usage> atTen;
    int failures = 0;
    for (int cycle = 0; cycle <= cycles; ++cycle) {
        if (cycle == 0 || cycle == 10 || cycle == 50 || cycle == cycles) {
            // Sampled between cycles, once what the last leave let go of had time to go: A, alone again, receives
            // and decodes nothing, so no jitter buffer or decoder is left once A answered B's leave and retired B's
            // streams (slower on a busy machine). One still there after 10 s is kept, and shows in the figures.
            for (const char *receiving : {"rtpjitterbuffer", "vp8dec", "opusdec"}) {
                census.waitUntilGone(receiving, std::chrono::seconds(10));
            }
            settle(std::chrono::seconds(2));
            const QStringList living = census.alive();
            const qint64 elements = living.size();
            const Usage now = steadyUsage();
            std::printf("cycle %3d: fds=%lld threads=%lld rss_kb=%lld rss_after_trim_kb=%lld allocated_kb=%lld "
                        "heap_kb=%lld gstreamer_elements=%lld\n",
                        cycle,
                        now.fds,
                        now.threads,
                        now.rssKb,
                        now.heldKb,
                        now.allocatedKb,
                        now.heapKb,
                        elements);
            // Resident memory split: anonymous (heaps, stacks, frames) and file-backed (library code and data
            // paged in as new paths first run, which settles and is not kept by a call).
            std::printf("           rss_anon_kb=%lld rss_file_kb=%lld threads: %s\n",
                        statusKb("RssAnon"),
                        statusKb("RssFile"),
                        qUtf8Printable(threadNames()));
            if (now.map) {
                std::printf("           %s\n", qUtf8Printable(now.map->summary()));
                if (last.map) {
                    std::printf("           %s\n", qUtf8Printable(now.map->changeFrom(*last.map)));
                }
            }
            std::fflush(stdout);
            if (cycle == cycles) {
                // What the members still in the call hold, by factory: it must not grow with the cycles.
                std::map<QString, int> byFactory;
                for (const QString &element : living) {
                    ++byFactory[element.section(u':', 0, 0)];
                }
                QStringList counts;
                for (const auto &[factory, count] : byFactory) {
                    counts.append(u"%1 %2"_s.arg(factory).arg(count));
                }
                std::printf("elements alive: %s\n", qPrintable(counts.join(u", "_s)));
            }
            if (cycle == 0) {
                first = now;
            } else if (cycle == 10) {
                atTen = now;
            }
            last = now;
        }
        if (cycle == cycles) {
            break;
        }
        if (bothLeave && !memberA.transport && !memberA.join(server.baseUrl(), tokenA, partyId, a)) {
            ++failures;
            continue;
        }
        const int boundByA = *memberA.bound;
        std::optional<JoinerProcess> joiner;
        if (inProcess) {
            if (!memberB.join(server.baseUrl(), tokenB, partyId, b)) {
                std::printf("cycle %d: B could not join\n", cycle + 1);
                ++failures;
                continue;
            }
        } else {
            joiner.emplace(server.baseUrl(), tokenB, partyId, b);
            if (!joiner->started()) {
                std::printf("cycle %d: B's process did not start\n", cycle + 1);
                ++failures;
                continue;
            }
        }
        const auto bSawA = [&] {
            return joiner ? joiner->sawFrame() : *memberB.sawFrame;
        };
        // Media both ways: B decodes A's camera, and A binds B's, which its packets opened.
        const bool flowing = test::runUntil(
            [&] {
                return bSawA() && *memberA.bound > boundByA;
            },
            kLimit);
        if (!flowing) {
            std::printf("cycle %d: no media both ways within %lld s (B saw A: %d, A bound B: %d)\n",
                        cycle + 1,
                        qint64(kLimit.count()),
                        int(bSawA()),
                        int(*memberA.bound > boundByA));
            ++failures;
        }
        if (joiner) {
            if (!joiner->leave()) {
                std::printf("cycle %d: B's process did not leave cleanly\n", cycle + 1);
                ++failures;
            }
        } else {
            memberB.leave();
        }
        if (bothLeave) {
            memberA.leave();
        }
        // Let the unit notice the leave before the next join.
        settle(std::chrono::milliseconds(300));
    }
    memberB.leave();
    memberA.leave();
    census.waitUntilGone(nullptr, std::chrono::seconds(5));
    const QStringList left = census.alive();
    std::printf("call_soak: %d GStreamer elements made, %lld alive after the last leave%s%s\n",
                census.recorded(),
                qint64(left.size()),
                left.isEmpty() ? "" : ": ",
                qPrintable(left.mid(0, 20).join(u", "_s)));

    if (!atTen) {
        std::printf("call_soak: fewer than 10 cycles, no growth to report\n");
        return failures ? 1 : 0;
    }
    const double fds = growth(atTen->fds, last.fds);
    const double threads = growth(atTen->threads, last.threads);
    const double rss = growth(atTen->rssKb, last.rssKb);
    const double held = growth(atTen->heldKb, last.heldKb);
    const double allocated = growth(atTen->allocatedKb, last.allocatedKb);
    const double heap = growth(atTen->heapKb, last.heapKb);
    std::printf("call_soak: growth after cycle 10: fds %+.1f%% threads %+.1f%% rss %+.1f%% rss after trim %+.1f%% "
                "allocated %+.1f%% heap %+.1f%% "
                "(allowed %.0f%%); from the start: fds %lld -> %lld, threads %lld -> %lld, rss %lld -> %lld kB; "
                "%d cycles failed\n",
                fds * 100,
                threads * 100,
                rss * 100,
                held * 100,
                allocated * 100,
                heap * 100,
                kAllowedGrowth * 100,
                first.fds,
                last.fds,
                first.threads,
                last.threads,
                first.rssKb,
                last.rssKb,
                failures);
    const bool flat = fds < kAllowedGrowth && threads < kAllowedGrowth && rss < kAllowedGrowth;
    return flat && failures == 0 && left.isEmpty() ? 0 : 1;
}
