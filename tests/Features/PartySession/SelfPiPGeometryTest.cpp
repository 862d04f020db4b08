#include "Features/PartySession/SelfPiPGeometry.h"

#include <gtest/gtest.h>

namespace hv::partysession {
namespace {

constexpr QPoint kTopLeading{0, 0};
constexpr QPoint kBottomTrailing{1, 1};

TEST(SelfPiPGeometryTest, CornerCentres)
{
    const struct
    {
        QSizeF area;
        double bottom;
        double trailing;
        double leading, trailingX, top, bottomY;
    } cases[] = {
        {{300, 600}, 100, 0, 72, 228, 92, 408},
        // The bottom avoidance applies only as far as it leaves 184 points: U = 184, so B = T = 92.
        {{400, 250}, 120, 0, 72, 328, 92, 92},
        // Narrower than two margins and a tile: centred horizontally.
        {{140, 600}, 0, 0, 70, 70, 92, 508},
        // Lower than 184: centred vertically in the whole height.
        {{300, 150}, 100, 0, 72, 228, 75, 75},
        // Negative sizes and insets behave as zero.
        {{-5, -5}, -10, -10, 0, 0, 0, 0},
        {{600, 600}, 0, 200, 72, 328, 92, 508},
    };
    for (const auto &c : cases) {
        const SelfPiPGeometry g(c.area, c.bottom, c.trailing);
        EXPECT_DOUBLE_EQ(g.leadingX(), c.leading) << c.area.width() << "x" << c.area.height();
        EXPECT_DOUBLE_EQ(g.trailingX(), c.trailingX) << c.area.width() << "x" << c.area.height();
        EXPECT_DOUBLE_EQ(g.topY(), c.top) << c.area.width() << "x" << c.area.height();
        EXPECT_DOUBLE_EQ(g.bottomY(), c.bottomY) << c.area.width() << "x" << c.area.height();
    }
}

TEST(SelfPiPGeometryTest, DragIsClampedBetweenTheCorners)
{
    const SelfPiPGeometry g({300, 600}, 100, 0);
    EXPECT_EQ(g.dragOffset(kBottomTrailing, {-500, 50}), QPointF(72 - 228, 0));
    EXPECT_EQ(g.dragOffset(kBottomTrailing, {-20, -30}), QPointF(-20, -30));
    const SelfPiPGeometry narrow({140, 600}, 0, 0);
    EXPECT_EQ(narrow.dragOffset(kBottomTrailing, {-60, 0}), QPointF(0, 0));
}

TEST(SelfPiPGeometryTest, SnapGoesToTheCornerNearestThePredictedEnd)
{
    const SelfPiPGeometry g({300, 600}, 100, 0);
    // A fast flick predicts far past the middle; a slow drag released before it returns home.
    EXPECT_EQ(g.snapCorner(kBottomTrailing, {-400, -400}), kTopLeading);
    EXPECT_EQ(g.snapCorner(kBottomTrailing, {-60, -100}), kBottomTrailing);
    // Exactly on the dividing lines: trailing and bottom.
    EXPECT_EQ(g.nearestCorner({150, 250}), kBottomTrailing);
    EXPECT_EQ(g.nearestCorner({149.9, 249.9}), kTopLeading);
    // The trailing avoidance moves the corner, not the dividing line.
    const SelfPiPGeometry panel({600, 600}, 0, 200);
    EXPECT_EQ(panel.snapCorner(kTopLeading, {310 - 72, 0}), QPoint(1, 0));
    EXPECT_EQ(panel.centre(QPoint(1, 0)), QPointF(328, 92));
}

TEST(SelfPiPGeometryTest, ASmallWindowShrinksTheTileToKeepClearOfTheChrome)
{
    const struct
    {
        QSizeF area;
        double bottom;
        double trailing;
        QSizeF tile;
    } cases[] = {
        // Room for the whole tile: full size.
        {{300, 600}, 100, 0, {112, 152}},
        {{144, 284}, 100, 0, {112, 152}},
        // The smallest mini window (its 240 less the 44 at the top, 88 kept for the controls): 108 − 32 = 76.
        {{320, 196}, 88, 0, {56, 76}},
        // Between: in proportion.
        {{480, 270}, 88, 0, {112 * 150.0 / 152, 150}},
        // Width decides when it is the tighter one.
        {{100, 600}, 0, 0, {68, 68 * 152.0 / 112}},
        // Never below half size, whatever the room.
        {{50, 50}, 200, 0, {56, 76}},
    };
    for (const auto &c : cases) {
        const QSizeF tile = SelfPiPGeometry::fittedTileSize(c.area, c.bottom, c.trailing);
        EXPECT_NEAR(tile.width(), c.tile.width(), 1e-9) << c.area.width() << "x" << c.area.height();
        EXPECT_NEAR(tile.height(), c.tile.height(), 1e-9) << c.area.width() << "x" << c.area.height();
    }
    // The corners follow the smaller tile: it rests 16 in from the edges, above the avoidance.
    const QSizeF tile = SelfPiPGeometry::fittedTileSize({320, 196}, 88, 0);
    const SelfPiPGeometry g({320, 196}, 88, 0, tile);
    EXPECT_DOUBLE_EQ(g.trailingX(), 320 - 16 - 28);
    EXPECT_DOUBLE_EQ(g.topY(), 16 + 38);
    EXPECT_DOUBLE_EQ(g.bottomY() + 38, 196 - 88 - 16);
}

} // namespace
} // namespace hv::partysession
