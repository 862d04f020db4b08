#pragma once

namespace hv {

//! What an update's relaunch would interrupt, read afresh at every check.
struct UpdateDeferralInputs
{
    bool isStartupReady = false;
    bool hasPendingPushRings = false;
    bool hasActiveHang = false;
    bool isStartingHang = false;
    bool hasIncomingRing = false;
    int outgoingRingCount = 0;
};

namespace UpdateDeferralPolicy {

//! True (postpone) unless start-up has finished and no hang, ring or pending push ring is in progress.
constexpr bool shouldPostponeRelaunch(bool isStartupReady, bool hasPendingPushRings, bool hasActiveHang,
                                      bool isStartingHang, bool hasIncomingRing, int outgoingRingCount)
{
    const bool relaunchNow = isStartupReady && !hasPendingPushRings && !hasActiveHang && !isStartingHang
        && !hasIncomingRing && outgoingRingCount <= 0;
    return !relaunchNow;
}

constexpr bool shouldPostponeRelaunch(const UpdateDeferralInputs &in)
{
    return shouldPostponeRelaunch(in.isStartupReady, in.hasPendingPushRings, in.hasActiveHang, in.isStartingHang,
                                  in.hasIncomingRing, in.outgoingRingCount);
}

} // namespace UpdateDeferralPolicy
} // namespace hv
