#pragma once

#include "CoreModels/ArcadeRecords.h"

#include <QColor>
#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace hv {

//! The arithmetic behind the arcade's shared widgets: ranking, countdown texts and colours, the podium's
//! columns and the confetti's pieces. Views draw what these say.
namespace arcade {

//! Highest score first; equal scores keep the server's order.
QList<ArcadeGameDTO::Player> ranking(const QList<ArcadeGameDTO::Player> &players);

//! The podium's columns from left to right, as places counted from 0 (second, first, third).
std::vector<int> podiumColumns(qsizetype playerCount);

//! The colour of a podium block by place counted from 0 (gold, silver, bronze), at the blocks' opacity.
QColor podiumPlaceColour(int place);

//! Whole seconds rounded up, as minutes and two-digit seconds: 65.2 → "1:06", 0 → "0:00".
QString clockText(double secondsLeft);

//! The pill turns coral for the last ten seconds, the bar for the last five.
constexpr double kPillUrgentSeconds = 10;
constexpr double kBarUrgentSeconds = 5;
constexpr double kBarStubWidth = 6;
bool pillUrgent(double secondsLeft);
bool barUrgent(double secondsLeft);
//! The bar's fill for `width`: the share of the window left, never below a 6-point stub.
double barFillWidth(double secondsLeft, double windowSeconds, double width);

struct ConfettiPiece
{
    double x = 0; //!< start, as a share of the width
    double delay = 0; //!< seconds
    int colourIndex = 0;
    double size = 0; //!< width in points
    double drift = 0; //!< points per second sideways
};

constexpr std::size_t kConfettiPieceCount = 46;
constexpr double kConfettiLife = 1.5;

//! One shape for every burst of the process, drawn on first use.
const std::array<ConfettiPiece, kConfettiPieceCount> &confettiPieces();

//! Where a piece is, `elapsed` seconds into a burst on a canvas of `width` × `height`, and how opaque; none while
//! it has not started or has faded.
struct ConfettiPlacement
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double opacity = 0;
};
std::optional<ConfettiPlacement>
confettiPlacement(const ConfettiPiece &piece, double elapsed, double width, double height);

//! The first `limit` user-perceived characters of `text` (a flag or a family emoji counts as one).
QString truncateGraphemes(const QString &text, int limit);
//! How many user-perceived characters `text` holds.
int graphemeCount(const QString &text);

} // namespace arcade
} // namespace hv
