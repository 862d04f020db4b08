// Where a reply's body is decoded: a small one at once on the caller's thread, a large one on a pool thread with
// the caller resumed on its own; a stop while a large one decodes lets the caller go at once, and the late result
// is dropped on the pool thread without touching the caller.

#include "Async/Detach.h"
#include "Networking/Rest/APIClient.h"
#include "support/Settle.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

//! What the probe's decoding saw, shared by the test and the decoding threads.
struct ProbeLog
{
    std::mutex mutex;
    std::condition_variable changed;
    bool gateOpen = true;
    bool decoding = false;
    QThread *decodedOn = nullptr;
    QThread *droppedOn = nullptr;

    void reset()
    {
        std::lock_guard lock(mutex);
        gateOpen = true;
        decoding = false;
        decodedOn = droppedOn = nullptr;
    }
    void setGate(bool open)
    {
        std::lock_guard lock(mutex);
        gateOpen = open;
        changed.notify_all();
    }
};

ProbeLog probeLog;

//! Notes the thread it is destroyed on: the last copy of a decoded probe going.
struct DropNote
{
    ~DropNote()
    {
        std::lock_guard lock(probeLog.mutex);
        probeLog.droppedOn = QThread::currentThread();
    }
};

//! A reply that notes where it is decoded, and waits while the test holds the gate closed.
struct ThreadProbe
{
    QString text;
    std::shared_ptr<DropNote> note;
};

} // namespace

template <> struct hv::json::Coding<ThreadProbe>
{
    static ThreadProbe decode(const Json &value)
    {
        std::unique_lock lock(probeLog.mutex);
        probeLog.decodedOn = QThread::currentThread();
        probeLog.decoding = true;
        probeLog.changed.notify_all();
        probeLog.changed.wait(lock, [] {
            return probeLog.gateOpen;
        });
        if (!value.contains("text")) {
            throw DecodingError(DecodingError::Kind::KeyNotFound, "no text");
        }
        return ThreadProbe{Coding<QString>::decode(value.at("text")), std::make_shared<DropNote>()};
    }
};

namespace hv {
namespace {

//! A probe reply whose body is `size` bytes long.
QByteArray probeBody(qsizetype size, const char *key = "text")
{
    const QByteArray head = QByteArray(R"({")") + key + R"(":")";
    return head + QByteArray(size - head.size() - 2, 'x') + R"("})";
}

class ReplyDecodingTest : public ::testing::Test
{
protected:
    void SetUp() override { probeLog.reset(); }
    void TearDown() override
    {
        probeLog.setGate(true);
        QThreadPool::globalInstance()->waitForDone();
        test::handleWaitingEvents();
    }
};

TEST_F(ReplyDecodingTest, ASmallReplyDecodesAtOnceAndALargeOneOnAPoolThread)
{
    struct Case
    {
        qsizetype size;
        bool inBackground;
    };
    for (const Case c : {Case{kReplyDecodedInBackgroundFrom - 1, false}, Case{kReplyDecodedInBackgroundFrom, true}}) {
        SCOPED_TRACE(c.size);
        probeLog.reset();
        const QByteArray body = probeBody(c.size);
        ASSERT_EQ(body.size(), c.size);
        const ThreadProbe probe = test::runTask(decodeReplyInBackground<ThreadProbe>(body, {}));
        EXPECT_EQ(probe.text.size(), c.size - 11);
        EXPECT_EQ(probeLog.decodedOn != QThread::currentThread(), c.inBackground);
    }
}

TEST_F(ReplyDecodingTest, ALargeReplyThatDoesNotDecodeIsTheDecodingFailure)
{
    const std::optional<APIFailure> failure = [] {
        try {
            test::runTask(decodeReplyInBackground<ThreadProbe>(probeBody(kReplyDecodedInBackgroundFrom, "other"), {}));
        } catch (const APIFailure &failure) {
            return std::optional(failure);
        }
        return std::optional<APIFailure>();
    }();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), APIFailure::Kind::Decoding);
    EXPECT_NE(probeLog.decodedOn, QThread::currentThread());
}

TEST_F(ReplyDecodingTest, AStopLetsTheCallerGoAtOnceAndTheLateResultIsDroppedOnThePoolThread)
{
    // What the caller writes into; it is gone before the decode ends.
    struct Caller
    {
        bool cancelled = false;
        std::optional<ThreadProbe> decoded;
    };
    auto caller = std::make_unique<Caller>();
    auto finished = std::make_shared<bool>(false);
    probeLog.setGate(false);
    std::stop_source stop;
    auto run =
        [](QByteArray body, std::stop_token stop, Caller *caller, std::shared_ptr<bool> finished) -> QCoro::Task<void> {
        try {
            auto decoding = decodeReplyInBackground<ThreadProbe>(std::move(body), stop);
            ThreadProbe probe = co_await std::move(decoding);
            caller->decoded = std::move(probe);
        } catch (const CancelledError &) {
            caller->cancelled = true;
        }
        *finished = true;
    };
    detach(run(probeBody(kReplyDecodedInBackgroundFrom * 4), stop.get_token(), caller.get(), finished));
    {
        std::unique_lock lock(probeLog.mutex);
        probeLog.changed.wait(lock, [] {
            return probeLog.decoding;
        });
    }

    stop.request_stop();
    ASSERT_TRUE(test::runUntil(
        [&] {
            return *finished;
        },
        std::chrono::seconds(30)))
        << "the caller waited for the decode";
    EXPECT_TRUE(caller->cancelled);
    EXPECT_FALSE(caller->decoded);
    caller.reset();

    probeLog.setGate(true);
    QThreadPool::globalInstance()->waitForDone();
    test::handleWaitingEvents();
    std::lock_guard lock(probeLog.mutex);
    ASSERT_NE(probeLog.droppedOn, nullptr) << "the late result was never freed";
    EXPECT_NE(probeLog.droppedOn, QThread::currentThread());
}

} // namespace
} // namespace hv
