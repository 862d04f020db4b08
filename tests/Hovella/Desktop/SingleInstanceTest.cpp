#include "Async/VirtualClock.h"
#include "Hovella/Desktop/SingleInstance.h"
#include "Platform/AppProfile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace hv {
namespace {

//! Runs `acquire` of a later launch on its own thread: it blocks until the primary (on the test's thread,
//! whose loop the test runs) answers.
struct LaterLaunch
{
    LaterLaunch(QString directory, InstanceMessage message, std::chrono::milliseconds timeout = 2s)
        : thread([this, directory = std::move(directory), message = std::move(message), timeout] {
            SingleInstance instance(directory);
            role = int(instance.acquire(message, timeout));
            done = true;
        })
    { }
    ~LaterLaunch() { thread.join(); }

    std::atomic<int> role{-1};
    std::atomic<bool> done{false};
    std::thread thread;
};

TEST(SingleInstanceTest, ALaterLaunchHandsItsLinkToTheFirst)
{
    QTemporaryDir dir;
    SingleInstance first(dir.path() + u"/hovella"_qs);
    ASSERT_EQ(first.acquire({{}, {}}), SingleInstance::Role::Primary);
    EXPECT_EQ(QFile::permissions(first.socketPath()) & (QFileDevice::ReadOther | QFileDevice::WriteOther), 0);
    QSignalSpy received(&first, &SingleInstance::messageReceived);

    const InstanceMessage message{{u"hovella://invite/f/abc123"_qs}, "token-1"};
    LaterLaunch later(dir.path() + u"/hovella"_qs, message);
    // The later launch is gone once it has confirmed; the first acts on its confirmation right after.
    ASSERT_TRUE(test::runUntil([&] {
        return later.done.load() && received.count() == 1;
    }));
    EXPECT_EQ(later.role.load(), int(SingleInstance::Role::Secondary));
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.at(0).at(0).value<InstanceMessage>(), message);
}

TEST(SingleInstanceTest, TakesOverTheLockAndSocketOfADeadInstance)
{
    QTemporaryDir dir;
    const QString directory = dir.path() + u"/hovella"_qs;
    QDir().mkpath(directory);
    // A lock naming a process that is gone, and a socket file nobody listens on.
    QFile lock(directory + u"/instance.lock"_qs);
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write("999999\nhovella\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    lock.close();
    QFile socket(directory + u"/instance.sock"_qs);
    ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
    socket.close();

    SingleInstance instance(directory);
    EXPECT_EQ(instance.acquire({{}, {}}, 500ms), SingleInstance::Role::Primary);
}

TEST(SingleInstanceTest, TwoLaterLaunchesAtOnceAreBothHandedOver)
{
    QTemporaryDir dir;
    SingleInstance first(dir.path() + u"/hovella"_qs);
    ASSERT_EQ(first.acquire({{}, {}}), SingleInstance::Role::Primary);
    QSignalSpy received(&first, &SingleInstance::messageReceived);
    LaterLaunch a(dir.path() + u"/hovella"_qs, {{u"a"_qs}, {}});
    LaterLaunch b(dir.path() + u"/hovella"_qs, {{u"b"_qs}, {}});
    ASSERT_TRUE(test::runUntil([&] {
        return a.done && b.done && received.count() == 2;
    }));
    EXPECT_EQ(a.role.load(), int(SingleInstance::Role::Secondary));
    EXPECT_EQ(b.role.load(), int(SingleInstance::Role::Secondary));
}

TEST(SingleInstanceTest, TwoFirstLaunchesAtOnceMakeOnePrimary)
{
    QTemporaryDir dir;
    std::atomic<int> primaries{0};
    std::vector<std::thread> launches;
    for (int i = 0; i < 2; ++i) {
        launches.emplace_back([&] {
            SingleInstance instance(dir.path() + u"/hovella"_qs);
            // No loop runs on these threads, so the loser cannot be answered: it gives up instead.
            if (instance.acquire({{}, {}}, 300ms) == SingleInstance::Role::Primary) {
                ++primaries;
                std::this_thread::sleep_for(400ms);
            }
        });
    }
    for (auto &launch : launches) {
        launch.join();
    }
    EXPECT_EQ(primaries.load(), 1);
}

//! Blocks the test's thread without running its loop: the primary is stalled (or stopped) meanwhile.
void stall(std::chrono::milliseconds d)
{
    std::this_thread::sleep_for(d);
}

// A primary that does not answer for a while (start-up on a loaded machine, a stall) is waited for: the later
// launch neither runs beside it nor hands its message over twice.
TEST(SingleInstanceTest, ALaterLaunchWaitsForAStalledInstanceAndHandsOverOnce)
{
    QTemporaryDir dir;
    SingleInstance first(dir.path() + u"/hovella"_qs);
    ASSERT_EQ(first.acquire({{}, {}}), SingleInstance::Role::Primary);
    QSignalSpy received(&first, &SingleInstance::messageReceived);

    LaterLaunch later(dir.path() + u"/hovella"_qs, {{u"hovella://invite/f/stalled"_qs}, {}}, 20s);
    stall(1500ms);
    EXPECT_FALSE(later.done.load()) << "the later launch stopped waiting for a live instance";
    ASSERT_TRUE(test::runUntil([&] {
        return later.done.load() && received.count() == 1;
    }));
    EXPECT_EQ(later.role.load(), int(SingleInstance::Role::Secondary));
    test::spin(100ms);
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.at(0).at(0).value<InstanceMessage>().arguments, QStringList{u"hovella://invite/f/stalled"_qs});
}

// A launch that gave up on an instance that did not answer says so to its user; the message it left in the
// socket is then not acted on when the instance comes back, or the user would see the link open after all.
TEST(SingleInstanceTest, ALaunchThatGaveUpIsNotActedOnWhenTheInstanceComesBack)
{
    QTemporaryDir dir;
    SingleInstance first(dir.path() + u"/hovella"_qs);
    ASSERT_EQ(first.acquire({{}, {}}), SingleInstance::Role::Primary);
    QSignalSpy received(&first, &SingleInstance::messageReceived);

    {
        LaterLaunch later(dir.path() + u"/hovella"_qs, {{u"hovella://invite/f/late"_qs}, {}}, 300ms);
        while (!later.done.load()) {
            stall(20ms);
        }
        EXPECT_EQ(later.role.load(), int(SingleInstance::Role::Busy));
    }
    test::spin(200ms);
    EXPECT_EQ(received.count(), 0);
    EXPECT_TRUE(test::runUntil([&] {
        return first.openConnections() == 0;
    }));
}

// Connections that never finish a handover (nothing sent, half a message, a message never confirmed) are closed
// at their deadline instead of holding a descriptor each for the life of the instance.
TEST(SingleInstanceTest, ClosesConnectionsThatDoNotFinishTheirHandoverInTime)
{
    QTemporaryDir dir;
    auto clock = std::make_shared<VirtualClock>();
    SingleInstance first(dir.path() + u"/hovella"_qs, clock);
    ASSERT_EQ(first.acquire({{}, {}}), SingleInstance::Role::Primary);
    QSignalSpy received(&first, &SingleInstance::messageReceived);

    const QByteArray message = InstanceMessage{{u"a"_qs}, {}}.encode();
    const std::vector<QByteArray> sends{{}, {}, message.left(5), message};
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    for (int round = 0; round < 5; ++round) {
        for (const QByteArray &bytes : sends) {
            auto client = std::make_unique<QLocalSocket>();
            client->connectToServer(first.socketPath());
            ASSERT_TRUE(client->waitForConnected(5000));
            client->write(bytes);
            client->flush();
            clients.push_back(std::move(client));
        }
    }
    ASSERT_TRUE(test::runUntil([&] {
        return first.openConnections() == qsizetype(clients.size());
    }));
    clock->advance(SingleInstance::kConnectionTimeout - 1ms);
    test::spin(20ms);
    EXPECT_EQ(first.openConnections(), qsizetype(clients.size()));

    clock->advance(1ms);
    ASSERT_TRUE(test::runUntil([&] {
        return first.openConnections() == 0 && std::all_of(clients.begin(), clients.end(), [](const auto &client) {
                   return client->state() == QLocalSocket::UnconnectedState;
               });
    }));
    EXPECT_EQ(received.count(), 0);
}

TEST(InstanceMessageTest, DecodesOnlyWellFormedMessages)
{
    const InstanceMessage message{{u"--autostart"_qs, u"hovella://x"_qs}, "t"};
    EXPECT_EQ(InstanceMessage::decode(message.encode()), message);
    for (const auto *bad : {"", "not json", "[]", "{\"arguments\": 3}", "{\"arguments\": [1]}"}) {
        EXPECT_FALSE(InstanceMessage::decode(bad).has_value()) << bad;
    }
}

} // namespace
} // namespace hv

namespace hv {
namespace {

// A second profile is a second instance, with keyring items of its own; a name that is not plain is ignored.
TEST(AppProfileTest, AProfileGetsItsOwnInstanceFolderAndKeyringNames)
{
    const QByteArray saved = qgetenv("HOVELLA_PROFILE");
    const bool wasSet = qEnvironmentVariableIsSet("HOVELLA_PROFILE");
    qunsetenv("HOVELLA_PROFILE");
    const QString own = SingleInstance::defaultDirectory();
    EXPECT_TRUE(own.endsWith(u"/hovella"_qs));
    EXPECT_EQ(AppProfile::qualified(u"dev.hovella.app.session"_qs), u"dev.hovella.app.session"_qs);

    qputenv("HOVELLA_PROFILE", "alice-2");
    EXPECT_EQ(SingleInstance::defaultDirectory(), own + u"@alice-2"_qs);
    EXPECT_EQ(AppProfile::qualified(u"dev.hovella.app.session"_qs), u"dev.hovella.app.session@alice-2"_qs);

    for (const char *bad : {"../x", "a/b", "with space", "ünï", "012345678901234567890123456789012"}) {
        qputenv("HOVELLA_PROFILE", bad);
        EXPECT_EQ(SingleInstance::defaultDirectory(), own) << bad;
    }
    if (wasSet)
        qputenv("HOVELLA_PROFILE", saved);
    else
        qunsetenv("HOVELLA_PROFILE");
}

} // namespace
} // namespace hv
