#include "Hovella/Rings/RemotePushIntake.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

// A repeated push of a recent attempt is dropped, while a process that runs for weeks keeps only the newest
// attempts: the oldest is forgotten first, and a repeat does not count as a new one.
TEST(SeenRingAttemptsTest, DropsRepeatsOfRecentAttemptsAndKeepsOnlyTheNewest)
{
    SeenRingAttempts seen;
    QList<QUuid> attempts;
    for (qsizetype i = 0; i < SeenRingAttempts::kCapacity; ++i) {
        attempts.append(QUuid::createUuid());
        ASSERT_TRUE(seen.insert(attempts.last()));
    }
    EXPECT_FALSE(seen.insert(attempts.first()));
    EXPECT_FALSE(seen.insert(attempts.last()));
    EXPECT_EQ(seen.size(), SeenRingAttempts::kCapacity);

    for (int i = 0; i < 10 * SeenRingAttempts::kCapacity; ++i) {
        seen.insert(QUuid::createUuid());
    }
    EXPECT_EQ(seen.size(), SeenRingAttempts::kCapacity);
    EXPECT_FALSE(seen.contains(attempts.first()));

    const QUuid latest = QUuid::createUuid();
    ASSERT_TRUE(seen.insert(latest));
    ASSERT_TRUE(seen.insert(QUuid::createUuid()));
    EXPECT_TRUE(seen.contains(latest)) << "the second newest stays";
    EXPECT_FALSE(seen.insert(latest));
}

} // namespace
} // namespace hv
