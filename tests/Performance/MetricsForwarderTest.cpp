/*
 * Tests how metric payloads travel from a source through the forwarder's queue and its single
 * worker to a sink. A fake source counts subscriptions, and a fake sink records posts and can hold
 * them in flight. Most deliveries call the forwarder directly, so they also reach it while it is
 * not subscribed. The forwarder has to be configured with an identity and a sink before a
 * delivery, or the payloads are dropped. Posting is asynchronous, so the tests run the event loop
 * until the expected uploads appear.
 */
#include "CoreModels/Uuid.h"
#include "FakeTelemetrySink.h"
#include "Performance/MetricsForwarder.h"
#include "support/MessageCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <thread>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

//! Counts subscription changes; delivers what the test hands it, from any thread.
class FakeMetricSource final : public MetricPayloadSource
{
public:
    void addSubscriber(MetricPayloadSubscriber *s) override
    {
        std::lock_guard lock(mutex);
        ++adds;
        subscriber = s;
    }
    void removeSubscriber(MetricPayloadSubscriber *s) override
    {
        std::lock_guard lock(mutex);
        ++removes;
        // Only the current subscriber is cleared. The removal is counted either way, so a surplus
        // call shows up in the tests.
        if (subscriber == s) {
            subscriber = nullptr;
        }
    }

    std::mutex mutex;
    int adds = 0;
    int removes = 0;
    MetricPayloadSubscriber *subscriber = nullptr;
};

// Member order matters: the forwarder is built from the source and the defaults in the directory,
// and being declared after them it is destroyed before them.
class MetricsForwarderTest : public ::testing::Test
{
protected:
    // Each call opens the same file again, so a test can see what the forwarder stored and can
    // plant values for the next forwarder.
    UserDefaults defaults() { return UserDefaults::atPath(dir.filePath(u"defaults.conf"_s)); }

    //! Delivers even when the forwarder is not subscribed, the way a late callback would.
    void deliver(QList<QByteArray> payloads) { forwarder->didReceiveMetricPayloads(std::move(payloads)); }

    // Counts posts that have begun, not finished ones: the sink records an upload before it fails
    // or waits at the gate. More uploads than asked for also satisfy it, so exact counts need a
    // check of their own.
    bool waitForUploads(std::size_t count)
    {
        return test::runUntil([&] {
            return sink->uploadsPosted().size() >= count;
        });
    }

    QTemporaryDir dir;
    FakeMetricSource source;
    std::shared_ptr<test::FakeTelemetrySink> sink = std::make_shared<test::FakeTelemetrySink>();
    std::unique_ptr<MetricsForwarder> forwarder = std::make_unique<MetricsForwarder>(source, defaults());
    const QUuid alice = QUuid::createUuid();
};

TEST_F(MetricsForwarderTest, KeepsOneInstallationIDAndReplacesAnUnreadableOne)
{
    const QString key = QString::fromLatin1(MetricsForwarder::kInstallationIDKey);
    const QString stored = defaults().value(key).toString();
    EXPECT_EQ(stored, uuidLowerText(forwarder->installationID()));
    // A second forwarder on the same defaults takes over the stored id instead of making a new
    // one.
    EXPECT_EQ(MetricsForwarder(source, defaults()).installationID(), forwarder->installationID());

    UserDefaults broken = defaults();
    broken.setValue(key, u"{not-a-uuid}"_s);
    // Writes the broken value out before another defaults object opens the file.
    broken.sync();
    const MetricsForwarder renewed(source, defaults());
    EXPECT_NE(renewed.installationID(), forwarder->installationID());
    // The replacement must also be stored, or the id would change again at the next start.
    EXPECT_EQ(defaults().value(key).toString(), uuidLowerText(renewed.installationID()));
}

TEST_F(MetricsForwarderTest, PayloadIDsDependOnTheBytesAndHaveTheVersionFiveShape)
{
    const QUuid installation(u"0a1c1e2a-0000-4000-8000-0000000000ab"_s);
    const QByteArray payload = R"({"cpuMetrics":{"cumulativeCPUTimeMs":12}})";
    const QUuid id = MetricsForwarder::payloadID(installation, payload);
    EXPECT_EQ(MetricsForwarder::payloadID(installation, payload), id);
    QByteArray changed = payload;
    // Replaces one byte, the last c of cpuMetrics, and keeps the length, so a different id can
    // only come from the content.
    changed[10] = 'X';
    EXPECT_NE(MetricsForwarder::payloadID(installation, changed), id);
    EXPECT_NE(MetricsForwarder::payloadID(QUuid::createUuid(), payload), id);
    for (const QByteArray &bytes : {payload, changed, QByteArray("[]"), QByteArray()}) {
        const QString hex = uuidLowerText(MetricsForwarder::payloadID(installation, bytes)).remove(u'-');
        // Without dashes, digit 12 is the upper half of byte 6 and holds the version. Digit 16 is
        // the upper half of byte 8, whose top bits 10 leave only 8, 9, a or b.
        EXPECT_EQ(hex.at(12), u'5');
        EXPECT_TRUE(u"89ab"_s.contains(hex.at(16))) << hex.toStdString();
    }
    // Computed independently: SHA-256 over the 16 id bytes and the payload, first 16 bytes, bits set.
    EXPECT_EQ(uuidLowerText(MetricsForwarder::payloadID(installation, "{}")), []() {
        QCryptographicHash h(QCryptographicHash::Sha256);
        h.addData(QByteArray::fromHex("0a1c1e2a000040008000"
                                      "0000000000ab"));
        h.addData(QByteArray("{}"));
        QByteArray b = h.result().left(16);
        // Keeps the lower four bits and sets the version: 0xC7 becomes 0x57.
        b[6] = char((quint8(b[6]) & 0x0F) | 0x50);
        // Keeps the lower six bits and sets the variant: 0xC7 becomes 0x87.
        b[8] = char((quint8(b[8]) & 0x3F) | 0x80);
        return uuidLowerText(QUuid::fromRfc4122(b));
    }());
}

TEST_F(MetricsForwarderTest, SubscribesExactlyWhileIdentityAndSinkAreBothGiven)
{
    // An identity without a sink is not enough to subscribe.
    forwarder->configure(alice, nullptr);
    EXPECT_EQ(source.adds, 0);
    test::MessageCapture log;
    deliver({"{}"});
    test::spin();
    EXPECT_TRUE(log.messages().isEmpty()); // dropped silently
    EXPECT_EQ(forwarder->pendingCount(), 0u);

    forwarder->configure(alice, sink);
    // Repeating the same configuration must not subscribe a second time.
    forwarder->configure(alice, sink);
    EXPECT_EQ(source.adds, 1);
    forwarder->configure(std::nullopt, sink);
    EXPECT_EQ(source.removes, 1);
    // Already unsubscribed, so clearing the sink as well must not remove the subscriber again.
    forwarder->configure(std::nullopt, nullptr);
    EXPECT_EQ(source.removes, 1);
    deliver({"{}"});
    test::spin();
    EXPECT_TRUE(sink->uploadsPosted().empty());
}

TEST_F(MetricsForwarderTest, PostsADeliveryOneAtATimeInOrder)
{
    forwarder->configure(alice, sink);
    test::MessageCapture log;
    deliver({"[1]", "[2]", "[3]"});
    EXPECT_TRUE(log.contains(u"forwarding 3 MetricKit payload(s)"_s));
    ASSERT_TRUE(waitForUploads(3));
    const auto uploads = sink->uploadsPosted();
    EXPECT_EQ(uploads[0].payloadJSON, "[1]");
    EXPECT_EQ(uploads[1].payloadJSON, "[2]");
    EXPECT_EQ(uploads[2].payloadJSON, "[3]");
    for (const auto &upload : uploads) {
        EXPECT_EQ(upload.installationID, forwarder->installationID());
        EXPECT_EQ(upload.payloadID, MetricsForwarder::payloadID(upload.installationID, upload.payloadJSON));
    }
    EXPECT_EQ(sink->maxInFlight, 1);
    // Waits for the worker to leave. Otherwise the next delivery could be picked up by the old one
    // and would not show that a new one starts.
    ASSERT_TRUE(test::runUntil([&] {
        return !forwarder->hasWorker();
    }));

    // The queue ran dry and the worker left; the next delivery starts a new one.
    deliver({"[4]"});
    ASSERT_TRUE(waitForUploads(4));
}

TEST_F(MetricsForwarderTest, DeliveriesFromThreeThreadsKeepTheirOrder)
{
    forwarder->configure(alice, sink);
    constexpr int kPerThread = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([this, t] {
            // Twenty deliveries of two payloads per thread, so three threads give 120 uploads.
            for (int i = 0; i < kPerThread; i += 2) {
                // Two payloads per delivery, as a batch.
                forwarder->didReceiveDiagnosticPayloads({QByteArray::number(t) + ":" + QByteArray::number(i),
                                                         QByteArray::number(t) + ":" + QByteArray::number(i + 1)});
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(waitForUploads(3 * kPerThread));
    std::map<int, std::vector<int>> byThread;
    for (const auto &upload : sink->uploadsPosted()) {
        // A payload such as 2:17 is number 17 of thread 2.
        const auto parts = upload.payloadJSON.split(':');
        byThread[parts[0].toInt()].push_back(parts[1].toInt());
    }
    // Only the order within a thread is fixed; the threads may interleave in any way.
    for (int t = 0; t < 3; ++t) {
        std::vector<int> expected(kPerThread);
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(byThread[t], expected) << "thread " << t;
    }
    EXPECT_EQ(sink->maxInFlight, 1);
}

TEST_F(MetricsForwarderTest, ConfigureDuringAPostSendsNothingMoreOfTheOldConfiguration)
{
    forwarder->configure(alice, sink);
    // Closed before the delivery, so the first post is sure to be held.
    sink->closeGate();
    deliver({"[1]", "[2]", "[3]"});
    ASSERT_TRUE(waitForUploads(1)); // "[1]" is in flight, held by the gate
    // The payload in flight has left the queue: 3 delivered, 2 pending.
    EXPECT_EQ(forwarder->pendingCount(), 2u);

    const QUuid bob = QUuid::createUuid();
    forwarder->configure(bob, sink); // same sink, new identity: queue dropped, worker stopped
    EXPECT_EQ(forwarder->pendingCount(), 0u);
    EXPECT_EQ(source.adds, 1); // still subscribed: no second subscription
    sink->openGate();
    // The post that had already begun is not cancelled and runs to its end.
    ASSERT_TRUE(test::runUntil([&] {
        return sink->finished == 1;
    }));
    // Gives the stopped worker time to send a second payload if it wrongly went on.
    test::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(sink->uploadsPosted().size(), 1u);

    // The new configuration forwards with a worker of its own.
    deliver({"[4]"});
    ASSERT_TRUE(waitForUploads(2));
    EXPECT_EQ(sink->uploadsPosted().back().payloadJSON, "[4]");
}

TEST_F(MetricsForwarderTest, AFailingUploadDoesNotStopTheWorker)
{
    // A sink is not supposed to throw; one that does still loses only that upload.
    forwarder->configure(alice, sink);
    sink->failPosts = 1;
    deliver({"[1]", "[2]"});
    // The throwing post counts too, so two uploads mean that the worker went on to the second
    // payload.
    ASSERT_TRUE(waitForUploads(2));
    ASSERT_TRUE(test::runUntil([&] {
        return !forwarder->hasWorker();
    }));
}

} // namespace
} // namespace hv
