#include "Async/Cancellation.h"
#include "Media/ScreenCaptureSource.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace hv {
namespace {

using namespace Qt::StringLiterals;

// A desktop whose picker answers when the test says so, and whose streams record what was asked of them.
class FakeScreenBackend final : public ScreenCaptureBackend
{
public:
    struct Stream final : public ScreenStream
    {
        bool start() override
        {
            started = true;
            if (startSucceeds && endsAtOnce) {
                onStopped(ScreenStreamEnd::WindowClosed);
            }
            return startSucceeds;
        }
        void stop() override { ++*stops; }
        bool startSucceeds = true;
        bool endsAtOnce = false; // the system ends it while it starts
        bool started = false;
        int *stops = nullptr; // the backend's count: a stream may be gone when the test looks
        QSize size;
        FrameHandler onFrame;
        StopHandler onStopped;
    };

    void presentPicker(QUuid, std::function<void(ScreenPickerAnswer)> answer) override
    {
        ++presented;
        pending = std::move(answer);
    }
    void deactivatePicker() override
    {
        ++deactivated;
        pending = nullptr;
    }
    std::unique_ptr<ScreenStream>
    makeStream(const ScreenContent &, QSize size, FrameHandler onFrame, StopHandler onStopped) override
    {
        auto stream = std::make_unique<Stream>();
        stream->startSucceeds = streamsStart;
        stream->endsAtOnce = streamsEndAtOnce;
        stream->size = size;
        stream->stops = &streamStops;
        stream->onFrame = std::move(onFrame);
        stream->onStopped = std::move(onStopped);
        last = stream.get();
        return stream;
    }

    void answer(ScreenPickerAnswer a)
    {
        auto handler = std::exchange(pending, nullptr);
        ASSERT_TRUE(handler);
        handler(std::move(a));
    }
    static ScreenContent window(QSizeF points, double scale)
    {
        ScreenContent content;
        content.kind = ScreenContent::Kind::Window;
        content.points = points;
        content.scale = scale;
        return content;
    }

    std::function<void(ScreenPickerAnswer)> pending;
    int presented = 0;
    int deactivated = 0;
    bool streamsStart = true;
    bool streamsEndAtOnce = false;
    int streamStops = 0;
    Stream *last = nullptr; // valid while the source holds it
};

class ScreenCaptureSourceTest : public ::testing::Test
{
protected:
    // Starts, waits for the picker, answers it, and reports how start ended.
    std::exception_ptr startAnswering(ScreenPickerAnswer answer)
    {
        bool finished = false;
        std::exception_ptr error;
        auto task = run(source, &finished, &error);
        if (!test::runUntil([&] {
                return backend->pending != nullptr;
            })) {
            ADD_FAILURE() << "no picker shown";
            return nullptr;
        }
        backend->answer(std::move(answer));
        EXPECT_TRUE(test::runUntil([&] {
            return finished;
        }));
        return error;
    }
    static QCoro::Task<void> run(std::shared_ptr<ScreenCaptureSource> source, bool *finished, std::exception_ptr *error)
    {
        try {
            co_await source->start();
        } catch (...) {
            *error = std::current_exception();
        }
        *finished = true;
    }
    static std::optional<ScreenCaptureSource::Failure::Kind> failureKind(std::exception_ptr error)
    {
        try {
            if (error) {
                std::rethrow_exception(error);
            }
        } catch (const ScreenCaptureSource::Failure &failure) {
            return failure.kind();
        } catch (const std::exception &e) {
            ADD_FAILURE() << "other error: " << e.what();
        } catch (...) {
            ADD_FAILURE() << "unknown error";
        }
        return std::nullopt;
    }

    std::shared_ptr<FakeScreenBackend> backend = std::make_shared<FakeScreenBackend>();
    std::shared_ptr<ScreenCaptureSource> source = ScreenCaptureSource::create(backend);
};

TEST_F(ScreenCaptureSourceTest, PickerDismissalOrFailureEndsStartAndDeactivatesThePicker)
{
    const auto cancelled = startAnswering(ScreenPickerCancelled{});
    EXPECT_EQ(failureKind(cancelled), ScreenCaptureSource::Failure::Kind::Cancelled);
    EXPECT_EQ(ScreenCaptureSource::Failure(ScreenCaptureSource::Failure::Kind::Cancelled).description(),
              u"Screen sharing was cancelled."_s);
    EXPECT_EQ(backend->deactivated, 1);

    const auto failed = startAnswering(std::make_exception_ptr(std::runtime_error("portal gone")));
    EXPECT_EQ(failureKind(failed), ScreenCaptureSource::Failure::Kind::StartFailed);
    EXPECT_EQ(ScreenCaptureSource::Failure(ScreenCaptureSource::Failure::Kind::StartFailed).description(),
              u"Couldn't start screen sharing."_s);
    EXPECT_EQ(backend->deactivated, 2);
    EXPECT_FALSE(source->isRunning());
}

// A stream that fails to start, or that the system ends as it starts (the window closed as it was picked), is a
// share that did not start: no share is left running without pictures.
TEST_F(ScreenCaptureSourceTest, AStreamThatCannotStartIsCleanedUp)
{
    for (const bool endsAtOnce : {false, true}) {
        backend->streamsStart = endsAtOnce; // fails to start, or starts and ends at once
        backend->streamsEndAtOnce = endsAtOnce;
        const int stops = backend->streamStops;
        const int deactivated = backend->deactivated;
        const auto error = startAnswering(FakeScreenBackend::window({300, 201}, 1));
        EXPECT_EQ(failureKind(error), ScreenCaptureSource::Failure::Kind::StartFailed) << endsAtOnce;
        ASSERT_TRUE(backend->last);
        EXPECT_EQ(backend->streamStops, stops + 1);
        EXPECT_GE(backend->deactivated, deactivated + 1);
        EXPECT_FALSE(source->isRunning());
    }
}

TEST_F(ScreenCaptureSourceTest, ARunningShareStreamsAtTheFittedSizeUntilTheSystemStopsIt)
{
    FrameStream stream = source->frames();
    EXPECT_EQ(startAnswering(FakeScreenBackend::window({1512, 982}, 2)), nullptr);
    EXPECT_TRUE(source->isRunning());
    EXPECT_EQ(backend->last->size, QSize(1662, 1080));
    // Already running: returns at once, no second picker.
    test::runTask(source->start());
    EXPECT_EQ(backend->presented, 1);

    backend->last->onFrame(PixelBuffer(), 5);
    auto frame = test::runTask(stream.next());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->timestampNs, 5);

    EXPECT_EQ(source->interruption(), QString());
    backend->last->onStopped(ScreenStreamEnd::WindowClosed);
    EXPECT_EQ(test::runTask(stream.next()), std::nullopt);
    EXPECT_FALSE(source->isRunning());
    EXPECT_EQ(source->interruption(), u"Screen sharing stopped because the window was closed."_s);
    EXPECT_TRUE(test::runUntil([&] {
        return backend->deactivated == 1;
    }));

    FrameStream later = source->frames();
    test::runTask(source->stop()); // releases the stream; finishes nothing twice
    EXPECT_EQ(backend->streamStops, 1);
    EXPECT_FALSE(later.isTerminated());
}

// The sharer is told why the system ended a share, except when the desktop's own controls did (the user knows);
// a share that starts again has nothing to tell.
TEST_F(ScreenCaptureSourceTest, TheSystemsStopIsToldAsASentenceUntilTheNextShare)
{
    const std::pair<ScreenStreamEnd, QString> cases[] = {
        {ScreenStreamEnd::WindowClosed, u"Screen sharing stopped because the window was closed."_s},
        {ScreenStreamEnd::WindowHidden, u"Screen sharing stopped because the window was minimized or hidden."_s},
        {ScreenStreamEnd::CaptureFailed, u"Screen sharing stopped because the screen could no longer be captured."_s},
        {ScreenStreamEnd::EndedByDesktop, QString()},
    };
    for (const auto &[end, sentence] : cases) {
        ASSERT_EQ(startAnswering(FakeScreenBackend::window({640, 480}, 1)), nullptr);
        EXPECT_EQ(source->interruption(), QString());
        backend->last->onStopped(end);
        backend->last->onStopped(ScreenStreamEnd::CaptureFailed); // a second report of the same end changes nothing
        EXPECT_FALSE(source->isRunning());
        EXPECT_EQ(source->interruption(), sentence);
        test::runTask(source->stop());
    }
}

TEST_F(ScreenCaptureSourceTest, StopWithdrawsAWaitingPickerAndANewerRequestSupersedesAnOlder)
{
    bool firstDone = false, secondDone = false;
    std::exception_ptr firstError, secondError;
    auto first = run(source, &firstDone, &firstError);
    ASSERT_TRUE(test::runUntil([&] {
        return backend->pending != nullptr;
    }));
    auto second = run(source, &secondDone, &secondError);
    ASSERT_TRUE(test::runUntil([&] {
        return firstDone && backend->presented == 2;
    }));
    EXPECT_EQ(failureKind(firstError), ScreenCaptureSource::Failure::Kind::StartFailed);
    test::spin(std::chrono::milliseconds(20));
    EXPECT_TRUE(backend->pending); // the newer request's picker stays up

    test::runTask(source->stop());
    ASSERT_TRUE(test::runUntil([&] {
        return secondDone;
    }));
    EXPECT_THROW(std::rethrow_exception(secondError), CancelledError);
    EXPECT_FALSE(source->isRunning());

    // Stopping a source that never started only deactivates the picker.
    auto idle = ScreenCaptureSource::create(backend);
    FrameStream stream = idle->frames();
    const int before = backend->deactivated;
    test::runTask(idle->stop());
    EXPECT_EQ(backend->deactivated, before + 1);
    EXPECT_FALSE(stream.isTerminated());
}

} // namespace
} // namespace hv
