#pragma once

#include <QLoggingCategory>

namespace hv {

Q_DECLARE_LOGGING_CATEGORY(lcConfig)

//! A flag as log lines write it.
inline const char *boolText(bool value)
{
    return value ? "true" : "false";
}

} // namespace hv

// The mute path crosses the transport, the parties store, the call engine and the in-call screen; its lines share
// one category so that one filter follows a tap end to end.
Q_DECLARE_LOGGING_CATEGORY(lcMute)
