#pragma once

namespace hv::arcade {

//! When a game sheet dragged downwards lets go: past its distance, or flung so that it would travel past 220
//! points. The game stage (the picker's sheet) goes at 80 points, the arcade sheet at 90.
struct SheetDismissRule
{
    double distance = 80;
    double predictedDistance = 220;

    //! How far a drag at `velocity` points per second would carry on after the release.
    static constexpr double kMomentumSeconds = 0.25;
    //! A drag is tracked once it has moved this far.
    static constexpr double kMinimumDrag = 10;

    static double predictedEnd(double translation, double velocity)
    {
        return translation + velocity * kMomentumSeconds;
    }
    bool dismisses(double translation, double velocity) const
    {
        return translation > distance || predictedEnd(translation, velocity) > predictedDistance;
    }
    //! The sheet follows a downward drag only; this is also what it publishes to its host.
    static double visibleOffset(double translation) { return translation > 0 ? translation : 0; }
};

inline constexpr SheetDismissRule kGameStageDismiss{80, 220};
inline constexpr SheetDismissRule kArcadeSceneDismiss{90, 220};

} // namespace hv::arcade
