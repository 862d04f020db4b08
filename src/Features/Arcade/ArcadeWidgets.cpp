/*
 * Holds the arithmetic behind the arcade's displays: standings, podium layout, countdowns,
 * confetti and text length. The functions keep no state between calls, apart from the confetti
 * pieces, which are drawn at random once and then shared.
 */
#include "Features/Arcade/ArcadeWidgets.h"

#include <QRandomGenerator>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace hv::arcade {

// Sorts a copy, highest score first. The sort is stable, so tied players keep their incoming
// order: A 5, B 9, C 5 becomes B, A, C.
QList<ArcadeGameDTO::Player> ranking(const QList<ArcadeGameDTO::Player> &players)
{
    QList<ArcadeGameDTO::Player> ranked = players;
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) {
        return a.score > b.score;
    });
    return ranked;
}

// Returns indices into the ranking, left to right, with the winner in the middle once there are
// three players. Larger games still get three columns.
std::vector<int> podiumColumns(qsizetype playerCount)
{
    if (playerCount >= 3) {
        return {1, 0, 2};
    }
    if (playerCount == 2) {
        return {1, 0};
    }
    if (playerCount == 1) {
        return {0};
    }
    return {};
}

QColor podiumPlaceColour(int place)
{
    QColor colour;
    switch (place) {
    case 0:
        colour = QColor(0xff, 0xd6, 0x0a);
        break;
    case 1:
        colour = QColor::fromRgbF(0.75f, 0.75f, 0.75f);
        break;
    default:
        colour = QColor::fromRgbF(0.8f, 0.52f, 0.25f);
        break;
    }
    colour.setAlphaF(0.85f);
    return colour;
}

// Rounds up, so 0:00 appears only when no time is left: 61.2 seconds reads 1:02 and 0.3 reads
// 0:01. Negative time counts as zero.
QString clockText(double secondsLeft)
{
    const auto whole = static_cast<long long>(std::ceil(std::max(0.0, secondsLeft)));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

bool pillUrgent(double secondsLeft)
{
    return secondsLeft <= kPillUrgentSeconds;
}

bool barUrgent(double secondsLeft)
{
    return secondsLeft <= kBarUrgentSeconds;
}

// With 15 of 60 seconds left and a width of 200 the share is 0.25 and the fill 50. An empty window
// counts as run out, and the bar never shrinks below its stub.
double barFillWidth(double secondsLeft, double windowSeconds, double width)
{
    const double share = windowSeconds > 0 ? std::clamp(secondsLeft / windowSeconds, 0.0, 1.0) : 0.0;
    return std::max(kBarStubWidth, share * width);
}

const std::array<ConfettiPiece, kConfettiPieceCount> &confettiPieces()
{
    // Built on the first call only, so each piece keeps its path from frame to frame.
    static const auto pieces = [] {
        std::array<ConfettiPiece, kConfettiPieceCount> made;
        auto *random = QRandomGenerator::global();
        auto between = [random](double low, double high) {
            return low + random->generateDouble() * (high - low);
        };
        for (std::size_t i = 0; i < made.size(); ++i) {
            made[i] = {between(0.05, 0.95), between(0, 0.35), static_cast<int>(i % 6), between(5, 9), between(-40, 40)};
        }
        return made;
    }();
    return pieces;
}

std::optional<ConfettiPlacement>
confettiPlacement(const ConfettiPiece &piece, double elapsed, double width, double height)
{
    const double t = elapsed - piece.delay;
    // Written as a negated range so that a NaN time is rejected too.
    if (!(t > 0 && t < kConfettiLife)) {
        return std::nullopt;
    }
    return ConfettiPlacement{piece.x * width + piece.drift * t,
                             height * t * t * 0.9,
                             piece.size,
                             piece.size * 0.6,
                             std::max(0.0, 1 - t / kConfettiLife)};
}

QString truncateGraphemes(const QString &text, int limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) {
        if (++count == limit) {
            // The finder's position counts UTF-16 units, as left() does, so the cut never splits a
            // visible character.
            return text.left(finder.position());
        }
    }
    return text;
}

int graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

} // namespace hv::arcade
