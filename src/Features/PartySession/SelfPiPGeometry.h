#pragma once

#include <QPoint>
#include <QPointF>
#include <QSizeF>

namespace hv::partysession {

//! Where the self preview tile rests and how it follows a drag: the four corner centres of its area
//! (kept clear of the bottom chrome and a trailing panel), the clamp of a drag and the snap on release.
//! A corner is a unit point: x 0 leading, 1 trailing; y 0 top, 1 bottom.
class SelfPiPGeometry
{
public:
    static constexpr double kTileWidth = 112;
    static constexpr double kTileHeight = 152;
    static constexpr double kMargin = 16;
    //! The bottom avoidance never shrinks the usable height below one tile and two margins.
    static constexpr double kMinimumUsableHeight = kTileHeight + 2 * kMargin;
    //! A tile never shrinks below half its size to fit a small window.
    static constexpr double kMinimumTileScale = 0.5;

    //! `tile` is the tile's frame; the usable height never goes below it and two margins.
    SelfPiPGeometry(QSizeF area, double bottomAvoidance, double trailingAvoidance,
                    QSizeF tile = {kTileWidth, kTileHeight});

    //! The tile's frame for an area: full size wherever it fits between the margins, the top and the
    //! avoidances; in a small window (the mini call window at its smallest) scaled down, keeping its
    //! proportions, so it stays clear of the controls, but never below half size.
    static QSizeF fittedTileSize(QSizeF area, double bottomAvoidance, double trailingAvoidance);

    double leadingX() const { return m_leading; }
    double trailingX() const { return m_trailing; }
    double topY() const { return m_top; }
    double bottomY() const { return m_bottom; }
    double usableHeight() const { return m_usableHeight; }

    //! The tile's centre in `corner`.
    QPointF centre(QPoint corner) const;
    //! The drag offset from `corner`'s centre for a translation, keeping the centre between the corners.
    QPointF dragOffset(QPoint corner, QPointF translation) const;
    //! The corner a drag from `corner` comes to rest in, given the predicted end translation.
    QPoint snapCorner(QPoint corner, QPointF predictedTranslation) const;
    //! The nearest corner of a point (ties go to trailing and bottom).
    QPoint nearestCorner(QPointF point) const;

private:
    QPointF clamp(QPointF point) const;

    double m_width = 0;
    double m_usableHeight = 0;
    double m_leading = 0;
    double m_trailing = 0;
    double m_top = 0;
    double m_bottom = 0;
};

} // namespace hv::partysession
