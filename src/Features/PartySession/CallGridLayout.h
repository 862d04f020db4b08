#pragma once

#include <QSizeF>

namespace hv::partysession {

//! How the call area is arranged: the viewer alone, one remote filling it, or a grid of every participant.
struct CallGridLayout
{
    enum class Kind { Solo, FullBleed, Grid };

    Kind kind = Kind::Solo;
    int columns = 0; //!< only for Grid

    static CallGridLayout solo() { return {Kind::Solo, 0}; }
    static CallGridLayout fullBleed() { return {Kind::FullBleed, 0}; }
    static CallGridLayout grid(int columns) { return {Kind::Grid, columns}; }

    //! From the number of remote participants: none (or a negative count) is solo, one fills the area,
    //! two or three make 2 columns, four or more 3 columns.
    static CallGridLayout fromRemoteCount(int remoteCount);
    //! The screen's layout: while the game stage is shown and someone else is in the call, every
    //! participant sits in one row; otherwise as fromRemoteCount.
    static CallGridLayout forSession(bool gameStageShown, int remoteCount, int participantCount);

    bool operator==(const CallGridLayout &) const = default;
};

//! What the grid arrangement needs to size its tiles.
struct GridInputs
{
    QSizeF area; //!< the grid area's size
    int participantCount = 0; //!< tiles to place
    int columns = 0; //!< of the layout
    bool gameStageShown = false;
    double bottomChromeHeight = 88; //!< measured height of the bottom chrome
    double gameDragOffset = 0; //!< drag offset of the game stage
};

//! Sizes of the grid arrangement, every length clamped at zero.
struct GridMetrics
{
    int columns = 1;
    int rows = 1;
    double spacing = 8;
    double tileWidth = 0;
    double tileHeight = 0;
    double gridWidth = 0;
    double gridHeight = 0;
    double centreX = 0;
    double centreY = 0;

    bool operator==(const GridMetrics &) const = default;
};

//! The grid's tile size and placement: portrait 3:4 tiles in two columns, square ones otherwise, within
//! the band between a 64-point top inset and the reserved bottom.
GridMetrics computeGridMetrics(const GridInputs &inputs);

} // namespace hv::partysession
