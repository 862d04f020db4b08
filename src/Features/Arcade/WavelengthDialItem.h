#pragma once

#include <QColor>
#include <QList>
#include <QQuickPaintedItem>
#include <QVariantList>
#include <qqmlintegration.h>

namespace hv {

//! The Wavelength dial, painted in one pass: the gradient track, the target's band when it may be seen, the
//! ticks, the players' needles, the viewer's own longer needle and the hub. Its place in the rectangle comes from
//! WavelengthDialGeometry; the end labels and the needles' captions are text items the panel lays over it.
//! While interactive, a press or a drag anywhere on it reports the value under the pointer, unrounded.
class WavelengthDialItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasTarget READ hasTarget WRITE setHasTarget NOTIFY inputsChanged FINAL)
    Q_PROPERTY(int target READ target WRITE setTarget NOTIFY inputsChanged FINAL)
    Q_PROPERTY(bool hasLocalValue READ hasLocalValue WRITE setHasLocalValue NOTIFY inputsChanged FINAL)
    Q_PROPERTY(double localValue READ localValue WRITE setLocalValue NOTIFY inputsChanged FINAL)
    //! {value, color} per needle, drawn in order.
    Q_PROPERTY(QVariantList needles READ needles WRITE setNeedles NOTIFY inputsChanged FINAL)
    Q_PROPERTY(bool interactive READ interactive WRITE setInteractive NOTIFY inputsChanged FINAL)

public:
    explicit WavelengthDialItem(QQuickItem *parent = nullptr);

    bool hasTarget() const { return m_hasTarget; }
    void setHasTarget(bool has);
    int target() const { return m_target; }
    void setTarget(int target);
    bool hasLocalValue() const { return m_hasLocalValue; }
    void setHasLocalValue(bool has);
    double localValue() const { return m_localValue; }
    void setLocalValue(double value);
    QVariantList needles() const { return m_needles; }
    void setNeedles(const QVariantList &needles);
    bool interactive() const { return m_interactive; }
    void setInteractive(bool interactive);

    //! Where the caption of the needle at `index` of `needles` is centred, in the dial's coordinates: beyond its
    //! tip, or, where that would cover the caption of an earlier needle, inside the track or a step further out.
    Q_INVOKABLE QPointF captionPoint(int index) const;

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void inputsChanged();
    //! A value chosen by pressing or dragging, 0 to 100.
    void valueChosen(double value);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void choose(QPointF position);

    bool m_hasTarget = false;
    int m_target = 0;
    bool m_hasLocalValue = false;
    double m_localValue = 50;
    QVariantList m_needles;
    bool m_interactive = false;
};

} // namespace hv
