#include "Async/ThreadsAtExit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <openssl/rand.h>
#include <unistd.h>

namespace {

bool cryptoWorks()
{
    unsigned char bytes[16];
    return RAND_bytes(bytes, sizeof bytes) == 1;
}

// Registered before OpenSSL is first used, so it runs after every exit handler OpenSSL registers: what a thread
// that is not ours meets when it uses OpenSSL, or ends, as the process exits.
void useCryptoLast()
{
    _exit(cryptoWorks() ? 0 : 3);
}

} // namespace

// A process whose threads used OpenSSL (a call's DTLS streaming threads, which end on GLib's pool as the process
// exits) finds it whole to the end: OpenSSL's own clean-up at exit would free, unlocked, what those threads hold and
// free themselves as they end.
TEST(ThreadsAtExitTest, OpenSslStaysWholeUntilTheProcessIsGone)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(useCryptoLast);
            hv::keepCryptoThroughExit();
            bool used = false;
            std::thread([&used] {
                used = cryptoWorks();
            }).join();
            std::exit(used ? 0 : 2);
        },
        testing::ExitedWithCode(0),
        "");
}
