/*
 * Checks the conversion of drawing points to whole grid steps and back, and the replay of stroke
 * operations onto a canvas. Points travel as one flat list of x, y values with 4000 steps to the
 * unit, so 0.5 is written as 2000 and read back as 0.5. The canvas tests pass such lists inside
 * operations, whose order matters: a stroke has to be started before points can be added to it.
 */
#include "CoreModels/DrawingStrokes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace hv {
namespace {

using namespace Qt::StringLiterals;

TEST(StrokePointGridTest, WritesCoordinatesOnTheGridRoundingHalvesAwayFromZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Input is clamped to 0..1 before scaling: 1.2 gives 4000 and 0.0001 gives 0.4, rounded to 0.
    // NaN and the infinities need a defined result, because converting them straight to an integer
    // is undefined.
    const std::pair<double, qint64> cases[] = {
        {0.5, 2000},
        {1.0, 4000},
        {1.2, 4000},
        {-0.1, 0},
        {0.0001, 0},
        {0.000625, 3}, // exactly 2.5 steps
        {0.000375, 2}, // exactly 1.5 steps
        {0.0, 0},
        {nan, 0},
        {inf, 4000},
        {-inf, 0},
    };
    for (const auto &[unit, expected] : cases) {
        SCOPED_TRACE(unit);
        EXPECT_EQ(StrokePointGrid::encodeCoordinate(unit), expected);
    }
    EXPECT_EQ(StrokePointGrid::encode({QPointF(0.5, 1.0), QPointF(0.25, -3)}), (QList<qint64>{2000, 4000, 1000, 0}));
}

TEST(StrokePointGridTest, ReadsPairsAndIgnoresALastUnpairedValue)
{
    // 10 / 4000 = 0.0025 and 20 / 4000 = 0.005; the 30 has no partner and is dropped.
    EXPECT_EQ(StrokePointGrid::decode(QList<qint64>{10, 20, 30}), (QList<QPointF>{QPointF(0.0025, 0.005)}));
    EXPECT_TRUE(StrokePointGrid::decode(QList<qint64>{7}).isEmpty());
    EXPECT_TRUE(StrokePointGrid::decode(std::nullopt).isEmpty());
    // Off-grid values are read as they come.
    EXPECT_EQ(StrokePointGrid::decode(QList<qint64>{-4000, 8000}), (QList<QPointF>{QPointF(-1.0, 2.0)}));
}

// Arguments left out stay empty optionals, which stand for fields absent from the operation.
DrawingStrokeOp op(const QString &t,
                   std::optional<quint64> id = {},
                   std::optional<qint64> c = {},
                   std::optional<qint64> w = {},
                   std::optional<QList<qint64>> p = {})
{
    return DrawingStrokeOp{t, id, c, w, std::move(p)};
}

TEST(StrokeCanvasTest, AppliesOperationsInOrder)
{
    StrokeCanvas canvas;
    canvas.apply({
        op(u"s"_s, 1, 3, 2, QList<qint64>{0, 0}),
        op(u"s"_s, 2, {}, {}, QList<qint64>{4000, 4000}),
        op(u"p"_s, 1, {}, {}, QList<qint64>{2000, 2000, 4000, 0}),
        op(u"s"_s), // no id: ignored
        op(u"p"_s, 99, {}, {}, QList<qint64>{1, 1}), // no such stroke: ignored
        op(u"p"_s, {}, {}, {}, QList<qint64>{1, 1}), // no id: ignored
        op(u"z"_s, 1), // unknown letter: ignored
    });
    ASSERT_EQ(canvas.strokes().size(), 2);
    // The points reach stroke 1 although stroke 2 was started in between, since "p" looks a stroke
    // up by id.
    EXPECT_EQ(canvas.strokes()[0], (CanvasStroke{1, 3, 2, {QPointF(0, 0), QPointF(0.5, 0.5), QPointF(1, 0)}}));
    EXPECT_EQ(canvas.strokes()[1], (CanvasStroke{2, 0, 1, {QPointF(1, 1)}})); // colour 0 and width 1 by default

    // Undo removes the stroke started last, id 2, not stroke 1, which received points last.
    canvas.apply(op(u"u"_s));
    ASSERT_EQ(canvas.strokes().size(), 1);
    EXPECT_EQ(canvas.strokes()[0].id, 1u);

    canvas.apply(op(u"x"_s));
    EXPECT_TRUE(canvas.strokes().isEmpty());
    canvas.apply(op(u"u"_s)); // undo on an empty canvas keeps it empty
    EXPECT_TRUE(canvas.strokes().isEmpty());
}

TEST(StrokeCanvasTest, ContinuesTheNewestStrokeWithARepeatedIdentifier)
{
    StrokeCanvas canvas;
    canvas.apply({
        op(u"s"_s, 7, {}, {}, QList<qint64>{0, 0}),
        op(u"s"_s, 7, {}, {}, QList<qint64>{4000, 4000}),
        op(u"p"_s, 7, {}, {}, QList<qint64>{2000, 2000}),
    });
    ASSERT_EQ(canvas.strokes().size(), 2);
    // The repeated start adds a second stroke instead of replacing the first, so a lookup by id
    // has to prefer the later one.
    EXPECT_EQ(canvas.strokes()[0].points.size(), 1);
    EXPECT_EQ(canvas.strokes()[1].points, (QList<QPointF>{QPointF(1, 1), QPointF(0.5, 0.5)}));
}

} // namespace
} // namespace hv
