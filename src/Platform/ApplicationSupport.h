#pragma once

#include <QString>

namespace hv {

//! The user's directory for application data that is not a preference (XDG data home, ~/.local/share);
//! the application keeps its files in a "Hovella" folder below it.
QString applicationSupportDirectory();

} // namespace hv
