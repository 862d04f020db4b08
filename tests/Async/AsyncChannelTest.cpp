/*
 * Pins down how AsyncChannel buffers, hands over, ends and reports its end. Most tests start a
 * reader coroutine, which runs at once up to its first wait, then act on the channel and let the
 * event loop run until the reader has noted the result. Outcomes go into a Reader or a
 * TerminationLog, so tests can tell a normal end from a cancellation or an error. Checks placed
 * before runUntil() matter as much as those after it: they show what happens without any event
 * being processed.
 */
#include "Async/AsyncChannel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>
#include <string>
#include <vector>

namespace {

// The coroutines write here through a raw pointer, so a Reader must outlive the reading it was
// passed to.
struct Reader
{
    std::vector<std::string> received;
    bool ended = false; // next() returned nullopt
    bool cancelled = false; // next() threw CancelledError
    std::string error;
};

// Reads until the channel ends or the token stops.
QCoro::Task<void> readAll(hv::AsyncChannel<std::string> channel, std::stop_token token, Reader *reader)
{
    try {
        for (;;) {
            auto element = co_await channel.next(token);
            // Falls through to set ended; a stop arrives as CancelledError instead, so the two
            // ways out stay apart.
            if (!element) {
                break;
            }
            reader->received.push_back(std::move(*element));
        }
        reader->ended = true;
    } catch (const hv::CancelledError &) {
        reader->cancelled = true;
    } catch (const std::exception &e) {
        reader->error = e.what();
    }
}

// Takes a single element and leaves the rest, for tests that look at one hand-over or at what
// remains in the buffer.
QCoro::Task<void> readOne(hv::AsyncChannel<std::string> channel, std::stop_token token, Reader *reader)
{
    try {
        auto element = co_await channel.next(token);
        if (element) {
            reader->received.push_back(std::move(*element));
        } else {
            reader->ended = true;
        }
    } catch (const hv::CancelledError &) {
        reader->cancelled = true;
    } catch (const std::exception &e) {
        reader->error = e.what();
    }
}

// Works without the event loop: on a finished channel next() does not suspend, so readAll() has
// run to its end by the time it returns. On an open channel the reader would still be waiting and
// the expectation fails.
std::vector<std::string> drain(hv::AsyncChannel<std::string> channel)
{
    Reader reader;
    auto reading = readAll(channel, {}, &reader);
    EXPECT_TRUE(reader.ended) << "drain() expects a finished channel";
    return reader.received;
}

struct TerminationLog
{
    std::vector<hv::Termination> calls;
};

// The callback shares ownership of the log, so it can still write when it runs during the
// channel's destruction.
void watch(hv::AsyncChannel<std::string> &channel, std::shared_ptr<TerminationLog> log)
{
    channel.setOnTermination([log](hv::Termination reason) {
        log->calls.push_back(reason);
    });
}

using Calls = std::vector<hv::Termination>;

} // namespace

TEST(AsyncChannelTest, NewestBufferDropsTheOldestAndReturnsIt)
{
    hv::AsyncChannel<std::string> channel(hv::Buffering::newest(2));
    EXPECT_TRUE(channel.yield("a").isEnqueued());
    EXPECT_TRUE(channel.yield("b").isEnqueued());

    // With room for two, "c" pushes out "a" and "d" pushes out "b", leaving "c" and "d". The
    // status reads Dropped although the new element went in; the dropped field names the one that
    // was lost.
    auto third = channel.yield("c");
    EXPECT_EQ(third.status, hv::YieldStatus::Dropped);
    EXPECT_EQ(third.dropped, "a");
    auto fourth = channel.yield("d");
    EXPECT_EQ(fourth.dropped, "b");
    EXPECT_EQ(channel.size(), 2u);

    channel.finish();
    EXPECT_EQ(drain(channel), (std::vector<std::string>{"c", "d"}));
}

TEST(AsyncChannelTest, NewestZeroDeliversOnlyToAWaitingReader)
{
    hv::AsyncChannel<std::string> channel(hv::Buffering::newest(0));
    // With no capacity and nobody waiting, the new element itself is the one dropped.
    auto alone = channel.yield("lost");
    EXPECT_TRUE(alone.isDropped());
    EXPECT_EQ(alone.dropped, "lost");

    Reader reader;
    auto reading = readOne(channel, {}, &reader);
    // The same buffer accepts an element now, because the reader is already suspended in next()
    // and takes it directly.
    EXPECT_TRUE(channel.yield("taken").isEnqueued());
    ASSERT_TRUE(hv::test::runUntil([&] {
        return !reader.received.empty();
    }));
    EXPECT_EQ(reader.received, (std::vector<std::string>{"taken"}));
}

TEST(AsyncChannelTest, ElementHandedToAWaitingReaderIsNotDroppedByLaterYields)
{
    hv::AsyncChannel<std::string> channel(hv::Buffering::newest(1));
    Reader reader;
    auto reading = readAll(channel, {}, &reader);
    // "first" goes to the reader and takes no room in the buffer, so "second" fills the single
    // place and "third" displaces "second", not "first".
    EXPECT_TRUE(channel.yield("first").isEnqueued()); // handed over, resumption still pending
    EXPECT_TRUE(channel.yield("second").isEnqueued());
    auto third = channel.yield("third");
    EXPECT_EQ(third.dropped, "second");
    channel.finish();
    ASSERT_TRUE(hv::test::runUntil([&] {
        return reader.ended;
    }));
    EXPECT_EQ(reader.received, (std::vector<std::string>{"first", "third"}));
}

TEST(AsyncChannelTest, UnboundedKeepsEverythingInOrderAndEndsAfterDraining)
{
    hv::AsyncChannel<std::string> channel;
    for (const char *s : {"1", "2", "3"}) {
        EXPECT_TRUE(channel.yield(s).isEnqueued());
    }
    channel.finish();
    // Finishing refuses new elements at once, while the three already buffered can still be read.
    EXPECT_TRUE(channel.yield("4").isTerminated());
    EXPECT_EQ(drain(channel), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(AsyncChannelTest, WaitingReaderIsResumedByPostNotInsideYield)
{
    hv::AsyncChannel<std::string> channel;
    std::vector<std::string> log;
    Reader reader;
    auto reading = readOne(channel, {}, &reader);
    // Queued events run in posting order, so one event on either side of the yield shows where the
    // reader's resumption falls between them.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&log] {
            log.push_back("posted before yield");
        },
        Qt::QueuedConnection);
    channel.yield("x");
    // Would fail if yield() ran the reader inside the call.
    EXPECT_TRUE(reader.received.empty());
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&log, &reader] {
            log.push_back("posted after yield, reader has " + std::to_string(reader.received.size()));
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(hv::test::runUntil([&] {
        return log.size() == 2;
    }));
    // The count of 1 proves that the resumption was queued before the second event; a reader
    // resumed later would give 0.
    EXPECT_EQ(log, (std::vector<std::string>{"posted before yield", "posted after yield, reader has 1"}));
}

// A socket's reader asks for this: the waiting reader runs inside the producer's call. Whatever that reader yields
// meanwhile (it is busy) waits in the buffer and comes next, so the order holds; without a waiting reader the element
// is buffered as by yield().
TEST(AsyncChannelTest, YieldResumingHereRunsTheWaitingReaderInsideTheCallInOrder)
{
    hv::AsyncChannel<std::string> channel(hv::Buffering::newest(2));
    EXPECT_TRUE(channel.yieldResumingHere("buffered").isEnqueued()); // nobody waits yet
    std::vector<std::string> log;
    auto reader = [](hv::AsyncChannel<std::string> channel, std::vector<std::string> *log) -> QCoro::Task<void> {
        while (auto element = co_await channel.next()) {
            log->push_back(*element);
            if (*element == "a") {
                // The reader is running at this point and not waiting in next(), which is why "b"
                // goes to the buffer and the line below is logged before it.
                channel.yieldResumingHere("b"); // from inside the reader: buffered, not run re-entrantly
                log->push_back("after the nested yield");
            }
        }
        log->push_back("end");
    };
    auto reading = reader(channel, &log);
    // The reader took the buffered element while starting, without suspending, and now waits for
    // the next one.
    EXPECT_EQ(log, (std::vector<std::string>{"buffered"}));

    EXPECT_TRUE(channel.yieldResumingHere("a").isEnqueued());
    // "b" is here as well: the reader loops after "a", finds it in the buffer and logs it before
    // the outer call returns.
    EXPECT_EQ(log, (std::vector<std::string>{"buffered", "a", "after the nested yield", "b"}))
        << "taken inside the call, no event processed";
    channel.finish();
    ASSERT_TRUE(hv::test::runUntil([&] {
        return log.back() == "end";
    }));
    EXPECT_TRUE(channel.yieldResumingHere("late").isTerminated());
}

TEST(AsyncChannelTest, OnTerminationRunsOnceWhenFinished)
{
    auto log = std::make_shared<TerminationLog>();
    {
        hv::AsyncChannel<std::string> channel;
        watch(channel, log);
        channel.yield("kept");
        channel.finish();
        EXPECT_EQ(log->calls, Calls{hv::Termination::Finished});
        channel.finish();
        // Cancelling a finished channel still discards what was buffered, so "kept" is gone in the
        // next check, but the reason already reported stands and the callback does not run again.
        channel.cancel();
        EXPECT_EQ(drain(channel), std::vector<std::string>{});
    }
    EXPECT_EQ(log->calls, Calls{hv::Termination::Finished});
}

TEST(AsyncChannelTest, OnTerminationRunsOnceWhenTheReaderIsCancelledWhileWaiting)
{
    auto log = std::make_shared<TerminationLog>();
    hv::AsyncChannel<std::string> channel;
    watch(channel, log);
    std::stop_source source;
    Reader reader;
    auto reading = readAll(channel, source.get_token(), &reader);
    // With the default lifetime, cancelling the waiting reader ends the channel itself: later
    // yields are refused, and a later finish() is not reported.
    source.request_stop();
    ASSERT_TRUE(hv::test::runUntil([&] {
        return reader.cancelled;
    }));
    EXPECT_EQ(log->calls, Calls{hv::Termination::Cancelled});
    EXPECT_TRUE(channel.yield("late").isTerminated());
    channel.finish();
    EXPECT_EQ(log->calls, Calls{hv::Termination::Cancelled});
}

TEST(AsyncChannelTest, OnTerminationRunsOnceWhenTheLastHandleGoes)
{
    auto log = std::make_shared<TerminationLog>();
    {
        hv::AsyncChannel<std::string> channel;
        watch(channel, log);
        // Two handles share the channel, and one call in the log for both shows that copies do not
        // report separately. Going away unfinished counts as Cancelled.
        auto copy = channel;
        channel.yield("unread");
    }
    EXPECT_EQ(log->calls, Calls{hv::Termination::Cancelled});
}

TEST(AsyncChannelTest, OnTerminationSetAfterTerminationRunsAtOnce)
{
    auto log = std::make_shared<TerminationLog>();
    hv::AsyncChannel<std::string> channel;
    channel.cancel();
    // Registering late must not lose the event: the callback runs inside this call, with the
    // reason stored earlier.
    watch(channel, log);
    EXPECT_EQ(log->calls, Calls{hv::Termination::Cancelled});
}

TEST(AsyncChannelTest, ConsumerCancelDropsTheBufferAndEndsReading)
{
    auto log = std::make_shared<TerminationLog>();
    hv::AsyncChannel<std::string> channel;
    watch(channel, log);
    channel.yield("dropped");
    // Unlike finish(), this throws away unread elements; a reader that comes afterwards sees a
    // plain end and no CancelledError.
    channel.cancel();
    EXPECT_EQ(channel.size(), 0u);
    EXPECT_EQ(drain(channel), std::vector<std::string>{});
    EXPECT_EQ(log->calls, Calls{hv::Termination::Cancelled});
}

TEST(AsyncChannelTest, FinishWakesAWaitingReaderWithTheEnd)
{
    hv::AsyncChannel<std::string> channel;
    Reader reader;
    auto reading = readAll(channel, {}, &reader);
    channel.finish();
    // The end is posted like an element, so the reader has not seen it when finish() returns.
    EXPECT_FALSE(reader.ended);
    ASSERT_TRUE(hv::test::runUntil([&] {
        return reader.ended;
    }));
}

TEST(AsyncChannelTest, OutlivingChannelSurvivesACancelledReaderAndALaterReaderTakesOver)
{
    auto log = std::make_shared<TerminationLog>();
    // OutlivesReaders separates the reader's stop from the channel's end, the opposite of the
    // default lifetime tested above.
    hv::AsyncChannel<std::string> channel(hv::Buffering::unbounded(), hv::ChannelLifetime::OutlivesReaders);
    watch(channel, log);
    std::stop_source first;
    Reader firstReader;
    auto reading = readAll(channel, first.get_token(), &firstReader);
    channel.yield("one");
    ASSERT_TRUE(hv::test::runUntil([&] {
        return firstReader.received.size() == 1;
    }));
    first.request_stop();
    ASSERT_TRUE(hv::test::runUntil([&] {
        return firstReader.cancelled;
    }));
    // The first reader's cancellation was not reported as a termination, so the channel is still
    // open for the yields below.
    EXPECT_TRUE(log->calls.empty());

    EXPECT_TRUE(channel.yield("two").isEnqueued());
    Reader secondReader;
    // Picks up "two", buffered while nobody was reading, and then waits, so "three" is handed to
    // it directly.
    auto again = readAll(channel, {}, &secondReader);
    channel.yield("three");
    channel.finish();
    ASSERT_TRUE(hv::test::runUntil([&] {
        return secondReader.ended;
    }));
    EXPECT_EQ(secondReader.received, (std::vector<std::string>{"two", "three"}));
    EXPECT_EQ(log->calls, Calls{hv::Termination::Finished});
}

TEST(AsyncChannelTest, StopWinsOverABufferedElement)
{
    hv::AsyncChannel<std::string> channel(hv::Buffering::unbounded(), hv::ChannelLifetime::OutlivesReaders);
    channel.yield("kept");
    std::stop_source source;
    source.request_stop();
    Reader reader;
    auto reading = readOne(channel, source.get_token(), &reader);
    // Holds without running the event loop: a token stopped beforehand makes next() throw at once
    // instead of suspending.
    EXPECT_TRUE(reader.cancelled);
    // The element was not consumed by the cancelled read and stays for a later reader.
    EXPECT_EQ(channel.size(), 1u);
}

TEST(AsyncChannelTest, TwoConcurrentReadersAreALogicError)
{
    hv::AsyncChannel<std::string> channel;
    Reader first;
    Reader second;
    auto reading = readOne(channel, {}, &first);
    auto duplicate = readOne(channel, {}, &second);
    // The second reader fails immediately, while the first keeps its place and still receives the
    // end below.
    EXPECT_EQ(second.error, "AsyncChannel: two concurrent readers");
    channel.finish();
    ASSERT_TRUE(hv::test::runUntil([&] {
        return first.ended;
    }));
}
