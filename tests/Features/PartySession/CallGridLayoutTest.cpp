#include "Features/PartySession/CallGridLayout.h"

#include <gtest/gtest.h>

namespace hv::partysession {
namespace {

using GridLayout = CallGridLayout; // a name of its own: the batch holds other layouts

TEST(CallGridLayoutTest, RemoteCountPicksTheArrangement)
{
    const struct
    {
        int remotes;
        GridLayout expected;
    } cases[] = {{-1, GridLayout::solo()},
                 {0, GridLayout::solo()},
                 {1, GridLayout::fullBleed()},
                 {2, GridLayout::grid(2)},
                 {3, GridLayout::grid(2)},
                 {4, GridLayout::grid(3)},
                 {7, GridLayout::grid(3)}};
    for (const auto &c : cases) {
        EXPECT_EQ(GridLayout::fromRemoteCount(c.remotes), c.expected) << c.remotes;
    }
}

TEST(CallGridLayoutTest, GameStagePutsEveryoneInOneRowOnlyWithSomeoneElse)
{
    EXPECT_EQ(GridLayout::forSession(true, 2, 3), GridLayout::grid(3));
    EXPECT_EQ(GridLayout::forSession(true, 1, 2), GridLayout::grid(2));
    EXPECT_EQ(GridLayout::forSession(true, 0, 1), GridLayout::solo());
    EXPECT_EQ(GridLayout::forSession(false, 1, 2), GridLayout::fullBleed());
}

TEST(CallGridLayoutTest, ThreeTilesInTwoColumnsArePortrait)
{
    // 800 x 700, bottom chrome 120: band 700 - 64 - 120 = 516; two rows of (516 - 8) / 2 = 254 high at most,
    // so tiles are 190.5 x 254 (3:4), narrower than the (800 - 16 - 8) / 2 = 388 the width allows.
    const GridMetrics m = computeGridMetrics({QSizeF(800, 700), 3, 2, false, 120, 0});
    EXPECT_EQ(m.columns, 2);
    EXPECT_EQ(m.rows, 2);
    EXPECT_DOUBLE_EQ(m.tileHeight, 254);
    EXPECT_DOUBLE_EQ(m.tileWidth, 190.5);
    EXPECT_DOUBLE_EQ(m.gridWidth, 8 + 2 * 190.5);
    EXPECT_DOUBLE_EQ(m.gridHeight, 516);
    EXPECT_DOUBLE_EQ(m.centreX, 400);
    EXPECT_DOUBLE_EQ(m.centreY, 64 + 258);
}

TEST(CallGridLayoutTest, FiveTilesInThreeColumnsAreSquare)
{
    // 600 wide: (600 - 16 - 16) / 3 = 189.33 per tile from the width, which wins over the height.
    const GridMetrics m = computeGridMetrics({QSizeF(600, 900), 5, 3, false, 88, 0});
    EXPECT_EQ(m.rows, 2);
    EXPECT_NEAR(m.tileWidth, 568.0 / 3, 1e-9);
    EXPECT_DOUBLE_EQ(m.tileWidth, m.tileHeight);
}

TEST(CallGridLayoutTest, GameStageBudgetIsCappedByTheDragOffset)
{
    // Stage shown, one remote and the viewer: reserved max(300 - 0, 80) + 20 = 320; band 1000 - 64 - 320 = 616;
    // budget max(616 - 32, 72) = 584 capped at 0 + 220.
    const GridMetrics m = computeGridMetrics({QSizeF(1000, 1000), 2, 2, true, 300, 0});
    EXPECT_EQ(m.rows, 1);
    EXPECT_DOUBLE_EQ(m.spacing, 12);
    EXPECT_DOUBLE_EQ(m.tileHeight, 220);
    EXPECT_DOUBLE_EQ(m.tileWidth, 165);
    // Dragging the stage down by 100 lowers the reserve and raises the cap.
    const GridMetrics dragged = computeGridMetrics({QSizeF(1000, 1000), 2, 2, true, 300, 100});
    EXPECT_DOUBLE_EQ(dragged.tileHeight, 320);
}

TEST(CallGridLayoutTest, AGameSheetThatLeavesNoBandHidesTheTiles)
{
    // The mini call window: 300 high, the sheet's chrome 244 high; nothing is left between the top row and it.
    const GridMetrics mini = computeGridMetrics({QSizeF(360, 300), 6, 3, true, 244, 0});
    EXPECT_EQ(mini.tileWidth, 0);
    EXPECT_EQ(mini.tileHeight, 0);
    // Pulled down far enough, the band opens and the tiles come back.
    const GridMetrics pulled = computeGridMetrics({QSizeF(360, 300), 6, 3, true, 244, 120});
    EXPECT_GT(pulled.tileHeight, 0);
}

TEST(CallGridLayoutTest, TooSmallAnAreaClampsAtZero)
{
    const GridMetrics m = computeGridMetrics({QSizeF(10, 50), 4, 3, false, 88, 0});
    EXPECT_EQ(m.tileWidth, 0);
    EXPECT_EQ(m.tileHeight, 0);
    EXPECT_GE(m.gridWidth, 0);
    EXPECT_DOUBLE_EQ(m.centreY, 64);
}

} // namespace
} // namespace hv::partysession
