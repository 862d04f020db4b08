/*
 * Computes the preview tile's size and the range its centre may move in, from the area less the
 * avoidances and margins. The constructor reduces these to four edge values, and the resting
 * corners, the drag clamp and the snap all read them, so a drag can never pass the centres it
 * snaps to. Negative sizes and avoidances count as zero.
 */
#include "Features/PartySession/SelfPiPGeometry.h"

#include <algorithm>

namespace hv::partysession {

QSizeF SelfPiPGeometry::fittedTileSize(QSizeF area, double bottomAvoidance, double trailingAvoidance)
{
    const double freeHeight = std::max(area.height(), 0.0) - std::max(bottomAvoidance, 0.0) - 2 * kMargin;
    const double freeWidth = std::max(area.width(), 0.0) - std::max(trailingAvoidance, 0.0) - 2 * kMargin;
    // An area of 300 by 146 without avoidances leaves 114 of height, so the scale is 0.75 and the
    // tile 84 by 114. Negative free space ends at the minimum scale.
    const double scale =
        std::max(kMinimumTileScale, std::min({1.0, freeHeight / kTileHeight, freeWidth / kTileWidth}));
    return {kTileWidth * scale, kTileHeight * scale};
}

SelfPiPGeometry::SelfPiPGeometry(QSizeF area, double bottomAvoidance, double trailingAvoidance, QSizeF tile)
{
    m_width = std::max(area.width(), 0.0);
    const double height = std::max(area.height(), 0.0);
    const double bottom = std::max(bottomAvoidance, 0.0);
    const double trailing = std::max(trailingAvoidance, 0.0);
    // With height 400, bottom avoidance 300 and a tile 152 high, the usable height is 184 rather
    // than 100. It never exceeds the area's own height.
    m_usableHeight = std::max(height - bottom, std::min(height, tile.height() + 2 * kMargin));

    const double halfWidth = tile.width() / 2;
    const double halfHeight = tile.height() / 2;
    m_leading = kMargin + halfWidth;
    m_trailing = m_width - (kMargin + trailing) - halfWidth;
    // Too narrow for two separate centres: both move to the middle. This keeps leading no greater
    // than trailing, which clamp() relies on.
    if (m_trailing < m_leading) {
        m_leading = m_trailing = m_width / 2;
    }
    m_top = kMargin + halfHeight;
    m_bottom = m_usableHeight - kMargin - halfHeight;
    if (m_bottom < m_top) {
        m_top = m_bottom = m_usableHeight / 2;
    }
}

QPointF SelfPiPGeometry::centre(QPoint corner) const
{
    return {corner.x() == 0 ? m_leading : m_trailing, corner.y() == 0 ? m_top : m_bottom};
}

QPointF SelfPiPGeometry::clamp(QPointF p) const
{
    return {std::min(std::max(p.x(), m_leading), m_trailing), std::min(std::max(p.y(), m_top), m_bottom)};
}

QPointF SelfPiPGeometry::dragOffset(QPoint corner, QPointF translation) const
{
    const QPointF c = centre(corner);
    // The result is relative to the corner's centre, so the caller must add that centre to get a
    // position.
    return clamp(c + translation) - c;
}

QPoint SelfPiPGeometry::snapCorner(QPoint corner, QPointF predictedTranslation) const
{
    return nearestCorner(clamp(centre(corner) + predictedTranslation));
}

QPoint SelfPiPGeometry::nearestCorner(QPointF q) const
{
    return {q.x() < m_width / 2 ? 0 : 1, q.y() < m_usableHeight / 2 ? 0 : 1};
}

} // namespace hv::partysession
