#pragma once

#include <QLoggingCategory>

namespace hv {

Q_DECLARE_LOGGING_CATEGORY(lcConfig)

} // namespace hv
