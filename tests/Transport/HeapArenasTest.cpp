#include "Transport/HeapArenas.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <cstdlib>
#include <cstring>

#include <malloc.h>

namespace hv {
namespace {

// Through a pointer the compiler cannot see through, so an allocation and its free are not elided.
void *(*volatile allocateUnelided)(size_t) = std::malloc;

size_t ownMappingCount()
{
    return mallinfo2().hblks;
}

// A frame freed must not move the next ones of its size into the heaps, where freeing keeps their pages resident:
// every frame-sized block gets a mapping of its own, again and again, and gives it back when freed.
TEST(HeapArenasTest, FrameSizedBlocksKeepTheirOwnMappingsAfterOthersWereFreed)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator replaces glibc's";
#endif
    qunsetenv("MALLOC_MMAP_THRESHOLD_");
    qunsetenv("GLIBC_TUNABLES");
    limitHeapArenas();
    struct Case
    {
        const char *what;
        size_t size;
    };
    const Case cases[] = {
        {"1280×720 BGRA frame", 1280 * 720 * 4},
        {"1280×720 I420 frame", 1280 * 720 * 3 / 2},
        {"640×360 I420 frame", 640 * 360 * 3 / 2},
        {"an encoded key frame", 200 * 1024},
    };
    for (int round = 0; round < 3; ++round) {
        for (const Case &c : cases) {
            const size_t before = ownMappingCount();
            void *block = allocateUnelided(c.size);
            ASSERT_NE(block, nullptr);
            std::memset(block, 1, c.size);
            EXPECT_EQ(ownMappingCount(), before + 1) << c.what << ", round " << round;
            std::free(block);
            EXPECT_EQ(ownMappingCount(), before) << c.what << ", round " << round;
        }
    }
    // Small blocks stay in the heaps.
    const size_t before = ownMappingCount();
    void *small = allocateUnelided(64 * 1024);
    EXPECT_EQ(ownMappingCount(), before);
    std::free(small);
}

} // namespace
} // namespace hv
