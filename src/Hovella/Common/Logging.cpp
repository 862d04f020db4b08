#include "Hovella/Logging.h"

Q_LOGGING_CATEGORY(lcApp, "hv.app")
