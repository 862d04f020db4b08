#include "Hovella/Desktop/LaunchHugePages.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QUrl>

#include <cstdint>
#include <cstdlib>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

//! The kernel's flags of the mapping that holds `address`, from /proc/self/smaps ("hg": huge pages advised, "nh":
//! advised against).
QList<QByteArray> mappingFlags(const void *address)
{
    QFile smaps(u"/proc/self/smaps"_s);
    if (!smaps.open(QIODevice::ReadOnly)) {
        return {};
    }
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    const QList<QByteArray> lines = smaps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        if (dash > 0 && space > dash && !line.endsWith(':') && line.at(0) != 'V' && !line.contains(": ")) {
            bool ok = false;
            const auto start = line.left(dash).toULongLong(&ok, 16);
            const auto end = line.mid(dash + 1, space - dash - 1).toULongLong(&ok, 16);
            inside = ok && start <= wanted && wanted < end;
        } else if (inside && line.startsWith("VmFlags:")) {
            return line.mid(8).simplified().split(' ');
        }
    }
    return {};
}

} // namespace

// Each thread that resolves a URL for the engine gets its heap advised once, the URL passes unchanged, and ending
// withdraws the advice and gives no more.
TEST(LaunchHugePagesTest, AdvisesEachLoadingThreadsHeapOnceUntilTheLaunchEnds)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps no glibc heaps";
#endif
    hv::LaunchHugePages hugePages;
    const QUrl url(u"qrc:/Hv/App/Main.qml"_s);
    void *block = nullptr;
    std::thread loader([&] {
        EXPECT_EQ(hugePages.intercept(url, QQmlAbstractUrlInterceptor::QmlFile), url);
        EXPECT_EQ(hugePages.intercept(url, QQmlAbstractUrlInterceptor::QmldirFile), url);
        block = std::malloc(64);
    });
    loader.join();
    ASSERT_EQ(hugePages.advisedHeaps(), 1);
    EXPECT_TRUE(mappingFlags(block).contains("hg")) << mappingFlags(block).join(' ').toStdString();

    hugePages.end();
    EXPECT_EQ(hugePages.advisedHeaps(), 0);
    EXPECT_TRUE(mappingFlags(block).contains("nh")) << mappingFlags(block).join(' ').toStdString();
    std::thread later([&] {
        EXPECT_EQ(hugePages.intercept(url, QQmlAbstractUrlInterceptor::QmlFile), url);
    });
    later.join();
    EXPECT_EQ(hugePages.advisedHeaps(), 0);
    std::free(block);
}

TEST(LaunchHugePagesTest, LeavesTheMainHeapAlone)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps no glibc heaps";
#endif
    // The test's own main thread allocates from the heap that brk grows.
    EXPECT_EQ(hv::LaunchHugePages::adviseThisThreadsHeap(), nullptr);
}
