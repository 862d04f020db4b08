#pragma once

#include <QLoggingCategory>

namespace hv {

//! "dev.hovella.app" / "contacts": address-book reads, source choice and contact sync.
Q_DECLARE_LOGGING_CATEGORY(lcContacts)

} // namespace hv
