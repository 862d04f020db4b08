#pragma once

#include "Features/PartySession/SelfPiPGeometry.h"

#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QSizeF>
#include <qqmlintegration.h>

namespace hv::partysession {

//! The self preview tile's view state: the corner it rests in and the live drag offset, for the area and
//! avoidances the tile is given. The view feeds drag translations and the predicted end of a release; the
//! tile is placed at `centreX`, `centreY`.
class SelfPiPState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double areaWidth READ areaWidth WRITE setAreaWidth NOTIFY geometryChanged)
    Q_PROPERTY(double areaHeight READ areaHeight WRITE setAreaHeight NOTIFY geometryChanged)
    Q_PROPERTY(double bottomAvoidance READ bottomAvoidance WRITE setBottomAvoidance NOTIFY geometryChanged)
    Q_PROPERTY(double trailingAvoidance READ trailingAvoidance WRITE setTrailingAvoidance NOTIFY geometryChanged)
    Q_PROPERTY(bool isPinching READ isPinching WRITE setPinching NOTIFY pinchingChanged)
    Q_PROPERTY(double centreX READ centreX NOTIFY geometryChanged)
    Q_PROPERTY(double centreY READ centreY NOTIFY geometryChanged)
    Q_PROPERTY(QPoint corner READ corner NOTIFY geometryChanged)
    Q_PROPERTY(double tileWidth READ tileWidth NOTIFY geometryChanged)
    Q_PROPERTY(double tileHeight READ tileHeight NOTIFY geometryChanged)

public:
    explicit SelfPiPState(QObject *parent = nullptr);

    double areaWidth() const { return m_area.width(); }
    void setAreaWidth(double width);
    double areaHeight() const { return m_area.height(); }
    void setAreaHeight(double height);
    double bottomAvoidance() const { return m_bottomAvoidance; }
    void setBottomAvoidance(double inset);
    double trailingAvoidance() const { return m_trailingAvoidance; }
    void setTrailingAvoidance(double inset);
    bool isPinching() const { return m_pinching; }
    //! While a pinch runs the tile does not move: the offset returns to zero and drags are ignored.
    void setPinching(bool pinching);
    double centreX() const { return position().x(); }
    double centreY() const { return position().y(); }
    QPoint corner() const { return m_corner; }
    QPointF dragOffset() const { return m_dragOffset; }
    double tileWidth() const { return tileSize().width(); }
    double tileHeight() const { return tileSize().height(); }

    Q_INVOKABLE void dragChanged(double translationX, double translationY);
    //! The release: the tile settles in the corner nearest the predicted end of the motion.
    Q_INVOKABLE void dragEnded(double predictedTranslationX, double predictedTranslationY);

Q_SIGNALS:
    void geometryChanged();
    void pinchingChanged();

private:
    QSizeF tileSize() const;
    SelfPiPGeometry geometry() const;
    QPointF position() const;

    QSizeF m_area;
    double m_bottomAvoidance = 0;
    double m_trailingAvoidance = 0;
    bool m_pinching = false;
    QPoint m_corner{1, 1};
    QPointF m_dragOffset;
};

} // namespace hv::partysession
