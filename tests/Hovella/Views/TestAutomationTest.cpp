// The automation socket's input requests, as a benchmark on the offscreen platform drives the app with them: a
// click on an item's centre, typed text and a key reach the item as the user's would, and an item that does not
// show takes none. And its video watch, which times a tile's first picture on screen without a grab.
#include "Hovella/Automation/TestAutomation.h"
#include "Hovella/CallSurfaces/CallVideoItem.h"
#include "support/TestSupport.h"
#include "support/UiDriver.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QQuickWindow>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

TEST(TestAutomationTest, AClickTypedTextAndAKeyReachTheItemsThatShow)
{
    test::UiDriver ui;
    QObject *root = ui.loadText(R"(
import QtQuick
import QtQuick.Controls
Item {
    property int clicks: 0
    property string accepted
    Column {
        Button { objectName: "button"; text: "Go"; onClicked: parent.parent.clicks++ }
        TextField { id: field; objectName: "field"; width: 200; onAccepted: parent.parent.accepted = field.text }
        Button { objectName: "hidden"; visible: false; onClicked: parent.parent.clicks += 100 }
    }
}
)");
    ASSERT_TRUE(root);
    TestAutomation automation;
    const auto ask =
        [&automation](const QString &op, const QString &name, const QString &key = {}, const QString &value = {}) {
            QJsonObject request{{u"op"_s, op}, {u"name"_s, name}};
            if (!key.isEmpty()) {
                request.insert(key, value);
            }
            return automation.handle(request);
        };

    EXPECT_TRUE(ask(u"click"_s, u"button"_s).value(u"ok"_s).toBool());
    EXPECT_EQ(root->property("clicks").toInt(), 1);

    EXPECT_TRUE(ask(u"type"_s, u"field"_s, u"text"_s, u"5550142"_s).value(u"ok"_s).toBool());
    EXPECT_EQ(ui.item(u"field"_s)->property("text").toString(), u"5550142"_s);
    EXPECT_TRUE(ask(u"key"_s, u"field"_s, u"key"_s, u"Return"_s).value(u"ok"_s).toBool());
    EXPECT_EQ(root->property("accepted").toString(), u"5550142"_s);

    const QJsonObject hidden = ask(u"click"_s, u"hidden"_s);
    EXPECT_FALSE(hidden.value(u"ok"_s).toBool());
    EXPECT_EQ(hidden.value(u"error"_s).toString(), u"hidden is not shown"_s);
    EXPECT_FALSE(ask(u"key"_s, u"field"_s, u"key"_s, QString()).value(u"ok"_s).toBool());
    EXPECT_EQ(root->property("clicks").toInt(), 1);
}

// Reveal scrolls each view that holds the item just far enough that all of it is in sight, down or back up, and
// moves nothing for an item already in sight or beyond the end of what the view can scroll.
TEST(TestAutomationTest, RevealScrollsTheItemIntoSightAndNoFurther)
{
    test::UiDriver ui;
    QObject *root = ui.loadText(R"(
import QtQuick
Flickable {
    objectName: "view"
    width: 200; height: 100
    contentHeight: column.height
    Column {
        id: column
        Rectangle { objectName: "top"; width: 200; height: 40 }
        Item { width: 200; height: 300 }
        Rectangle { objectName: "low"; width: 200; height: 40 }
        Item { width: 200; height: 20 }
    }
}
)",
                                {200, 100});
    ASSERT_TRUE(root);
    TestAutomation automation;
    const auto reveal = [&automation](const QString &name) {
        return automation.handle({{u"op"_s, u"reveal"_s}, {u"name"_s, name}});
    };
    const auto contentY = [root] {
        return root->property("contentY").toReal();
    };

    QJsonObject reply = reveal(u"top"_s);
    EXPECT_TRUE(reply.value(u"ok"_s).toBool());
    EXPECT_FALSE(reply.value(u"moved"_s).toBool()) << "already in sight";

    // "low" spans 340..380 of content 400: its bottom meets the view's bottom edge.
    EXPECT_TRUE(reveal(u"low"_s).value(u"moved"_s).toBool());
    EXPECT_DOUBLE_EQ(contentY(), 280.0);
    EXPECT_FALSE(reveal(u"low"_s).value(u"moved"_s).toBool());

    EXPECT_TRUE(reveal(u"top"_s).value(u"moved"_s).toBool());
    EXPECT_DOUBLE_EQ(contentY(), 0.0);
    EXPECT_FALSE(reveal(u"missing"_s).value(u"ok"_s).toBool());
}

qint64 steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

//! Mid grey in a call's 4:2:0 format.
QVideoFrame greyPicture()
{
    QVideoFrame frame(QVideoFrameFormat(QSize(64, 48), kCallVideoPixelFormat));
    if (frame.map(QVideoFrame::WriteOnly)) {
        for (int plane = 0; plane < frame.planeCount(); ++plane) {
            const int rows = plane == 0 ? 48 : 24;
            std::fill_n(frame.bits(plane), frame.bytesPerLine(plane) * rows, uchar(plane == 0 ? 126 : 128));
        }
        frame.unmap();
    }
    return frame;
}

//! Three tiles, the second hidden, and an item without video.
const QByteArray kTiles = R"(
import QtQuick
import Hv.AppViews
Item {
    Item { objectName: "tile.shown"; width: 160; height: 120; CallVideoItem { anchors.fill: parent } }
    Item { objectName: "tile.hidden"; y: 130; width: 160; height: 120; visible: false; CallVideoItem { anchors.fill: parent } }
    Item { objectName: "tile.early"; y: 260; width: 160; height: 120; CallVideoItem { anchors.fill: parent } }
    Item { objectName: "plain"; width: 10; height: 10 }
}
)";

// A tile's first picture is timed at the swap of the first frame drawn after it came: not before it came, not at a
// swap of a frame that could not hold it, and not while the tile is hidden; later pictures leave the time alone.
TEST(TestAutomationTest, ATilesFirstPictureIsTimedAtTheSwapOfTheFirstFrameThatDrawsIt)
{
    test::UiDriver ui;
    QObject *root = ui.loadText(kTiles);
    ASSERT_TRUE(root);
    std::mutex swapsMutex;
    std::vector<qint64> swaps;
    QObject::connect(
        ui.window(),
        &QQuickWindow::frameSwapped,
        ui.window(),
        [&] {
            std::lock_guard lock(swapsMutex);
            swaps.push_back(steadyNanoseconds());
        },
        Qt::DirectConnection);
    TestAutomation automation;
    const auto shown = [&automation](const QString &name) {
        return automation.handle({{u"op"_s, u"videoShown"_s}, {u"name"_s, name}});
    };
    CallVideoItem *shownVideo = FirstVideoFrames::videoUnder(ui.item(u"tile.shown"_s));
    CallVideoItem *hiddenVideo = FirstVideoFrames::videoUnder(ui.item(u"tile.hidden"_s));
    CallVideoItem *earlyVideo = FirstVideoFrames::videoUnder(ui.item(u"tile.early"_s));
    ASSERT_TRUE(shownVideo && hiddenVideo && earlyVideo);

    EXPECT_EQ(shown(u"tile.shown"_s).value(u"error"_s).toString(), u"the video is not watched: ask watchVideo first"_s);
    // A picture from before the watch has no first frame to time.
    earlyVideo->present(greyPicture());
    ASSERT_TRUE(test::runUntil([&] {
        return earlyVideo->hasPicture();
    }));
    ASSERT_TRUE(automation.handle({{u"op"_s, u"watchVideo"_s}}).value(u"ok"_s).toBool());
    EXPECT_EQ(shown(u"plain"_s).value(u"error"_s).toString(), u"plain holds no video"_s);
    EXPECT_FALSE(shown(u"tile.shown"_s).value(u"shown"_s).toBool());
    test::spin(std::chrono::milliseconds(100));

    const qint64 came = steadyNanoseconds();
    shownVideo->present(greyPicture());
    hiddenVideo->present(greyPicture());
    earlyVideo->present(greyPicture());
    QJsonObject reply;
    ASSERT_TRUE(test::runUntil(
        [&] {
            reply = shown(u"tile.shown"_s);
            return reply.value(u"shown"_s).toBool();
        },
        std::chrono::milliseconds(5000)));
    const auto at = reply.value(u"at"_s).toInteger();
    {
        std::lock_guard lock(swapsMutex);
        const auto firstAfter = std::find_if(swaps.begin(), swaps.end(), [came](qint64 swap) {
            return swap > came;
        });
        ASSERT_NE(firstAfter, swaps.end());
        // The watch reads the clock in the same swap's signal, just after this test does.
        EXPECT_GE(at, *firstAfter);
        if (std::next(firstAfter) != swaps.end()) {
            EXPECT_LT(at, *std::next(firstAfter)) << "timed at a later swap than the first that could draw it";
        }
    }
    EXPECT_FALSE(shown(u"tile.early"_s).value(u"shown"_s).toBool());
    // The picture is on screen, the software renderer's included, filling the tile: mid grey is (128, 128, 128).
    const QImage screen = ui.grab();
    for (const QPoint at : {QPoint(2, 2), QPoint(80, 60), QPoint(157, 117)}) {
        const QRgb pixel = screen.pixel(at * screen.devicePixelRatio());
        EXPECT_NEAR(qRed(pixel), 128, 3) << at.x() << "," << at.y();
        EXPECT_NEAR(qGreen(pixel), 128, 3);
        EXPECT_NEAR(qBlue(pixel), 128, 3);
    }

    // Hidden, a picture is not on screen however many frames the window draws.
    ui.item(u"tile.shown"_s)->setWidth(170);
    test::spin(std::chrono::milliseconds(200));
    EXPECT_FALSE(shown(u"tile.hidden"_s).value(u"shown"_s).toBool());
    const qint64 revealed = steadyNanoseconds();
    ui.item(u"tile.hidden"_s)->setVisible(true);
    ASSERT_TRUE(test::runUntil(
        [&] {
            reply = shown(u"tile.hidden"_s);
            return reply.value(u"shown"_s).toBool();
        },
        std::chrono::milliseconds(5000)));
    EXPECT_GE(reply.value(u"at"_s).toInteger(), revealed);

    shownVideo->present(greyPicture());
    test::spin(std::chrono::milliseconds(100));
    EXPECT_EQ(shown(u"tile.shown"_s).value(u"at"_s).toInteger(), at);
}

// Each shown tile counts the frames delivered to it and those a drawn frame took: two that come before the window
// synchronises are one drawn frame, and a hidden tile is not listed (the shown ones are, in the order they are drawn).
TEST(TestAutomationTest, VideoFramesCountsEachShownTilesDeliveredAndDrawnFrames)
{
    test::UiDriver ui;
    QObject *root = ui.loadText(kTiles);
    ASSERT_TRUE(root);
    CallVideoItem *shownVideo = FirstVideoFrames::videoUnder(ui.item(u"tile.shown"_s));
    CallVideoItem *hiddenVideo = FirstVideoFrames::videoUnder(ui.item(u"tile.hidden"_s));
    ASSERT_TRUE(shownVideo && hiddenVideo);
    TestAutomation automation;
    const auto tiles = [&automation] {
        return automation.handle({{u"op"_s, u"videoFrames"_s}}).value(u"tiles"_s).toArray();
    };
    const auto counts = [](const QJsonArray &listed) {
        const QJsonObject tile = listed.at(0).toObject();
        return std::pair{tile.value(u"delivered"_s).toInteger(), tile.value(u"taken"_s).toInteger()};
    };
    ASSERT_EQ(tiles().size(), 2) << "the shown and the early tile";
    EXPECT_EQ(counts(tiles()), std::pair(qint64(0), qint64(0)));

    // Both come before the event loop runs again, so no synchronisation lies between them.
    shownVideo->present(greyPicture());
    shownVideo->present(greyPicture());
    hiddenVideo->present(greyPicture());
    ASSERT_TRUE(test::runUntil([&] {
        return counts(tiles()).second == 1;
    }));
    test::spin(std::chrono::milliseconds(100));
    EXPECT_EQ(counts(tiles()), std::pair(qint64(2), qint64(1)));

    shownVideo->present(greyPicture());
    ASSERT_TRUE(test::runUntil([&] {
        return counts(tiles()).second == 2;
    }));
    EXPECT_EQ(counts(tiles()), std::pair(qint64(3), qint64(2)));
    ASSERT_EQ(tiles().size(), 2);
}

} // namespace
} // namespace hv
