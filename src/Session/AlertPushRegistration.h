#pragma once

#include "Platform/NotificationCenter.h"

#include <QCoroTask>

namespace hv {

//! The permission to show alerts, play sounds and badge. Both operations run on the main thread and never
//! fail: a request that errs counts as refused. Registering for pushes is the caller's affair.
namespace AlertPushRegistration {

//! The options asked for: alert, sound and badge.
inline constexpr int kRequestedOptions = 7;

//! Whether a permission status lets alerts show now: authorized and provisional do; not determined, denied
//! and ephemeral do not.
bool isAuthorizedStatus(NotificationAuthorizationStatus status);
//! The same by the status's raw value; unknown values do not.
bool isAuthorizedStatus(int rawStatus);
//! The flag of an answer, or false when it came with an error whatever the flag.
bool grantedResult(const NotificationAuthorizationAnswer &answer);

QCoro::Task<bool> requestAuthorization(NotificationCenter &center);
QCoro::Task<bool> isAuthorized(NotificationCenter &center);

} // namespace AlertPushRegistration

} // namespace hv
