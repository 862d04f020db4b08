#pragma once

#include <QCoroTask>

#include <QDBusConnection>
#include <QVariantMap>

#include <stdexcept>
#include <stop_token>

namespace hv {

//! What a desktop portal's request answered: 0 done, 1 dismissed by the user, 2 ended some other way.
struct PortalResponse
{
    uint code = 2;
    QVariantMap results;
};

//! The portal's method could not be called: no portal, or one without the interface (its D-Bus error's text).
class PortalUnavailable : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

//! The desktop portal's service, and its object.
inline constexpr const char *kPortalService = "org.freedesktop.portal.Desktop";
inline constexpr const char *kPortalPath = "/org/freedesktop/portal/desktop";

//! Calls `method` of the portal's `interface` with `arguments`, the last of which is its options (a handle token is
//! added), and waits for the request's response. Throws `PortalUnavailable`, or `CancelledError` when `token` stops
//! (the pending request is then withdrawn).
QCoro::Task<PortalResponse>
portalRequest(QDBusConnection bus, QString interface, QString method, QVariantList arguments, std::stop_token token);

//! A token unique to this process, for a request's or session's handle.
QString portalHandleToken();

} // namespace hv
