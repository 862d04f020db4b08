#include "Platform/ApplicationSupport.h"

#include <QStandardPaths>

namespace hv {

QString applicationSupportDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

} // namespace hv
