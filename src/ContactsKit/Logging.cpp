/*
 * Defines the contacts log category, with debug messages off by default.
 */
#include "ContactsKit/Logging.h"

namespace hv {

Q_LOGGING_CATEGORY(lcContacts, "dev.hovella.app.contacts", QtInfoMsg)

} // namespace hv
