/*
 * Holds the tile's inputs, corner and drag offset, and derives its size, geometry and position
 * from them on each read, so no derived value can go stale. One geometryChanged signal therefore
 * serves all the placement properties. A drag changes only the offset; its release picks a new
 * corner and clears the offset.
 */
#include "Features/PartySession/SelfPiPState.h"

#include "CoreModels/Notifying.h"

namespace hv::partysession {

SelfPiPState::SelfPiPState(QObject *parent)
    : QObject(parent)
{ }

QSizeF SelfPiPState::tileSize() const
{
    return SelfPiPGeometry::fittedTileSize(m_area, m_bottomAvoidance, m_trailingAvoidance);
}

SelfPiPGeometry SelfPiPState::geometry() const
{
    // The fitted size must go in here, as the default tile argument would place a scaled-down tile
    // by its full size.
    return SelfPiPGeometry(m_area, m_bottomAvoidance, m_trailingAvoidance, tileSize());
}

QPointF SelfPiPState::position() const
{
    return geometry().centre(m_corner) + m_dragOffset;
}

void SelfPiPState::setAreaWidth(double width)
{
    if (width != m_area.width()) {
        m_area.setWidth(width);
        Q_EMIT geometryChanged();
    }
}

void SelfPiPState::setAreaHeight(double height)
{
    if (height != m_area.height()) {
        m_area.setHeight(height);
        Q_EMIT geometryChanged();
    }
}

void SelfPiPState::setBottomAvoidance(double inset)
{
    hv::setNotifying(m_bottomAvoidance, inset, this, &SelfPiPState::geometryChanged);
}

void SelfPiPState::setTrailingAvoidance(double inset)
{
    hv::setNotifying(m_trailingAvoidance, inset, this, &SelfPiPState::geometryChanged);
}

void SelfPiPState::setPinching(bool pinching)
{
    // Both a repeated value and the end of a pinch leave the offset alone.
    if (!hv::setNotifying(m_pinching, pinching, this, &SelfPiPState::pinchingChanged)) {
        return;
    }
    // A drag already under way would otherwise leave the tile away from its corner for the whole
    // pinch.
    if (pinching && !m_dragOffset.isNull()) {
        m_dragOffset = {};
        Q_EMIT geometryChanged();
    }
}

void SelfPiPState::dragChanged(double translationX, double translationY)
{
    // The translation counts from the corner's resting centre, not from the last event, so each
    // call replaces the offset instead of adding to it.
    const QPointF offset = m_pinching ? QPointF() : geometry().dragOffset(m_corner, {translationX, translationY});
    hv::setNotifying(m_dragOffset, offset, this, &SelfPiPState::geometryChanged);
}

void SelfPiPState::dragEnded(double predictedTranslationX, double predictedTranslationY)
{
    if (!m_pinching) {
        m_corner = geometry().snapCorner(m_corner, {predictedTranslationX, predictedTranslationY});
    }
    // The corner and the offset both change before the single signal, so listeners never see the
    // new corner combined with the old offset.
    m_dragOffset = {};
    Q_EMIT geometryChanged();
}

} // namespace hv::partysession

#include "moc_SelfPiPState.cpp"
