#pragma once

#include <QString>

#include <map>
#include <vector>

namespace hv::bench {

//! Where the process's resident pages are, from /proc/self/smaps, in kB per kind of mapping: when resident memory
//! grows while what is allocated stays flat, this says whether it is the heaps (fragmentation), cached thread stacks,
//! blocks mapped on their own, library code paged in late, or shared memory.
struct ResidentMap
{
    qint64 mainHeapKb = 0;
    //! glibc's further heaps: 64 MB reservations, one per arena in use, each resident up to its high-water mark.
    qint64 arenasKb = 0;
    int arenas = 0;
    //! Threads' stacks, living or cached by glibc for reuse (a guard page below each).
    qint64 stacksKb = 0;
    int stacks = 0;
    //! Other private anonymous mappings: large blocks the allocator mapped on their own, GL and codec buffers.
    qint64 otherAnonKb = 0;
    int otherAnon = 0;
    //! Shared memory: memfd and /dev/shm pools (the sound server's), System V segments, shared anonymous maps.
    qint64 shmemKb = 0;
    //! Libraries and plugins (code and data paged in) and other files (fonts, locale, caches).
    qint64 librariesKb = 0;
    qint64 otherFilesKb = 0;
    //! Resident kB of each file-backed object by base name, to name what was paged in late.
    std::map<QString, qint64> byFile;
    //! How many of the other private anonymous mappings there are of each size in kB: frames of one format share a
    //! size, so a pool that grew shows as one more of its frames.
    std::map<qint64, int> otherAnonBySize;
    //! glibc's own view of each heap (main first): bytes taken from the system and, of those, free.
    struct Heap
    {
        qint64 systemKb = 0;
        qint64 freeKb = 0;
    };
    std::vector<Heap> heaps;
    //! Blocks the allocator currently holds mapped on their own, and their total.
    qint64 mappedBlocks = 0;
    qint64 mappedBlocksKb = 0;
    //! GLib's interned strings, which are never freed (GStreamer makes some per stream, e.g. for its statistics).
    qint64 quarks = 0;
    qint64 quarkNamesBytes = 0;

    qint64 totalKb() const
    {
        return mainHeapKb + arenasKb + stacksKb + otherAnonKb + shmemKb + librariesKb + otherFilesKb;
    }

    static ResidentMap read();
    //! One line of figures: "heap=… arenas=…(n) stacks=…(n) …".
    QString summary() const;
    //! What grew or shrank from `before` to this map, by kind, and the file-backed objects that moved most.
    QString changeFrom(const ResidentMap &before) const;
};

} // namespace hv::bench
