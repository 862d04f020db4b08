/*
 * Defines the photo logging category; debug messages are off by default.
 */
#include "Photos/Logging.h"

namespace hv {

Q_LOGGING_CATEGORY(lcPhotos, "dev.hovella.app.photos", QtInfoMsg)

} // namespace hv
