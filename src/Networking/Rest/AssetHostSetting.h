#pragma once

#include "CoreModels/AppConfig.h"
#include "CoreModels/AppInfo.h"

#include <QString>

#include <optional>

namespace hv {

//! The one host besides the API server that asset addresses may name: the environment variable
//! HOVELLA_ASSET_HOST, else the build's information value HovellaAssetHost, else empty (the API server only).
//! A value that is not a bare host name (a scheme, port, path or user information) is ignored, so a
//! mistyped setting narrows the rule instead of widening it.
QString resolveAssetHost(const AppConfig::Environment &environment, const std::optional<InfoDictionary> &info);

//! resolveAssetHost() over this process's environment and the build's information values.
QString assetHostFromProcess();

} // namespace hv
