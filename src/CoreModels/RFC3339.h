#pragma once

#include "CoreModels/Instant.h"

#include <optional>
#include <string_view>

namespace hv {

//! The two forms of parseRFC3339 alone: with a fraction of digits, or without a fraction. The fallback that
//! cuts any text between "." and the zone is not applied, so "12:00:00.xyzZ" or "12:00:00.Z" give nothing. For
//! payloads whose contract names exactly these two forms (ring pushes).
std::optional<Instant> parseRFC3339WithOrWithoutFraction(std::string_view text);

} // namespace hv
