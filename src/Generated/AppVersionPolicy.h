#pragma once

#include "CoreModels/AppInfo.h"
#include "CoreModels/NumericAppVersion.h"
#include "Generated/ReleasePolicySchemas.h"

#include <QUrl>

#include <optional>

namespace hv::api {

//! The update page of this build, used when a policy names none: the information value
//! "HovellaDefaultUpdateURL", or a built-in https page when that is missing or does not parse.
QUrl defaultUpdatePage();

//! The policy's update address when it parses as a URL, otherwise `defaultPage`. Never fails.
QUrl updateURL(const AppVersionResponse &policy, const QUrl &defaultPage = defaultUpdatePage());

//! Whether `installed` is below the policy's minimum version. A policy without a minimum marketing
//! version or build, or with one that is not a valid version, never requires an update.
bool requiresUpdate(const AppVersionResponse &policy, const NumericAppVersion &installed);

//! The release channel of the running build. Linux has no store receipt: the build's information value
//! "HovellaReleaseChannel" plays its role; exactly "testFlight" gives testFlight, anything else appStore.
Channel currentChannel(const std::optional<InfoDictionary> &info);

} // namespace hv::api
