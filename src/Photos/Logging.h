#pragma once

#include <QLoggingCategory>

namespace hv {

//! "dev.hovella.app" / "photos": the photo library, its exports and the asset upload engine.
Q_DECLARE_LOGGING_CATEGORY(lcPhotos)

} // namespace hv
