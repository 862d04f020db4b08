#pragma once

#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <array>
#include <optional>

namespace hv {

//! Where everything of the Wavelength dial sits in a rectangle of a given size: a half circle above a centre
//! 26 points over the bottom edge, the scale running from 0 on the left through 50 at the top to 100 on the right.
//! Positions are in the dial's own coordinates, y growing downwards.
class WavelengthDialGeometry
{
public:
    //! A stretch of the target's scoring band, as values on the scale, with the opacity of its stroke.
    struct BandArc
    {
        double from = 0;
        double to = 0;
        double opacity = 0;
        bool operator==(const BandArc &) const = default;
    };

    static constexpr double kBottomInset = 26;
    static constexpr double kTrackWidth = 22;
    static constexpr double kTickInner = 22; //!< ticks run from R − 22 to R − 16
    static constexpr double kTickOuter = 16;
    static constexpr double kNeedleStart = 6;
    static constexpr double kNeedleOvershoot = 2;
    static constexpr double kOwnNeedleOvershoot = 8;
    static constexpr double kCaptionDistance = 12;
    static constexpr std::array<double, 9> kTickValues{0, 12.5, 25, 37.5, 50, 62.5, 75, 87.5, 100};

    explicit WavelengthDialGeometry(QSizeF size);

    QPointF centre() const { return m_centre; }
    double radius() const { return m_radius; }

    //! The angle of a value, counter-clockwise from the right with y up: π at 0, π/2 at 50, 0 at 100.
    static double angle(double value);
    //! A value limited to the scale.
    static double clampValue(double value);
    //! The point `distance` from the centre in the direction of `value` (limited to the scale).
    QPointF point(double value, double distance) const;
    //! The value a pointer at `position` chooses: only its direction from the centre counts, and a pointer below
    //! the centre counts as level with it.
    double value(QPointF position) const;

    //! Where the captions of needles at `values` are centred, in order, for captions of `caption` size: each just
    //! beyond its needle's tip, or, where that would cover an earlier caption, inside the track, then a step (a
    //! caption's height) further out, then steps further in (the first place that covers none; beyond the tip when
    //! every one does).
    QList<QPointF> captionPoints(const QList<double> &values, QSizeF caption) const;

    //! The band around `target`, widest and faintest first, each end cut off at the scale's ends.
    static std::array<BandArc, 4> band(double target);

    //! A needle's identity: its value in the shortest text that reads back the same (whole values with ".0"),
    //! "-", then its label.
    static QString needleKey(double value, const QString &label);

private:
    QPointF m_centre;
    double m_radius = 0;
};

} // namespace hv
