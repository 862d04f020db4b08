/*
 * Reduces the notification center's answers to a plain yes or no. The two coroutines await the
 * center, then leave the decision to the synchronous functions, which need no center and keep no
 * state.
 */
#include "Session/AlertPushRegistration.h"

namespace hv::AlertPushRegistration {

bool isAuthorizedStatus(NotificationAuthorizationStatus status)
{
    // Without a default label the compiler can warn when a new status is not handled here.
    switch (status) {
    case NotificationAuthorizationStatus::Authorized:
    case NotificationAuthorizationStatus::Provisional:
        return true;
    case NotificationAuthorizationStatus::NotDetermined:
    case NotificationAuthorizationStatus::Denied:
    case NotificationAuthorizationStatus::Ephemeral:
        return false;
    }
    // Reached only by a value that matches no enumerator.
    return false;
}

bool isAuthorizedStatus(int rawStatus)
{
    // Takes Ephemeral as the highest status: -1 or one above it is refused before the cast.
    if (rawStatus < 0 || rawStatus > static_cast<int>(NotificationAuthorizationStatus::Ephemeral)) {
        return false;
    }
    return isAuthorizedStatus(static_cast<NotificationAuthorizationStatus>(rawStatus));
}

bool grantedResult(const NotificationAuthorizationAnswer &answer)
{
    // An error outweighs the flag, so granted with an error still gives false.
    return !answer.error && answer.granted;
}

// The notification center is a port that outlives the registration.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
QCoro::Task<bool> requestAuthorization(NotificationCenter &center)
{
    const NotificationAuthorizationAnswer answer = co_await center.requestAuthorization();
    co_return grantedResult(answer);
}

// The notification center is a port that outlives the registration.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
QCoro::Task<bool> isAuthorized(NotificationCenter &center)
{
    const NotificationAuthorizationStatus status = co_await center.authorizationStatus();
    co_return isAuthorizedStatus(status);
}

} // namespace hv::AlertPushRegistration
