#pragma once

#include <QString>
#include <QUuid>

#include <optional>
#include <string>
#include <string_view>

namespace hv {

//! Reads exactly the 36-character 8-4-4-4-12 UUID text, hexadecimal digits in either case. QUuid's own
//! parser also takes braces and ignores trailing characters, which the wire format must refuse.
std::optional<QUuid> parseUuid(std::string_view text);
std::optional<QUuid> parseUuid(QStringView text);

//! The canonical 36-character text with upper-case letters, as records write UUIDs in JSON.
std::string uuidUpperText(const QUuid &uuid);

//! The canonical 36-character text with lower-case letters, as identifiers are shown and put in paths.
QString uuidLowerText(const QUuid &uuid);

} // namespace hv
