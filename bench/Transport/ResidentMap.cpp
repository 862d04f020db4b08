/*
 * Breaks down the process's resident memory from three sources: the kernel's mapping list, glibc's
 * malloc_info XML and GLib's table of interned strings. Each mapping is skipped or lands in one
 * bucket, chosen by its path and, when it has none, by its permissions, alignment and the
 * neighbour below it. The result is a plain snapshot, so a caller can take one before and one
 * after some work and let changeFrom() compare them. The malloc and quark figures look at memory
 * from another side and overlap the buckets, so they stay out of the total.
 */
#include "ResidentMap.h"

#include "Smaps.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <glib.h>
#include <malloc.h>

using namespace Qt::StringLiterals;

namespace hv::bench {

namespace {

//! glibc reserves each further heap as 64 MB aligned to its size, so its start tells it from other mappings.
constexpr quint64 kArenaReservation = quint64(64) << 20;

using Mapping = SmapsMapping;

// Returns the number as written, with no unit conversion: bytes for a size, a plain count for a
// count. The callers divide sizes by 1024. A missing attribute gives 0.
qint64 attributeKb(const QByteArray &line, const char *name)
{
    const QByteArray key = QByteArray(name) + "=\"";
    const int at = line.indexOf(key);
    if (at < 0) {
        return 0;
    }
    const int from = at + key.size();
    return line.mid(from, line.indexOf('"', from) - from).toLongLong();
}

// The XML repeats the same kinds of total after the last heap, for the whole process. inHeap keeps
// those from being added to the last heap again, and it also picks out the mmap total, which is
// read only outside a heap.
void readMallocInfo(ResidentMap &map)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    if (!stream) {
        return;
    }
    malloc_info(0, stream);
    // Closing flushes the stream and settles text and size; before that they may not cover the
    // whole output. The buffer is then copied and freed here, as open_memstream leaves it to the
    // caller.
    std::fclose(stream);
    const QByteArray info(text, qsizetype(size));
    std::free(text);
    bool inHeap = false;
    for (const QByteArray &raw : info.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("<heap ")) {
            inHeap = true;
            map.heaps.emplace_back();
        } else if (line.startsWith("</heap>")) {
            inHeap = false;
        } else if (inHeap && (line.startsWith("<total type=\"fast\"") || line.startsWith("<total type=\"rest\""))) {
            // Free memory is the sum of the fast and the rest totals. Each is rounded down on its
            // own, so 1500 and 600 bytes give 1 + 0 = 1 kB.
            map.heaps.back().freeKb += attributeKb(line, "size") / 1024;
        } else if (inHeap && line.startsWith("<system type=\"current\"")) {
            map.heaps.back().systemKb = attributeKb(line, "size") / 1024;
        } else if (!inHeap && line.startsWith("<total type=\"mmap\"")) {
            map.mappedBlocks = attributeKb(line, "count");
            map.mappedBlocksKb = attributeKb(line, "size") / 1024;
        }
    }
}

bool isSharedMemory(const QByteArray &path)
{
    return path.startsWith("/memfd:") || path.startsWith("/dev/shm/") || path.startsWith("/SYSV")
           || path.startsWith("/dev/zero");
}

// Switches to megabytes at 10240 kB: 10239 prints as "10239k" and 10240 as "10.0M". A negative
// value would never reach the switch, so signedKb() passes the magnitude and adds the sign itself.
QString kb(qint64 value)
{
    return value >= 10240 ? u"%1M"_s.arg(double(value) / 1024.0, 0, 'f', 1) : u"%1k"_s.arg(value);
}

QString signedKb(qint64 value)
{
    return (value >= 0 ? u"+"_s : u"-"_s) + kb(value >= 0 ? value : -value);
}

//! GLib numbers its interned strings from 1 without gaps and names none past the last: the first number without a
//! name is the count.
void countQuarks(ResidentMap &map)
{
    // Doubles high until it has no name, then halves the gap, keeping low named and high unnamed.
    // With 5 strings, high goes 1, 2, 4, 8 and low stops at 4; 6 has no name, 5 has one, so the
    // count is 5.
    GQuark low = 1;
    GQuark high = 1;
    while (g_quark_to_string(high)) {
        low = high;
        high *= 2;
    }
    while (high - low > 1) {
        const GQuark middle = low + (high - low) / 2;
        (g_quark_to_string(middle) ? low : high) = middle;
    }
    // With no strings at all, low is still 1 and unnamed, which this check turns into 0.
    map.quarks = g_quark_to_string(low) ? low : 0;
    for (GQuark quark = 1; quark <= GQuark(map.quarks); ++quark) {
        map.quarkNamesBytes += qint64(std::strlen(g_quark_to_string(quark)) + 1);
    }
}

} // namespace

ResidentMap ResidentMap::read()
{
    ResidentMap map;
    const std::vector<Mapping> mappings = readSmaps();
    for (size_t i = 0; i < mappings.size(); ++i) {
        const Mapping &m = mappings[i];
        // The fourth permission character tells shared from private, as in "rw-s" and "rw-p".
        const bool shared = m.perms.size() > 3 && m.perms.at(3) == 's';
        if (m.path == "[heap]") {
            map.mainHeapKb += m.rssKb;
        } else if (m.path == "[stack]") {
            map.stacksKb += m.rssKb;
            ++map.stacks;
        } else if (m.path.startsWith('[')) {
            // [vdso], [vvar], [vsyscall]: the kernel's, constant.
            map.otherFilesKb += m.rssKb;
        } else if (m.path.isEmpty() && shared) {
            map.shmemKb += m.rssKb;
        } else if (m.path.isEmpty()) {
            // The size limit keeps out a larger mapping that merely happens to start on a 64 MB
            // boundary.
            const bool aligned = m.start % kArenaReservation == 0 && m.end - m.start <= kArenaReservation;
            // smaps lists mappings by ascending address, so the guard page under a thread's stack
            // is the entry just before it, ending where the stack starts.
            const bool belowGuard = i > 0 && mappings[i - 1].end == m.start && mappings[i - 1].perms.startsWith("---")
                                    && mappings[i - 1].path.isEmpty();
            if (m.perms.startsWith("---")) {
                // Reserved, never resident: an arena's tail or a stack's guard.
                continue;
            }
            // Must come before the guard check: an arena can directly follow the inaccessible tail
            // of another one, which looks just like a guard, and would then be counted as a stack.
            if (aligned) {
                map.arenasKb += m.rssKb;
                ++map.arenas;
            } else if (belowGuard) {
                map.stacksKb += m.rssKb;
                ++map.stacks;
            } else {
                map.otherAnonKb += m.rssKb;
                ++map.otherAnon;
                // Keyed by the address range's size, not its resident part, so a buffer keeps its
                // key while more of its pages are touched.
                ++map.otherAnonBySize[qint64((m.end - m.start) / 1024)];
            }
        } else if (isSharedMemory(m.path)) {
            map.shmemKb += m.rssKb;
        } else {
            // A library usually has several mappings, for code, constants and data; the base name
            // adds them up in one entry. Matching ".so" anywhere also catches versioned names such
            // as "libx.so.6".
            const QString name = QFileInfo(QString::fromUtf8(m.path)).fileName();
            if (name.contains(u".so"_s)) {
                map.librariesKb += m.rssKb;
            } else {
                map.otherFilesKb += m.rssKb;
            }
            map.byFile[name] += m.rssKb;
        }
    }
    readMallocInfo(map);
    countQuarks(map);
    return map;
}

QString ResidentMap::summary() const
{
    QStringList heapFigures;
    for (const Heap &heap : heaps) {
        heapFigures.append(u"%1/%2"_s.arg(kb(heap.systemKb - heap.freeKb), kb(heap.systemKb)));
    }
    // Each arg() call fills the lowest placeholders still open, so the calls must follow the
    // numbering.
    return u"map: total=%1 main_heap=%2 arenas=%3(%4) stacks=%5(%6) other_anon=%7(%8) shmem=%9 libraries=%10 "
           "other_files=%11 | malloc heaps used/system: %12, mapped blocks %13 (%14) | quarks %15 (%16 of names)"_s
               .arg(kb(totalKb()), kb(mainHeapKb), kb(arenasKb))
               .arg(arenas)
               .arg(kb(stacksKb))
               .arg(stacks)
               .arg(kb(otherAnonKb))
               .arg(otherAnon)
               .arg(kb(shmemKb), kb(librariesKb), kb(otherFilesKb), heapFigures.join(u' '))
               .arg(mappedBlocks)
               .arg(kb(mappedBlocksKb))
               .arg(quarks)
               .arg(kb(quarkNamesBytes / 1024));
}

QString ResidentMap::changeFrom(const ResidentMap &before) const
{
    QString text = u"map change: total %1, main_heap %2, arenas %3, stacks %4, other_anon %5, shmem %6, "
                   "libraries %7, other_files %8"_s.arg(signedKb(totalKb() - before.totalKb()),
                                                        signedKb(mainHeapKb - before.mainHeapKb),
                                                        signedKb(arenasKb - before.arenasKb),
                                                        signedKb(stacksKb - before.stacksKb),
                                                        signedKb(otherAnonKb - before.otherAnonKb),
                                                        signedKb(shmemKb - before.shmemKb),
                                                        signedKb(librariesKb - before.librariesKb),
                                                        signedKb(otherFilesKb - before.otherFilesKb));
    // The plus sign is fixed because interned strings are never freed, so `before` has to be the
    // earlier snapshot.
    text += u", quarks +%1 (%2 B of names)"_s.arg(quarks - before.quarks).arg(quarkNamesBytes - before.quarkNamesBytes);
    QStringList sizes;
    // Covers the sizes present now; the next loop adds those that have vanished. Going from 3 to 5
    // mappings of 8192 kB prints "8192k×+2", and losing all 3 prints "8192k×-3".
    for (const auto &[size, count] : otherAnonBySize) {
        const auto was = before.otherAnonBySize.find(size);
        const int change = count - (was == before.otherAnonBySize.end() ? 0 : was->second);
        if (change != 0) {
            sizes.append(u"%1×%2%3"_s.arg(kb(size)).arg(change > 0 ? u"+"_s : QString()).arg(change));
        }
    }
    for (const auto &[size, count] : before.otherAnonBySize) {
        if (!otherAnonBySize.contains(size)) {
            sizes.append(u"%1×-%2"_s.arg(kb(size)).arg(count));
        }
    }
    if (!sizes.isEmpty()) {
        text += u"; other anonymous mappings by size: "_s + sizes.join(u", "_s);
    }
    // The files that moved most, either way (a library first run late shows here).
    std::vector<std::pair<qint64, QString>> moved;
    for (const auto &[name, now] : byFile) {
        const auto was = before.byFile.find(name);
        const qint64 change = now - (was == before.byFile.end() ? 0 : was->second);
        if (change != 0) {
            moved.emplace_back(change, name);
        }
    }
    for (const auto &[name, was] : before.byFile) {
        if (!byFile.contains(name)) {
            moved.emplace_back(-was, name);
        }
    }
    // Ordered by magnitude, so a large drop ranks beside a large growth within the six files
    // listed.
    std::sort(moved.begin(), moved.end(), [](const auto &l, const auto &r) {
        return std::abs(l.first) > std::abs(r.first);
    });
    QStringList top;
    for (size_t i = 0; i < std::min<size_t>(moved.size(), 6); ++i) {
        top.append(u"%1 %2"_s.arg(moved[i].second, signedKb(moved[i].first)));
    }
    if (!top.isEmpty()) {
        text += u"; files: "_s + top.join(u", "_s);
    }
    return text;
}

} // namespace hv::bench
