/*
 * Chooses how the call area is arranged and computes tile sizes for the grid. The layout's column
 * count is an input to the metrics, which work out the free vertical band, split it into rows and
 * columns, and fit the largest tile of fixed proportions.
 */
#include "Features/PartySession/CallGridLayout.h"

#include <algorithm>
#include <cmath>

namespace hv::partysession {

CallGridLayout CallGridLayout::fromRemoteCount(int remoteCount)
{
    if (remoteCount < 1) {
        return solo();
    }
    if (remoteCount == 1) {
        return fullBleed();
    }
    return grid(remoteCount <= 3 ? 2 : 3);
}

CallGridLayout CallGridLayout::forSession(bool gameStageShown, int remoteCount, int participantCount)
{
    // As many columns as participants gives a single row.
    if (gameStageShown && remoteCount > 0) {
        return grid(participantCount);
    }
    return fromRemoteCount(remoteCount);
}

GridMetrics computeGridMetrics(const GridInputs &in)
{
    constexpr double kTopInset = 64;
    constexpr double kNoStageBand = 40;
    const bool stage = in.gameStageShown;
    const double width = in.area.width();
    const double height = in.area.height();

    const double reserved =
        stage ? std::max(in.bottomChromeHeight - in.gameDragOffset, 80.0) + 20 : std::max(in.bottomChromeHeight, 80.0);
    const double band = std::max(height - kTopInset - reserved, 0.0);
    double budget = band;
    if (stage) {
        // A game sheet that leaves no room above it (the mini call window's) would lay the tiles under the row of
        // controls and the sheet: they give way until the sheet goes or is pulled down.
        budget = band < kNoStageBand ? 0 : std::min(std::max(band - 32, 72.0), in.gameDragOffset + 220);
    }

    GridMetrics m;
    const int n = std::max(in.participantCount, 1);
    m.columns = in.columns < 1 ? 1 : std::min(n, in.columns);
    // Division rounded up: 5 tiles in 3 columns take 2 rows.
    m.rows = (n + m.columns - 1) / m.columns;
    const double inset = stage ? 32 : 16;
    m.spacing = stage ? 12 : 8;
    const int k = m.columns;
    const int r = m.rows;
    const double widthPerTile = std::max(std::max(width - inset, 0.0) - m.spacing * (k - 1), 0.0) / k;
    const double heightPerTile = std::max(std::max(budget, 0.0) - m.spacing * (r - 1), 0.0) / r;
    const double aspect = k == 2 ? 0.75 : 1.0;
    // The tighter direction decides, and the height follows from the width to keep the
    // proportions. Three tiles in two columns on 400 by 800, without a stage, allow 188 by width
    // and 240 by height, so tiles are 188 wide and about 251 high.
    m.tileWidth = std::min(heightPerTile * aspect, widthPerTile);
    m.tileHeight = m.tileWidth / aspect;
    m.gridWidth = m.spacing * (k - 1) + m.tileWidth * k;
    m.gridHeight = m.spacing * (r - 1) + m.tileHeight * r;
    m.centreX = width / 2;
    m.centreY = kTopInset + band / 2;
    return m;
}

} // namespace hv::partysession
