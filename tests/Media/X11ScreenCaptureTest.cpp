#include "ElementCensus.h"
#include "Media/GstScreenStream.h"
#include "Media/ScreenCaptureSource.h"
#include "Media/X11Desktop.h"
#include "Media/X11ScreenCaptureBackend.h"
#include "Media/X11WindowCapture.h"
#include "support/ModelTesting.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <unistd.h>
#include <xcb/xcb.h>

namespace hv {
namespace {

using namespace Qt::StringLiterals;

// An X server of the test's own on a free display, stopped with the object.
class PrivateXvfb
{
public:
    ~PrivateXvfb()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(3000);
        }
    }
    static bool available() { return !QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty(); }
    bool start()
    {
        // Xvfb picks a free display itself and writes its number once it accepts clients. Choosing one here by
        // looking for lock files races with other tests starting their own server at the same moment: the loser's
        // server exits, and its probe would find the winner's display and use it until the winner stops it.
        m_process.start(u"Xvfb"_s,
                        {u"-displayfd"_s,
                         u"1"_s,
                         u"-screen"_s,
                         u"0"_s,
                         u"1280x720x24"_s,
                         u"-nolisten"_s,
                         u"tcp"_s,
                         // The readiness probe is the first client to leave; without this the server would
                         // reset then and drop the clients that connect meanwhile.
                         u"-noreset"_s});
        if (!m_process.waitForStarted(5000)) {
            return false;
        }
        while (!m_process.canReadLine()) {
            if (m_process.state() == QProcess::NotRunning) {
                return false;
            }
            m_process.waitForReadyRead(100);
        }
        bool ok = false;
        const int number = m_process.readLine().trimmed().toInt(&ok);
        if (!ok) {
            return false;
        }
        m_display = ":" + QByteArray::number(number);
        return true;
    }
    QByteArray display() const { return m_display; }

private:
    QProcess m_process;
    QByteArray m_display;
};

// A plain top-level window on the test's display, standing for another application's window.
class TestWindow
{
public:
    TestWindow(const QByteArray &display,
               const QByteArray &title,
               QSize size,
               std::optional<std::uint32_t> pid,
               const char *windowType = nullptr,
               QPoint position = {40, 40},
               std::optional<std::uint32_t> background = std::nullopt)
        : m_connection(xcb_connect(display.constData(), nullptr))
    {
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        const std::uint32_t values[] = {background.value_or(screen->white_pixel)};
        xcb_create_window(m_connection,
                          XCB_COPY_FROM_PARENT,
                          m_window,
                          screen->root,
                          static_cast<std::int16_t>(position.x()),
                          static_cast<std::int16_t>(position.y()),
                          static_cast<std::uint16_t>(size.width()),
                          static_cast<std::uint16_t>(size.height()),
                          0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual,
                          XCB_CW_BACK_PIXEL,
                          values);
        xcb_change_property(m_connection,
                            XCB_PROP_MODE_REPLACE,
                            m_window,
                            XCB_ATOM_WM_NAME,
                            XCB_ATOM_STRING,
                            8,
                            static_cast<std::uint32_t>(title.size()),
                            title.constData());
        if (pid) {
            const char *name = "_NET_WM_PID";
            auto *reply =
                xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, std::strlen(name), name), nullptr);
            xcb_change_property(m_connection,
                                XCB_PROP_MODE_REPLACE,
                                m_window,
                                reply->atom,
                                XCB_ATOM_CARDINAL,
                                32,
                                1,
                                &*pid);
            std::free(reply);
        }
        if (windowType) {
            const auto intern = [&](const char *name) {
                auto *reply = xcb_intern_atom_reply(m_connection,
                                                    xcb_intern_atom(m_connection, 0, std::strlen(name), name),
                                                    nullptr);
                const xcb_atom_t value = reply->atom;
                std::free(reply);
                return value;
            };
            const xcb_atom_t type = intern(windowType);
            xcb_change_property(m_connection,
                                XCB_PROP_MODE_REPLACE,
                                m_window,
                                intern("_NET_WM_WINDOW_TYPE"),
                                XCB_ATOM_ATOM,
                                32,
                                1,
                                &type);
        }
        xcb_map_window(m_connection, m_window);
        xcb_flush(m_connection);
        xcb_aux_sync();
    }
    ~TestWindow() { xcb_disconnect(m_connection); }
    void close()
    {
        xcb_destroy_window(m_connection, m_window);
        xcb_flush(m_connection);
        xcb_aux_sync();
    }
    void hide()
    {
        xcb_unmap_window(m_connection, m_window);
        xcb_aux_sync();
    }
    //! Moves the pointer to `at` on the screen.
    void pointAt(QPoint at)
    {
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        xcb_warp_pointer(m_connection,
                         XCB_NONE,
                         screen->root,
                         0,
                         0,
                         0,
                         0,
                         static_cast<std::int16_t>(at.x()),
                         static_cast<std::int16_t>(at.y()));
        xcb_aux_sync();
    }
    //! A child window of one colour at `area`, as an application draws a part of its window.
    void addPart(QRect area, std::uint32_t colour)
    {
        const xcb_window_t part = xcb_generate_id(m_connection);
        const std::uint32_t values[] = {colour};
        xcb_create_window(m_connection,
                          XCB_COPY_FROM_PARENT,
                          part,
                          m_window,
                          static_cast<std::int16_t>(area.x()),
                          static_cast<std::int16_t>(area.y()),
                          static_cast<std::uint16_t>(area.width()),
                          static_cast<std::uint16_t>(area.height()),
                          0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL,
                          values);
        xcb_map_window(m_connection, part);
        xcb_aux_sync();
    }
    std::uint32_t id() const { return m_window; }
    void resize(QSize size)
    {
        const std::uint32_t values[] = {static_cast<std::uint32_t>(size.width()),
                                        static_cast<std::uint32_t>(size.height())};
        xcb_configure_window(m_connection, m_window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        xcb_aux_sync();
    }

private:
    void xcb_aux_sync()
    {
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    xcb_connection_t *m_connection;
    xcb_window_t m_window = 0;
};

struct ScreenFrames
{
    int frames = 0;
    bool ended = false;
    QSize size;
    QString format;
    PixelBuffer last;
};

QCoro::Task<void> readScreenFrames(FrameStream stream, ScreenFrames *into)
{
    while (auto frame = co_await stream.next()) {
        ++into->frames;
        into->size = frame->pixelBuffer.size();
        into->format = frame->pixelBuffer.format();
        into->last = frame->pixelBuffer;
    }
    into->ended = true;
}

// Whether the picture is red (the shared test window's colour) at each point, given as fractions of its size.
bool isRedAt(const QImage &picture, std::initializer_list<QPointF> points, QString *why)
{
    for (const QPointF &at : points) {
        const QColor colour = picture.pixelColor(static_cast<int>(at.x() * (picture.width() - 1)),
                                                 static_cast<int>(at.y() * (picture.height() - 1)));
        if (colour.red() < 180 || colour.green() > 80 || colour.blue() > 80) {
            *why = u"%1 at (%2, %3)"_s.arg(colour.name()).arg(at.x()).arg(at.y());
            return false;
        }
    }
    return true;
}

QCoro::Task<void> startSharing(std::shared_ptr<ScreenCaptureSource> source, bool *done, std::exception_ptr *error)
{
    try {
        co_await source->start();
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

class X11ScreenCaptureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!PrivateXvfb::available()) {
            GTEST_SKIP() << "Xvfb is not installed";
        }
        ASSERT_TRUE(xvfb.start());
        backend = std::make_shared<X11ScreenCaptureBackend>(xvfb.display());
        test::checkModel(backend->choices());
        source = ScreenCaptureSource::create(backend);
    }
    void TearDown() override
    {
        if (source) {
            test::runTask(source->stop());
        }
    }

    // Starts sharing and picks the choice titled `title`.
    void share(const QString &title)
    {
        bool done = false;
        std::exception_ptr error;
        auto starting = startSharing(source, &done, &error);
        ASSERT_TRUE(test::runUntil([&] {
            return backend->isPickerActive();
        }));
        const int index = static_cast<int>(backend->choiceTitles().indexOf(title));
        ASSERT_GE(index, 0) << qPrintable(backend->choiceTitles().join(u", "_s));
        backend->choose(index);
        ASSERT_TRUE(test::runUntil([&] {
            return done;
        }));
        ASSERT_FALSE(error);
        EXPECT_FALSE(backend->isPickerActive());
    }

    PrivateXvfb xvfb;
    std::shared_ptr<X11ScreenCaptureBackend> backend;
    std::shared_ptr<ScreenCaptureSource> source;
};

TEST_F(X11ScreenCaptureTest, AWindowIsCapturedAtItsFittedSizeUntilItCloses)
{
    TestWindow other(xvfb.display(), "Notes", {300, 201}, std::nullopt);
    TestWindow own(xvfb.display(), "Hovella", {200, 200}, static_cast<std::uint32_t>(getpid()));
    TestWindow panel(xvfb.display(), "Panel", {1280, 28}, std::nullopt, "_NET_WM_WINDOW_TYPE_DOCK");
    ScreenFrames received;
    auto reader = readScreenFrames(source->frames(), &received);
    share(u"Notes"_s);
    EXPECT_FALSE(backend->choiceTitles().contains(u"Hovella"_s)); // our own windows are never offered
    EXPECT_FALSE(backend->choiceTitles().contains(u"Panel"_s)); // nor the desktop's panels
    EXPECT_EQ(backend->choiceTitles().first(), u"Entire Screen"_s);
    ScreenChoiceModel *model = backend->choices();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_FALSE(model->data(model->index(0), ScreenChoiceModel::IsWindowRole).toBool());
    EXPECT_EQ(model->data(model->index(1), ScreenChoiceModel::TitleRole).toString(), u"Notes"_s);
    EXPECT_TRUE(model->data(model->index(1), ScreenChoiceModel::IsWindowRole).toBool());
    ASSERT_TRUE(test::runUntil([&] {
        return received.frames >= 2;
    }));
    EXPECT_EQ(received.size, QSize(300, 200));
    EXPECT_EQ(received.format, u"NV12"_s);

    other.close(); // the system's stop: every subscription ends
    ASSERT_TRUE(test::runUntil([&] {
        return received.ended;
    }));
    EXPECT_FALSE(source->isRunning());
    EXPECT_EQ(source->interruption(), u"Screen sharing stopped because the window was closed."_s);
}

// The picture comes from the window's own pixmap: the part beyond the screen's right edge and the part another
// window covers are the window's, not black. A resize is followed; hiding the window ends the share with a sentence.
TEST_F(X11ScreenCaptureTest, ACoveredWindowHalfOffScreenIsSentWholeThroughAResize)
{
    constexpr std::uint32_t red = 0xff0000;
    constexpr std::uint32_t blue = 0x0000ff;
    // 400 wide from x 1080 on a 1280-wide screen: its right half lies off screen.
    TestWindow shared(xvfb.display(), "Canvas", {400, 300}, std::nullopt, nullptr, {1080, 100}, red);
    ScreenFrames received;
    auto reader = readScreenFrames(source->frames(), &received);
    share(u"Canvas"_s);
    // Covering its left half once the share runs, as a window raised over it would.
    TestWindow cover(xvfb.display(), "Cover", {200, 300}, std::nullopt, nullptr, {1080, 100}, blue);
    const int before = received.frames;
    QString why;
    ASSERT_TRUE(test::runUntil([&] {
        return received.frames > before + 2
               && isRedAt(received.last.toImage(), {{0.1, 0.5}, {0.25, 0.1}, {0.9, 0.9}, {0.75, 0.5}}, &why);
    })) << qPrintable(why);
    EXPECT_EQ(received.size, QSize(400, 300));

    // The pointer over the window is drawn in, as the desktop draws it: dark pixels around it.
    shared.pointAt({1080 + 100, 100 + 150});
    const auto pointerDrawn = [&] {
        const QImage picture = received.last.toImage();
        for (int y = 140; y < 170; ++y) {
            for (int x = 90; x < 120; ++x) {
                if (picture.pixelColor(x, y).red() < 100) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(test::runUntil(pointerDrawn));

    // Taller: the stream keeps its size and borders the window's new shape.
    shared.resize({300, 450});
    ASSERT_TRUE(test::runUntil([&] {
        const QImage picture = received.last.toImage();
        // Bordered left and right: the middle is the window, the edges are not.
        return isRedAt(picture, {{0.5, 0.05}, {0.5, 0.95}, {0.4, 0.5}}, &why) && !isRedAt(picture, {{0.05, 0.5}}, &why);
    })) << qPrintable(why);
    EXPECT_EQ(received.size, QSize(400, 300));

    shared.hide();
    ASSERT_TRUE(test::runUntil([&] {
        return received.ended;
    }));
    EXPECT_EQ(source->interruption(), u"Screen sharing stopped because the window was minimized or hidden."_s);
}

// A window resized over and over, as a drag of its corner does, is still the window: the share follows it through
// the storm, and its pictures keep the stream's size. The window's pixmap changes with every resize, while a picture
// is being taken of it too; its sizes are mostly within the stream's (read as they are), now and then beyond it
// (scaled down by the server).
TEST_F(X11ScreenCaptureTest, AWindowResizedOverAndOverIsSharedThroughTheStorm)
{
    TestWindow shared(xvfb.display(), "Resized", {400, 300}, std::nullopt, nullptr, {40, 40}, 0xff0000);
    ScreenFrames received;
    auto reader = readScreenFrames(source->frames(), &received);
    share(u"Resized"_s);
    ASSERT_TRUE(test::runUntil([&] {
        return received.frames >= 1;
    }));
    // Resized as fast as the server takes it, until the share has sent a good many pictures meanwhile: the storm
    // spans that many grabs, whatever the machine's speed.
    const int before = received.frames;
    int resizes = 0;
    while (received.frames < before + 30 && !received.ended && resizes < 20000) {
        shared.resize({200 + (resizes * 37) % 240, 150 + (resizes * 53) % 180});
        ++resizes;
        QCoreApplication::processEvents();
    }
    ASSERT_FALSE(received.ended) << "ended after " << resizes << " resizes: " << qPrintable(source->interruption());
    EXPECT_TRUE(source->isRunning());
    EXPECT_EQ(received.size, QSize(400, 300));
    // Still the window's pictures once it rests.
    shared.resize({500, 250});
    QString why;
    const int rested = received.frames;
    EXPECT_TRUE(test::runUntil([&] {
        return received.frames > rested + 2 && isRedAt(received.last.toImage(), {{0.5, 0.5}}, &why);
    })) << qPrintable(why);
    EXPECT_FALSE(received.ended);
    test::runTask(source->stop());
    EXPECT_TRUE(test::runUntil([&] {
        return received.ended;
    }));
}

// A window far larger than what is sent (8192 x 8192, 256 MB a picture at its own size) is read at the size it is
// sent at, scaled down by the server: the share's pictures show the whole window, every part where it is, the edges
// included, and the capture never holds a picture larger than that.
TEST_F(X11ScreenCaptureTest, AHugeWindowIsReadNoLargerThanItIsSent)
{
    constexpr std::uint32_t blue = 0x0000ff;
    TestWindow huge(xvfb.display(), "Huge", {8192, 8192}, std::nullopt, nullptr, {0, 0}, 0xff0000);
    huge.addPart({4096, 0, 4096, 8192}, blue); // its right half
    const auto halves = [](const QImage &picture, QString *why) {
        // Red on the left, edges included; blue on the right.
        if (!isRedAt(picture, {{0, 0}, {0, 1}, {0.25, 0.5}, {0.45, 0.99}}, why)) {
            return false;
        }
        for (const QPointF at : {QPointF(0.55, 0.5), QPointF(1, 1), QPointF(1, 0)}) {
            const QColor colour = picture.pixelColor(static_cast<int>(at.x() * (picture.width() - 1)),
                                                     static_cast<int>(at.y() * (picture.height() - 1)));
            if (colour.blue() < 180 || colour.red() > 80) {
                *why = u"%1 at (%2, %3)"_s.arg(colour.name()).arg(at.x()).arg(at.y());
                return false;
            }
        }
        return true;
    };
    QString why;
    for (const QSize bound : {QSize(1920, 1080), QSize(1000, 3000)}) {
        const auto capture = X11WindowCapture::open(xvfb.display(), huge.id(), bound);
        ASSERT_TRUE(capture);
        const QSize fitted = bound.height() < bound.width() ? QSize(1080, 1080) : QSize(1000, 1000);
        EXPECT_EQ(capture->size(), fitted);
        auto grabbed = capture->grab();
        ASSERT_TRUE(std::holds_alternative<QImage>(grabbed));
        EXPECT_EQ(std::get<QImage>(grabbed).size(), fitted);
        EXPECT_TRUE(halves(std::get<QImage>(grabbed), &why)) << qPrintable(why);
    }

    ScreenFrames received;
    auto reader = readScreenFrames(source->frames(), &received);
    share(u"Huge"_s);
    ASSERT_TRUE(test::runUntil([&] {
        return received.frames >= 2 && halves(received.last.toImage(), &why);
    })) << qPrintable(why);
    EXPECT_EQ(received.size, QSize(1080, 1080));
    test::runTask(source->stop());
    EXPECT_TRUE(test::runUntil([&] {
        return received.ended;
    }));
}

// Rounds for a look by hand, skipped unless asked for; each says its outcome on the terminal.
//   HOVELLA_BENCH_STORM_ROUNDS=10 scripts/test -- -R X11ScreenCapture
// Each round shares a window and resizes it 300 times 20 ms apart, as a quick drag of its corner does, and says
// whether the share lived through the storm.
TEST_F(X11ScreenCaptureTest, ResizeStormRounds)
{
    const int rounds = qEnvironmentVariableIntValue("HOVELLA_BENCH_STORM_ROUNDS");
    if (rounds <= 0) {
        GTEST_SKIP() << "storm rounds: set HOVELLA_BENCH_STORM_ROUNDS";
    }
    int lived = 0;
    for (int round = 1; round <= rounds; ++round) {
        TestWindow shared(xvfb.display(), "Dragged", {600, 400}, std::nullopt, nullptr, {40, 40}, 0xff0000);
        source = ScreenCaptureSource::create(backend);
        ScreenFrames received;
        auto reader = readScreenFrames(source->frames(), &received);
        share(u"Dragged"_s);
        ASSERT_TRUE(test::runUntil([&] {
            return received.frames >= 1;
        }));
        const int before = received.frames;
        for (int i = 0; i < 300 && !received.ended; ++i) {
            shared.resize({300 + (i * 7) % 330, 200 + (i * 5) % 220});
            test::spin(std::chrono::milliseconds(20));
        }
        // Lived when pictures still come once the window rests.
        test::runUntil([&] {
            return received.ended || received.frames >= before + 20;
        });
        std::printf("round %d: %d resizes, %d pictures, %s\n",
                    round,
                    300,
                    received.frames - before,
                    received.ended ? qPrintable(u"ended: "_s + source->interruption()) : "the share lived");
        lived += received.ended ? 0 : 1;
        test::runTask(source->stop());
        test::runUntil([&] {
            return received.ended;
        });
    }
    std::printf("resize storms: the share lived through %d of %d\n", lived, rounds);
    EXPECT_EQ(lived, rounds);
}

//   HOVELLA_BENCH_SHARE_MEMORY=8192 scripts/test -- -R X11ScreenCapture
// Shares a window of that many pixels a side for 60 pictures and says this process's memory before, at its peak and
// after the share ended.
TEST_F(X11ScreenCaptureTest, HugeWindowShareMemory)
{
    const int side = qEnvironmentVariableIntValue("HOVELLA_BENCH_SHARE_MEMORY");
    if (side <= 0) {
        GTEST_SKIP() << "share memory: set HOVELLA_BENCH_SHARE_MEMORY to a window's side";
    }
    TestWindow huge(xvfb.display(), "Huge", {side, side}, std::nullopt, nullptr, {0, 0}, 0xff0000);
    ScreenFrames received;
    {
        auto reader = readScreenFrames(source->frames(), &received);
        test::resetPeak(0);
        const double before = test::statusMiB(0, "VmRSS").value_or(0);
        share(u"Huge"_s);
        ASSERT_TRUE(test::runUntil([&] {
            return received.frames >= 60;
        }));
        const double peak = test::statusMiB(0, "VmHWM").value_or(0);
        test::runTask(source->stop());
        ASSERT_TRUE(test::runUntil([&] {
            return received.ended;
        }));
        received.last = {};
        test::spin();
        std::printf("sharing a %dx%d window: before %.0f MiB, peak %.0f MiB, after %.0f MiB\n",
                    side,
                    side,
                    before,
                    peak,
                    test::statusMiB(0, "VmRSS").value_or(0));
    }
}

TEST_F(X11ScreenCaptureTest, TheWholeScreenAndADismissedPicker)
{
    bool done = false;
    std::exception_ptr error;
    auto starting = startSharing(source, &done, &error);
    ASSERT_TRUE(test::runUntil([&] {
        return backend->isPickerActive();
    }));
    backend->cancel();
    ASSERT_TRUE(test::runUntil([&] {
        return done;
    }));
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), ScreenCaptureSource::Failure);

    ScreenFrames received;
    auto reader = readScreenFrames(source->frames(), &received);
    share(u"Entire Screen"_s);
    ASSERT_TRUE(test::runUntil([&] {
        return received.frames >= 1;
    }));
    EXPECT_EQ(received.size, QSize(1280, 720));
    test::runTask(source->stop());
    EXPECT_TRUE(test::runUntil([&] {
        return received.ended;
    }));
}

// The picker starts on what was shared last while it is offered, else on the first choice of its kind: someone who
// shared a window is not put back on the whole screen.
TEST_F(X11ScreenCaptureTest, ThePickerStartsOnWhatWasSharedLastOrItsKind)
{
    std::optional<TestWindow> notes(std::in_place, xvfb.display(), "Notes", QSize(200, 150), std::nullopt);
    std::optional<TestWindow> paint(std::in_place, xvfb.display(), "Paint", QSize(200, 150), std::nullopt);
    const auto present = [&] {
        backend->presentPicker(QUuid::createUuid(), [](ScreenPickerAnswer) {});
        return backend->choiceTitles();
    };
    QStringList titles = present();
    ASSERT_EQ(titles.size(), 3) << qPrintable(titles.join(u", "_s));
    EXPECT_EQ(backend->preselectedIndex(), 0); // nothing shared yet: the screen, listed first
    backend->choose(static_cast<int>(titles.indexOf(u"Paint"_s)));

    titles = present();
    EXPECT_EQ(backend->preselectedIndex(), titles.indexOf(u"Paint"_s));
    backend->cancel(); // a dismissal keeps what was shared last

    paint.reset();
    ASSERT_TRUE(test::runUntil([&] {
        titles = present();
        backend->cancel();
        return !titles.contains(u"Paint"_s);
    }));
    titles = present();
    EXPECT_EQ(backend->preselectedIndex(), titles.indexOf(u"Notes"_s));
    backend->choose(0);

    present();
    EXPECT_EQ(backend->preselectedIndex(), 0);
    backend->cancel();
}

// The shared-memory segments this process created that still exist.
int ourSharedMemorySegments()
{
    QFile table(u"/proc/sysvipc/shm"_s);
    if (!table.open(QIODevice::ReadOnly)) {
        return -1;
    }
    int count = 0;
    table.readLine(); // the header
    while (!table.atEnd()) {
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        count += fields.size() > 4 && fields.at(4).toLongLong() == getpid() ? 1 : 0;
    }
    return count;
}

// A screen stream that ran and stopped leaves nothing of its pipeline: the state changes it posted hold it until
// they are released. A window's stream also gives the window back, with the memory it shared with the server:
// another capture of it starts afresh.
TEST_F(X11ScreenCaptureTest, AStoppedScreenStreamLeavesNoElementAlive)
{
    TestWindow window(xvfb.display(), "Notes", {320, 180}, std::nullopt);
    ScreenContent windowContent;
    windowContent.kind = ScreenContent::Kind::Window;
    for (const ScreenContent &listed : X11Desktop::connect(xvfb.display())->windows(0)) {
        if (listed.title == u"Notes"_s) {
            windowContent.windowID = listed.windowID;
        }
    }
    ASSERT_NE(windowContent.windowID, 0u);
    const std::pair<ScreenContent, const char *> cases[] = {{ScreenContent{}, "ximagesrc"},
                                                            {windowContent, "appsrc"},
                                                            {windowContent, "appsrc"}};
    for (const auto &[content, source] : cases) {
        const int segments = ourSharedMemorySegments();
        test::ElementCensus census;
        std::atomic<int> frames = 0;
        std::atomic<bool> ended = false;
        auto stream = std::make_unique<GstScreenStream>(
            content,
            QSize(320, 180),
            [&](PixelBuffer, std::int64_t) {
                ++frames;
            },
            [&](ScreenStreamEnd) {
                ended = true;
            },
            xvfb.display());
        ASSERT_TRUE(stream->start()) << source;
        EXPECT_TRUE(test::runUntil([&] {
            return frames.load() >= 2;
        })) << source;
        EXPECT_FALSE(census.alive(source).isEmpty());
        stream->stop();
        EXPECT_TRUE(census.waitUntilGone()) << census.alive().join(u", "_s).toStdString();
        EXPECT_FALSE(ended.load()) << "a stop of ours is not the system's";
        EXPECT_EQ(ourSharedMemorySegments(), segments) << source;
    }
}

} // namespace
} // namespace hv
