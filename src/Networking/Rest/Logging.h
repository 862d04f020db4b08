#pragma once

#include <QLoggingCategory>

namespace hv {

//! "dev.hovella.app" / "net": one line per REST exchange of the JSON pipeline.
Q_DECLARE_LOGGING_CATEGORY(lcNet)
//! "dev.hovella.app" / "ws": the signaling channel.
Q_DECLARE_LOGGING_CATEGORY(lcWs)

} // namespace hv
